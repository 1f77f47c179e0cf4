// quarn-standin: the stand-in back end as a program. Run by hand it serves
// 127.0.0.1:4848 with its home in ~/.brelm; started by the client's
// supervisor (BRELM_HOME set) it keeps everything in that folder and follows
// the child contract: exit 0 when standard input ends or after "shutdown",
// 42 after "restart_backend", 43 when another back end holds the home.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <unistd.h>

#include <glib-unix.h>
#include <glib.h>
#include <sodium.h>

#include "lib/utils/paths.hpp"
#include "standin/handlers.hpp"
#include "standin/standin_server.hpp"

namespace {

// Kept apart from the plain failure code 1, so the caller can tell a busy home from a start that
// went wrong.
constexpr int kExitHomeInUse = 43;

// Treats the end of the parent's pipe as the order to stop. data points at main's finish function,
// which outlives the loop. Bytes that arrive are thrown away, up to 256 a call; if more are
// waiting, the source fires again.
gboolean onStdin(gint fd, GIOCondition, gpointer data) {
  char buf[256];
  ssize_t n = ::read(fd, buf, sizeof buf);
  // A read of 0 means end of file and falls through to the exit below, as do errors other than
  // these two, which only mean that nothing could be read this time.
  if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR))) return G_SOURCE_CONTINUE;
  // The parent is gone (or closed our pipe): end like a normal shutdown.
  (*static_cast<std::function<void(int)>*>(data))(0);
  // A closed pipe stays ready, so a source left in place would fire again and again until the loop
  // quits.
  return G_SOURCE_REMOVE;
}

// The identity "Sample Restored", for trying a restore on a fresh profile.
constexpr const char* kSamplePassphrase = "harbor-granite-lantern-42!";

// Seals a sample payload stamped with the current time in seconds (GLib gives microseconds) and
// returns the exit code for main. It needs no server, home folder or lock.
int writeSampleBackup(const char* path) {
  // sodium_init gives 1 when the library was already set up, so only a negative result is a
  // failure.
  if (sodium_init() < 0) return 1;
  const std::string bytes = quarn::standin::sealStandinBackup(
      quarn::standin::sampleBackupPayload(static_cast<std::int64_t>(g_get_real_time() / 1000000)), kSamplePassphrase);
  GError* error = nullptr;
  // The consistent mode replaces the file as a whole, so a failed write leaves an older one
  // intact. The length is passed because sealed bytes may contain zeros.
  if (!g_file_set_contents_full(path, bytes.data(), static_cast<gssize>(bytes.size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0600, &error)) {
    std::fprintf(stderr, "quarn-standin: %s\n", error ? error->message : "cannot write the file");
    if (error) g_error_free(error);
    return 1;
  }
  std::printf("%s (passphrase: %s)\n", path, kSamplePassphrase);
  return 0;
}

void usage() {
  std::fprintf(stderr, "usage: quarn-standin [--port N] [--home DIR] [--scenario NAME]\n"
                       "       quarn-standin --make-sample-backup FILE\n");
}

} // namespace

int main(int argc, char** argv) {
  int port = 4848;
  std::string home;
  std::string scenario;
  // An option that lacks its value falls through to the last branch: "--port" as the final
  // argument prints the usage and returns 2.
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      char* end = nullptr;
      long p = std::strtol(argv[++i], &end, 10);
      // end stops at the first character that is not part of the number, so "80x" is refused. 0 is
      // let through and picks a free port.
      if (!end || *end || p < 0 || p > 65535) {
        usage();
        return 2;
      }
      port = static_cast<int>(p);
    } else if (arg == "--home" && i + 1 < argc) {
      home = argv[++i];
    } else if (arg == "--scenario" && i + 1 < argc) {
      scenario = argv[++i];
    } else if (arg == "--make-sample-backup" && i + 1 < argc) {
      // Returns at once: later arguments are not read and earlier ones have no effect.
      return writeSampleBackup(argv[++i]);
    } else {
      usage();
      return 2;
    }
  }

  const char* brelmHome = g_getenv("BRELM_HOME");
  // --home wins over BRELM_HOME, and an empty variable counts as unset.
  if (home.empty() && brelmHome && *brelmHome) home = brelmHome;
  if (home.empty()) {
    auto userHome = quarn::paths::homeDir();
    if (!userHome) {
      std::fprintf(stderr, "quarn-standin: cannot find the home folder\n");
      return 1;
    }
    home = *userHome + "/.brelm";
  }

  quarn::standin::StandinOptions options;
  options.home = home;
  options.port = port;
  options.tokenFile = home + "/ws_token";
  const char* scenarioVar = g_getenv("QUARN_STANDIN_SCENARIO");
  // The last fallback matters because getenv may give null, which a std::string cannot be built
  // from.
  options.scenario = !scenario.empty() ? scenario : scenarioVar ? scenarioVar : "";
  const char* injectedKey = g_getenv("BRELM_DB_KEY");
  if (injectedKey) options.databaseKey = injectedKey;
  const char* requestLog = g_getenv("QUARN_STANDIN_REQUEST_LOG");
  if (requestLog) options.requestLog = requestLog;
  quarn::standin::StandinServer server(options);

  std::string error;
  switch (server.start(&error)) {
  case quarn::standin::StandinServer::StartResult::started:
    break;
  case quarn::standin::StandinServer::StartResult::homeInUse:
    std::fprintf(stderr, "quarn-standin: %s\n", error.c_str());
    return kExitHomeInUse;
  case quarn::standin::StandinServer::StartResult::failed:
    std::fprintf(stderr, "quarn-standin: %s\n", error.c_str());
    return 1;
  }
  // The port is already open, but libsoup handles connections from the main loop, which starts
  // further down, after the seeding.
  quarn::standin::startLiveMesh(server);
  quarn::standin::startLiveNomadnet(server);
  quarn::standin::seedOwnPages(server);
  quarn::standin::seedLocations(server, quarn::standin::meshPeople());
  quarn::standin::startLiveConversations(server);
  quarn::standin::seedAttachmentSamples(server);
  quarn::standin::seedInvitations(server);
  quarn::standin::seedRadios(server);
  quarn::standin::seedNetworks(server, quarn::standin::meshPeople());
  quarn::standin::seedInterfaceFailures(server);
  quarn::standin::listMachineSerialPorts(server);
  quarn::standin::seedServerInterfaces(server);
  if (options.scenario.rfind("scale_", 0) == 0) {
    // "scale_" is 6 characters long. "scale_5" leaves "5" and gives 5 with pageOnly false;
    // "scale_page5" leaves "page5", skips 4 more characters and gives 5 with pageOnly true.
    const std::string factor = options.scenario.substr(6);
    const bool pageOnly = factor.rfind("page", 0) == 0;
    quarn::standin::seedScale(server, std::atoi(factor.c_str() + (pageOnly ? 4 : 0)), pageOnly);
  }
  // Prints the port in use, which differs from the option when that was 0. The flush is needed
  // because output to a pipe would otherwise sit in the buffer.
  std::printf("quarn-standin listening on 127.0.0.1:%d\n", server.port());
  std::fflush(stdout);

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  int exitCode = 0;
  bool exiting = false;
  // Reached from the server's onExit and from onStdin. The first call decides the exit code; later
  // ones return early.
  std::function<void(int)> finish = [&](int code) {
    if (exiting) return;
    exiting = true;
    exitCode = code;
    // Let queued replies (such as "shutdown_ack") reach the clients first.
    server.closeAll([loop]() { g_main_loop_quit(loop); });
  };
  // onExit holds a copy, but both copies refer to the same exiting and exitCode, so the two routes
  // cannot both start an exit.
  server.onExit = finish;

  // Without this condition, a run by hand with its input closed or at /dev/null would end at once.
  if (g_strcmp0(g_getenv("BRELM_PARENT_PIPE"), "1") == 0) {
    g_unix_fd_add(STDIN_FILENO, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), &onStdin, &finish);
  }

  g_main_loop_run(loop);
  server.stop();
  g_main_loop_unref(loop);
  return exitCode;
}
