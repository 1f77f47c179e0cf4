#pragma once
// The stand-in back end: a WebSocket server on the loopback address that
// speaks the link protocol (token handshake, request envelope, pushed
// events) over a simulated mesh kept in its home folder. It runs on the
// caller's GLib main loop, so tests host it in-process on port 0 and script
// it; the quarn-standin program runs it as a real back end.
//
// Requests are answered by handlers registered per action (request modules
// in standin/handlers/). Anything without a handler gets an "error" reply
// with "code" "not_implemented": never silence, which would cost the client
// a time-out.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/utils/clock.hpp"
#include "lib/utils/json.hpp"
#include "standin/standin_state.hpp"

namespace quarn::standin {

struct StandinRequest {
  std::string action;
  Json requestId;   // as the client sent it
  Json frame;       // the whole request map
  std::uint64_t connection = 0;
};

class StandinServer;

// Answers a request with its reply map ("request_id" is added by the
// server), or with nothing to answer later through StandinServer::reply (or
// never).
using StandinHandler = std::function<std::optional<Json>(StandinServer&, const StandinRequest&)>;

struct StandinOptions {
  std::string home;       // state, lock file and (by default) the token file
  int port = 4848;        // 0 picks a free port; see port()
  std::string tokenFile;  // default: home + "/ws_token"
  Clock* clock = nullptr; // delayed replies; default Clock::system()
  // A named situation the simulated back end starts in (a failed start-up,
  // a paused restore...), so a person can see the screens that handle it.
  // Empty: the ordinary mesh. The program takes it from --scenario, else
  // from QUARN_STANDIN_SCENARIO, which the app's supervisor passes on.
  std::string scenario;
  // The at-rest key the client handed over at start (base64; the program
  // takes it from BRELM_DB_KEY). Empty: the back end keeps its own key.
  // With it the database is the client's to key, so a restore hands the
  // restored database's key back ("master_key_b64", with "db_key_sha256" and
  // "key_managed_by_app" in the restore status) and a full reset asks for
  // the key to be cleared.
  std::string databaseKey;
  // A file each request received is appended to, one JSON line each, so a
  // test driving the app from outside can see what the back end was asked
  // (the program takes it from QUARN_STANDIN_REQUEST_LOG). The link token is
  // left out. Empty: nothing is written.
  std::string requestLog;
};

class StandinServer {
public:
  enum class StartResult { started, homeInUse, failed };

  explicit StandinServer(StandinOptions options);
  ~StandinServer();
  StandinServer(const StandinServer&) = delete;
  StandinServer& operator=(const StandinServer&) = delete;

  // Takes the home folder's lock, listens on 127.0.0.1 and writes a fresh
  // token (owner-only). homeInUse when another stand-in holds the folder.
  StartResult start(std::string* error = nullptr);
  // Closes every connection at once and stops listening.
  void stop();

  int port() const;
  const std::string& token() const;
  const std::string& tokenFile() const;
  const std::string& home() const;
  const std::string& scenario() const;
  const std::string& databaseKey() const;
  StandinState& state();
  Clock& clock();

  // ---- for request modules
  void registerHandler(const std::string& action, StandinHandler handler);
  // The handler registered for an action (nullptr when none), so a module
  // can refine another module's request without copying it.
  StandinHandler handlerOf(const std::string& action) const;
  // Sends a reply to a request answered later; dropped when its connection
  // is gone.
  void reply(const StandinRequest& request, Json body);
  // Sends a pushed event to every authenticated connection.
  void pushEvent(Json event);
  // From inside a handler: the process ends with code once this request's
  // reply has been sent (shutdown, restart).
  void exitAfterReply(int code);
  // Called when the back end would end its process. Unset (in-process use):
  // the code is recorded and every connection is closed, as if a supervisor
  // had restarted the back end at once.
  std::function<void(int code)> onExit;
  // Called with every request as it arrives, before it is answered (a soak
  // counts what the client asks for).
  std::function<void(const StandinRequest&)> onRequest;
  std::optional<int> lastExitCode() const;
  // Closes every connection with a closing handshake; done runs once all
  // are closed (or after 2 s).
  void closeAll(std::function<void()> done);

  // ---- test controls
  // Replaces the action's handler (nullptr removes the script).
  void script(const std::string& action, StandinHandler handler);
  // The action's reply is sent ms later (on the server's clock).
  void delayAction(const std::string& action, std::int64_t ms);
  // The action is recorded but never answered.
  void silenceAction(const std::string& action);
  // Forgets scripts, delays, silences and the token rejection.
  void clearControls();
  // "authenticate" is refused whatever the token.
  void rejectToken(bool reject);
  // Cuts every connection without a closing handshake.
  void dropAllConnections();
  // Sends a frame as is to every connection (malformed-input tests).
  void sendRawText(const std::string& text);
  void sendRawBinary(const std::string& bytes);
  // Writes bytes to every connection's socket under its WebSocket: a frame
  // sent a piece at a time, as a back end slow to write a long one.
  void writeRawBytes(const std::string& bytes);
  // Keeps every text frame received, verbatim (off by default).
  void setRecording(bool on);
  std::vector<std::string> receivedFrames() const;
  // Parsed requests received with this action (while recording).
  std::vector<Json> receivedRequests(const std::string& action) const;
  void clearReceived();
  // Pushed events sent so far, one per connection each went to. The link
  // reads them on a thread of its own, so a test that must know they have
  // all arrived compares this with what its client has heard.
  std::size_t pushedEventCount() const;
  std::size_t connectionCount() const;
  std::size_t authenticatedCount() const;

  struct Impl;

private:
  std::unique_ptr<Impl> impl_;
};

} // namespace quarn::standin
