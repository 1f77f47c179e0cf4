// The back-end supervisor against a fake bundle whose interpreter is a shell
// script, with time driven by a FakeClock (the children are real processes).
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <regex>
#include <sys/types.h>

#include "lib/services/backend_process.hpp"
#include "lib/services/database_key.hpp"
#include "tests/headless/host/host_fixtures.hpp"
#include "tests/headless/host/loopback_server.hpp"

using namespace quarn;
using namespace quarn::hosttest;
using test::runFor;
using test::runUntil;

namespace {

const std::string kHeldSentence =
    "Another Quarn backend is still holding this profile after 12s. Quit every copy of Quarn and open it again.";
const std::string kWedgedSentence =
    "Something is holding Quarn's local port (4848) and has stopped responding. Quit every copy of Quarn — or "
    "restart the computer — and open it again.";

// Counts matches that may overlap, because the search resumes one character after the last hit:
// "aa" is found twice in "aaa".
std::size_t countOf(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// The answers a fake port probe gives, in order, and how often it was asked. It is shared between
// the test and the running probes, so a test can set the answers beforehand and read the count
// later.
struct ProbeScript {
  std::vector<BackendPortState> answers;
  int calls = 0;
};

// The pointer is taken by value, so the coroutine's own frame keeps the script alive until the
// probe has answered.
Task<BackendPortState> scriptedProbe(std::shared_ptr<ProbeScript> script) {
  const std::size_t i = static_cast<std::size_t>(script->calls++);
  // When the script runs out, the last answer repeats: with one answer, the third call has i = 2
  // and min(2, 0) picks index 0. The list must hold at least one answer, since size() - 1 would
  // wrap around on an empty one.
  co_return script->answers[std::min(i, script->answers.size() - 1)];
}

// These helpers are plain coroutine functions that the tests' lambdas call. Their parameters are
// copied into the coroutine frame, whereas the captures of a lambda that is itself a coroutine
// stay in the lambda object and die with it.
Task<std::optional<std::string>> fixedKey(std::optional<std::string> key) { co_return key; }
Task<bool> answer(bool agreed) { co_return agreed; }

// Signal 0 delivers nothing and just asks whether the pid exists. A child that has ended but has
// not been reaped still exists, so this turns true once the supervisor has collected it.
bool processGone(int pid) { return ::kill(pid, 0) != 0; }

// Holds one supervisor with its fake bundle, fake clock and captured console. A test calls make()
// with a plan, then start(), and moves the back-off and time-out timers by advancing the clock.
// The plan has one word per run of the interpreter, and the last word repeats: "exit42 wait" ends
// the first child with 42 and keeps the second alive, while "exit3" makes each run exit with 3.
class Supervisor : public ::testing::Test {
protected:
  void make(const std::string& plan, BackendProcessConfig config = {}, EnvironmentList extraEnv = {}) {
    // A backend folder or port probe set by the test is kept; the fake ones fill in when they are
    // absent. The parent environment and the clock are overwritten in either case.
    if (!config.backendDir) config.backendDir = bundle.backendDir();
    config.parentEnvironment = bundle.environment(plan, std::move(extraEnv));
    config.clock = &clock;
    if (!config.portProbe) {
      // The lambda gets its own share of the script and so does not depend on the fixture pointer.
      auto script = probes;
      config.portProbe = [script]() { return scriptedProbe(script); };
    }
    process = std::make_unique<BackendProcess>(config);
    // Listening begins before start(), so seen holds each published change from the first one on,
    // but not the initial idle state.
    subscription = process->status().addListener([this]() { seen.push_back(process->status().value()); });
  }

  // Returns when the start task has finished, which is not the end of the child. With no provider
  // the child is started without a key.
  void start(DatabaseKeyProvider provider = nullptr) { runTask(process->start(std::move(provider), bundle.home())); }

  BackendHostStatus status() const { return process->status().value(); }
  // Runs the loop for up to ms of real time. The fake clock stands still meanwhile, so a state
  // that depends on a supervisor timer is reached after clock.advance() and not by waiting longer.
  bool waitFor(BackendHostState state, int ms = 5000) {
    return runUntil([&]() { return process->status().value().state == state; }, ms);
  }
  // The console text accumulates over the whole test, so a message that comes again has to be
  // awaited by its number of occurrences.
  bool waitForConsole(const std::string& text, std::size_t times = 1, int ms = 5000) {
    return runUntil([&]() { return countOf(console.text(), text) >= times; }, ms);
  }
  std::string hostLogText() {
    // Log entries are written asynchronously; reading the file before the log is idle could miss
    // the last ones.
    runTask(process->hostLog().idle());
    return test::readFile(bundle.home() + "/backend-host.log");
  }

  void TearDown() override {
    if (!process) return;
    // Pending host-log writes hold timers on the fake clock: let them end
    // before the clock goes.
    runTask(process->hostLog().idle());
    // The listener goes first because it reads through process. The reset() below clears that
    // pointer before the destructor runs, so a status published during destruction would otherwise
    // reach a listener holding null.
    subscription.cancel();
    process.reset();
  }

  // Members are destroyed in reverse order, so the bundle and the clock, declared before process,
  // outlive the supervisor that uses them.
  FakeBundle bundle;
  FakeClock clock;
  // Unless a test changes it, the port looks as if nothing were listening on it.
  std::shared_ptr<ProbeScript> probes = std::make_shared<ProbeScript>(ProbeScript{{BackendPortState::silent}, 0});
  test::ConsoleCapture console;
  std::unique_ptr<BackendProcess> process;
  Subscription subscription;
  std::vector<BackendHostStatus> seen;
};

// ---------------------------------------------------------------- values

TEST(HostEnvironment, ParentVariablesMinusInterpreterAndBackendNamesThenTheContractInOrder) {
  // The names are matched by prefix and without regard to case: "pythonpath", "Brelm_x" and
  // "PYTHONISH" are dropped, while "MYPYTHON" stays because PYTHON is not at its start.
  const EnvironmentList parent = {{"PATH", "/bin"},         {"pythonpath", "/evil"}, {"Brelm_x", "1"},
                                  {"PYTHONHOME", "/other"}, {"HOME", "/home/u"},     {"BRELM_DB_KEY", "stale"},
                                  {"PYTHONISH", "x"},       {"LANG", "C.UTF-8"},     {"MYPYTHON", "kept"}};
  const EnvironmentList expectedHead = {{"PATH", "/bin"}, {"HOME", "/home/u"}, {"LANG", "C.UTF-8"}, {"MYPYTHON", "kept"}};
  EnvironmentList expected = expectedHead;
  expected.insert(expected.end(), {{"PYTHONNOUSERSITE", "1"},
                                   {"PYTHONDONTWRITEBYTECODE", "1"},
                                   {"PYTHONUTF8", "1"},
                                   {"PYTHONIOENCODING", "utf-8"},
                                   {"PYTHONPATH", "/b/app:/b/site-packages"},
                                   {"BRELM_HOME", "/h"},
                                   {"BRELM_PLATFORM", "desktop"},
                                   {"BRELM_HOST", "child"},
                                   {"BRELM_PARENT_PIPE", "1"}});
  // The lists are compared in order, so the kept parent variables must come first and the contract
  // after them. Without a key there is no BRELM_DB_KEY entry at all: the parent's stale one must
  // not leak through.
  EXPECT_EQ(buildChildEnvironment("/b/app", "/b", std::nullopt, "/h", parent), expected);

  // With a key, the one difference is this last entry, holding the given key and not the parent's
  // value.
  expected.emplace_back("BRELM_DB_KEY", "k");
  EXPECT_EQ(buildChildEnvironment("/b/app", "/b", std::string("k"), "/h", parent), expected);
}

TEST(HostStatus, EqualityTextAndHash) {
  const BackendHostStatus failed{BackendHostState::failed, std::string("Boom.")};
  EXPECT_EQ(failed, (BackendHostStatus{BackendHostState::failed, std::string("Boom.")}));
  EXPECT_NE(failed, (BackendHostStatus{BackendHostState::failed, std::nullopt}));
  EXPECT_NE(failed, (BackendHostStatus{BackendHostState::stopped, std::string("Boom.")}));
  EXPECT_EQ(failed.toString(), "BackendHostStatus(BackendHostState.failed, Boom.)");
  EXPECT_EQ(BackendHostStatus{}.toString(), "BackendHostStatus(BackendHostState.idle)");
  EXPECT_EQ(toString(BackendHostState::alreadyRunning), "BackendHostState.alreadyRunning");
  std::hash<BackendHostStatus> h;
  // Statuses that compare equal must hash alike, even though their detail strings are separate
  // objects.
  EXPECT_EQ(h(failed), h(BackendHostStatus{BackendHostState::failed, std::string("Boom.")}));
}

// The limit here is 512 KiB, or 524,288 bytes. A file of exactly that size is still appended to;
// one byte more and it becomes backend-host.log.1.
TEST(HostLogFile, RollsOverOnlyWhenTheFileIsLargerThanTheLimit) {
  struct Case {
    std::size_t existing;
    bool rolled;
  };
  for (const Case c : {Case{524'288, false}, Case{524'289, true}}) {
    SCOPED_TRACE(c.existing);
    test::TempDir dir;
    FakeClock clock;
    HostLog log(clock);
    // Logged while there is no folder to write to. This entry is not kept for later: in the rolled
    // case the new file must consist of the next entry alone.
    log.log("before the folder is known");
    runTask(log.idle());
    EXPECT_EQ(test::readFile(dir.file("backend-host.log")), "");

    // The old files must be in place before setFolder(), so that the log finds them when it writes
    // its first entry there.
    test::writeFile(dir.file("backend-host.log"), std::string(c.existing, 'x'));
    test::writeFile(dir.file("backend-host.log.1"), "older");
    log.setFolder(dir.path());
    log.log("next entry");
    runTask(log.idle());
    const std::string current = test::readFile(dir.file("backend-host.log"));
    const std::string previous = test::readFile(dir.file("backend-host.log.1"));
    if (c.rolled) {
      // The full file replaces the older backup, so one previous file is kept and the text "older"
      // is gone.
      EXPECT_EQ(previous.size(), c.existing);
      // regex_match has to cover the whole file: one time stamp with milliseconds, a space, the
      // text and a line feed.
      EXPECT_TRUE(std::regex_match(current, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3} next entry\n)")))
          << current;
    } else {
      EXPECT_EQ(previous, "older");
      EXPECT_EQ(current.size(), c.existing + current.substr(c.existing).size());
      // The search starts behind the old content, so the new entry must have been appended to it.
      EXPECT_NE(current.find("next entry\n", c.existing), std::string::npos);
    }
  }
}

TEST(HostLogFile, KeepsTheOrderOfManyEntries) {
  test::TempDir dir;
  HostLog log(Clock::system());
  log.setFolder(dir.path());
  for (int i = 0; i < 200; ++i) log.log("entry " + std::to_string(i));
  runTask(log.idle());
  std::istringstream in(test::readFile(dir.file("backend-host.log")));
  std::string line;
  int expected = 0;
  while (std::getline(in, line)) {
    // The time stamp contains no space, so cutting after the first space leaves the logged text. A
    // lost, doubled or swapped entry fails at the first line that differs.
    ASSERT_EQ(line.substr(line.find(' ') + 1), "entry " + std::to_string(expected));
    ++expected;
  }
  // The loop above cannot notice entries missing at the end; this count does.
  EXPECT_EQ(expected, 200);
}

// Entries waiting to be written are limited to 4 MiB in memory. What comes beyond that is dropped
// and counted, and a single line in the file reports the number.
TEST(HostLogFile, AFloodBeyondFourMebibytesIsCountedNotQueued) {
  test::TempDir dir;
  FakeClock clock;
  // The roll-over limit is raised to 64 MiB so that some 4 MiB of entries stay in one file and can
  // be counted there.
  HostLog log(clock, /*rolloverBytes=*/64ull * 1024 * 1024);
  log.setFolder(dir.path());
  const std::string text(1000, 'o');
  const std::size_t entryBytes = 24 + text.size() + 1; // time stamp, space, text, line feed
  // An entry takes 24 + 1000 + 1 = 1025 bytes, and 4,194,304 / 1025 rounds down to 4092 entries.
  // Of the 10,000 logged, 5908 are therefore dropped.
  const std::size_t fits = (4u * 1024 * 1024) / entryBytes;
  // Logged back to back: nothing is written until the loop runs.
  for (int i = 0; i < 10'000; ++i) log.log(text);
  // Four mebibytes written under the sanitizers, beside a dozen other tests.
  constexpr int kWriteLimitMs = 60'000;
  runTask(log.idle(), kWriteLimitMs);
  runTask(log.idle(), kWriteLimitMs);
  log.log("after the flood");
  runTask(log.idle(), kWriteLimitMs);

  std::istringstream in(test::readFile(dir.file("backend-host.log")));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find(' ') + 1));
  // The 4092 kept entries, the line about the dropped ones and the entry logged afterwards: 4094
  // lines. The last one shows that logging goes on once the queue has drained.
  ASSERT_EQ(lines.size(), fits + 2);
  EXPECT_EQ(lines[fits - 1], text);
  EXPECT_EQ(lines[fits], "\u2026 " + std::to_string(10'000 - fits) + " lines dropped");
  EXPECT_EQ(lines[fits + 1], "after the flood");
}

// ---------------------------------------------------------------- port probe

TEST(PortProbe, TellsSilentServingAndWedgedPortsApart) {
  struct Case {
    const char* name;
    std::vector<std::string> parts;
    // Leaves the connection open after the parts are sent, so the probe cannot rely on the end of
    // the stream to finish.
    bool hold;
    BackendPortState expected;
  };
  const std::vector<Case> cases = {
      {"serving", {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}, false, BackendPortState::serving},
      {"serving, no reason phrase", {"HTTP/1.0 200\n"}, false, BackendPortState::serving},
      {"status line split across reads", {"HTTP/1.1 2", "00 OK\r\n"}, true, BackendPortState::serving},
      {"another status", {"HTTP/1.1 503 Busy\r\n\r\n"}, false, BackendPortState::wedged},
      {"two spaces", {"HTTP/1.1  200 OK\r\n"}, false, BackendPortState::wedged},
      {"garbage", {"SSH-2.0-something\r\n"}, false, BackendPortState::wedged},
      {"closed without a word", {""}, false, BackendPortState::wedged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case takes its own port, which the probe is then pointed at; the real
    // backend port plays no part.
    LoopbackServer server(c.parts, c.hold);
    PortProbeOptions o;
    o.port = server.port();
    EXPECT_EQ(runTask(probeBackendPort(o)), c.expected);
  }
}

TEST(PortProbe, NothingListeningIsSilent) {
  PortProbeOptions o;
  o.port = LoopbackServer::unusedPort();
  EXPECT_EQ(runTask(probeBackendPort(o)), BackendPortState::silent);
}

// With 600 bytes, no line feed and a connection that stays open, nothing but the size limit can
// end the read early. The step time-out of 4 s is well above the 2 s allowed below, so waiting for
// it would fail the test.
TEST(PortProbe, StopsReadingAt513BytesWithoutALineFeed) {
  LoopbackServer server({std::string(600, 'x')}, true);
  PortProbeOptions o;
  o.port = server.port();
  o.stepMs = 4000;
  const gint64 began = g_get_monotonic_time();
  EXPECT_EQ(runTask(probeBackendPort(o)), BackendPortState::wedged);
  // g_get_monotonic_time() counts microseconds, so this is 2 s of real time; the probe does not
  // run on the fake clock.
  EXPECT_LT(g_get_monotonic_time() - began, 2'000'000) << "the probe waited for a read time-out";
}

TEST(PortProbe, AMuteListenerIsWedgedAfterTheReadTimeOut) {
  LoopbackServer server({}, true);
  PortProbeOptions o;
  o.port = server.port();
  // Long enough for the connection to be made on a loaded machine (at 200 ms
  // a sanitized run among a dozen others once found it silent).
  o.stepMs = 1000;
  const gint64 began = g_get_monotonic_time();
  EXPECT_EQ(runTask(probeBackendPort(o)), BackendPortState::wedged);
  // 990,000 microseconds is 10 ms less than the time-out, which leaves room for timer rounding. A
  // shorter time would mean that the probe gave up before the read ran out.
  EXPECT_GE(g_get_monotonic_time() - began, 990'000);
  // The connection was made, and made once: the result comes from the missing answer, not from a
  // failed connect or a second attempt.
  EXPECT_EQ(server.accepted(), 1);
}

// ---------------------------------------------------------------- exits

TEST_F(Supervisor, ANormalExitStopsWithoutRespawnAndListenersHearOnlyChanges) {
  make("exit0");
  start();
  ASSERT_TRUE(waitFor(BackendHostState::stopped));
  // Leaves a mistaken respawn some time to show itself before the runs are counted.
  runFor(100);
  EXPECT_EQ(bundle.runCount(), 1u);
  // No timer is left, so no respawn is waiting for the clock to move either.
  EXPECT_EQ(clock.pendingTimers(), 0u);
  const std::vector<BackendHostStatus> expected = {
      {BackendHostState::starting, std::nullopt},
      {BackendHostState::running, std::nullopt},
      {BackendHostState::stopped, std::nullopt},
  };
  EXPECT_EQ(seen, expected);
  EXPECT_TRUE(console.contains("backend-host: backend exited with code 0"));
  // Stopping what is already stopped changes nothing anybody hears.
  runTask(process->stop());
  // Still the three changes from before: stopping a second time publishes nothing.
  EXPECT_EQ(seen.size(), 3u);
}

TEST_F(Supervisor, ARestartRequestRespawnsAtOnce) {
  make("exit42 wait");
  start();
  // Both conditions are needed: the script may have recorded its second run before the supervisor
  // publishes running.
  ASSERT_TRUE(runUntil([&]() { return bundle.runCount() == 2 && status().state == BackendHostState::running; }));
  EXPECT_TRUE(console.contains("restart requested (42) — respawning immediately"));
  EXPECT_FALSE(console.contains("crash")) << "the fake clock never moved: no back-off was involved";
}

// Three respawns are allowed within the window, so the fourth rapid exit ends in failed. The
// delays add up to 7 s on the fake clock, well inside the 30 s after which the count starts
// afresh.
TEST_F(Supervisor, ACrashLoopBacksOffOneTwoFourSecondsThenFailsWithTheExitCode) {
  make("exit3");
  start();
  const std::int64_t delays[] = {1000, 2000, 4000};
  for (std::size_t k = 1; k <= 3; ++k) {
    const std::int64_t delay = delays[k - 1];
    ASSERT_TRUE(waitForConsole("crash (exit 3) — respawn " + std::to_string(k) + " of 3 in " +
                               std::to_string(delay) + "ms"));
    EXPECT_EQ(status(), (BackendHostStatus{BackendHostState::starting, std::nullopt}));
    // Stopping 1 ms short shows that the delay is not cut short: after crash k there are still k
    // runs, and the last millisecond brings run k + 1.
    clock.advance(delay - 1);
    runFor(50);
    EXPECT_EQ(bundle.runCount(), k) << "respawned before its delay";
    clock.advance(1);
    ASSERT_TRUE(runUntil([&]() { return bundle.runCount() == k + 1; }));
  }
  ASSERT_TRUE(waitFor(BackendHostState::failed));
  EXPECT_EQ(status().detail, "The Quarn backend keeps stopping (exit code 3). Quit and reopen Quarn; if it keeps "
                             "happening, send us the host log.");
  EXPECT_TRUE(console.contains("crash budget exhausted after 4 rapid exits — not respawning"));
  // A minute later there is still no fifth run: failed is final until somebody calls start()
  // again.
  clock.advance(60'000);
  runFor(100);
  EXPECT_EQ(bundle.runCount(), 4u);
}

TEST_F(Supervisor, CrashesMoreThanThirtySecondsApartEachStartAFreshWindow) {
  make("exit5 wait");
  start();
  ASSERT_TRUE(waitForConsole("crash (exit 5) — respawn 1 of 3 in 1000ms"));
  clock.advance(1000);
  ASSERT_TRUE(runUntil([&]() { return bundle.runCount() == 2 && status().state == BackendHostState::running; }));
  for (std::size_t round = 1; round <= 2; ++round) {
    // 31 s is just over the window, so the next crash counts as the first again, with the shortest
    // delay. Without the reset, the three crashes of this test would be numbered 1, 2 and 3.
    clock.advance(31'000);
    const auto pids = bundle.runs();
    ASSERT_EQ(::kill(pids.back(), SIGKILL), 0);
    // A signal is a crash with a negative code.
    ASSERT_TRUE(waitForConsole("crash (exit -9) — respawn 1 of 3 in 1000ms", round));
    clock.advance(1000);
    ASSERT_TRUE(runUntil(
        [&]() { return bundle.runCount() == 2 + round && status().state == BackendHostState::running; }));
  }
}

// Exit code 43 makes the supervisor probe the port. One serving answer is not enough, because the
// owner may just be closing: after 2 s the child is tried again, and a second 43 with the port
// still serving reports alreadyRunning.
TEST_F(Supervisor, AnotherOwnerServingThePortTwiceIsAlreadyRunning) {
  probes->answers = {BackendPortState::serving};
  make("exit43");
  start();
  ASSERT_TRUE(waitForConsole("43: the backend port answered; re-checking once before reporting a live owner"));
  EXPECT_EQ(status(), (BackendHostStatus{BackendHostState::starting, std::string("Checking the existing session")}));
  EXPECT_EQ(bundle.runCount(), 1u);
  clock.advance(2000);
  ASSERT_TRUE(waitFor(BackendHostState::alreadyRunning));
  EXPECT_EQ(status().detail, "Quarn is already running");
  EXPECT_EQ(bundle.runCount(), 2u);
  // One probe follows each exit with 43, so two runs make two probes.
  EXPECT_EQ(probes->calls, 2);
  EXPECT_TRUE(console.contains("43: the backend port is still serving — another Quarn owns this profile"));
}

// Six waits of 2 s make up the 12 s named in the sentence. The child is started anew after each
// wait, so there are seven runs, and the seventh exit with 43 gives up.
TEST_F(Supervisor, NothingServingRetriesEveryTwoSecondsAndGivesUpAtTwelve) {
  make("exit43");
  start();
  for (int retry = 1; retry <= 6; ++retry) {
    ASSERT_TRUE(waitForConsole("43: nothing is serving the backend port (silent); retry " + std::to_string(retry) +
                               " in 2000ms"));
    EXPECT_EQ(status(), (BackendHostStatus{BackendHostState::starting,
                                           std::string("Waiting for the previous session to close")}));
    clock.advance(2000);
  }
  ASSERT_TRUE(waitFor(BackendHostState::failed));
  EXPECT_EQ(status().detail, kHeldSentence);
  EXPECT_TRUE(console.contains("43: gave up after 7 retries (silent); the data root is still held"));
  EXPECT_EQ(bundle.runCount(), 7u);
  const BackendHostStatus checking{BackendHostState::starting, std::string("Checking the existing session")};
  // Each of the seven probes publishes this status first. It is heard again each time because the
  // waiting text comes in between, and repeating an unchanged status would not be a change.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), checking), 7);
}

// Uses the real probe instead of the script. Its 500 ms read time-out runs in real time while the
// waits between retries run on the fake clock, so the seven probes take roughly 3.5 s altogether.
TEST_F(Supervisor, AMuteListenerOnThePortEndsWithThePortSentence) {
  LoopbackServer mute({}, true);
  BackendProcessConfig config;
  const int port = mute.port();
  config.portProbe = [port]() {
    PortProbeOptions o;
    o.port = port;
    // Long enough for the connection to a listener on this machine to be
    // made on a busy machine; only the silent answer should run out.
    o.stepMs = 500;
    return probeBackendPort(o);
  };
  make("exit43", config);
  start();
  for (int retry = 1; retry <= 6; ++retry) {
    ASSERT_TRUE(waitForConsole("(wedged); retry " + std::to_string(retry) + " in 2000ms"));
    clock.advance(2000);
  }
  ASSERT_TRUE(waitFor(BackendHostState::failed));
  // The probe result decides the sentence: wedged names the port, while silent in the test above
  // names another backend holding the profile.
  EXPECT_EQ(status().detail, kWedgedSentence);
}

// ---------------------------------------------------------------- stop

TEST_F(Supervisor, AChildIgnoringSigtermIsKilledAndTheStopEndsWithinSevenSeconds) {
  make("stubborn");
  start();
  // The file shows that the script is running. A signal sent straight after the spawn could end
  // the child before it has begun to ignore SIGTERM.
  ASSERT_TRUE(runUntil([&]() { return bundle.exists("stubborn.1"); }));
  const int pid = *process->childPid();
  const std::int64_t began = clock.monotonicMs();
  auto stopped = startShared(process->stop());
  runFor(200);
  EXPECT_FALSE(stopped.isCompleted());
  EXPECT_FALSE(processGone(pid)) << "SIGTERM should have been ignored";
  // Moves past the time allowed after SIGTERM, upon which the supervisor sends SIGKILL; the code
  // -9 below shows it.
  clock.advance(3500);
  ASSERT_TRUE(runUntil([&]() { return stopped.isCompleted(); }));
  // Measured on the fake clock, so what counts is the 3500 ms advanced here and not how busy the
  // machine is.
  EXPECT_LE(clock.monotonicMs() - began, 7000);
  EXPECT_EQ(status().state, BackendHostState::stopped);
  EXPECT_TRUE(console.contains("backend exited with code -9"));
  EXPECT_TRUE(runUntil([&]() { return processGone(pid); }));
}

// A second stop joins the one under way instead of asking the backend again. The hook's false
// means the backend refused, so SIGTERM follows at once, without moving the clock, and the child
// ends with -15.
TEST_F(Supervisor, ConcurrentStopsShareOneGracefulRequestThenSigterm) {
  auto calls = std::make_shared<int>(0);
  make("wait");
  process->setGracefulShutdownHook([calls]() {
    ++*calls;
    return answer(false);
  });
  start();
  ASSERT_EQ(status().state, BackendHostState::running);
  auto first = startShared(process->stop());
  auto second = startShared(process->stop());
  ASSERT_TRUE(runUntil([&]() { return first.isCompleted() && second.isCompleted(); }));
  EXPECT_EQ(*calls, 1);
  EXPECT_TRUE(console.contains("graceful shutdown refused"));
  EXPECT_TRUE(console.contains("backend exited with code -15"));
  EXPECT_EQ(status().state, BackendHostState::stopped);
  runTask(process->stop());
  EXPECT_EQ(*calls, 1) << "no child, no request";
}

// Suspends for as long as the completer stays open, which stands for a backend that accepts the
// request and does not reply.
Task<bool> neverAnswers(Completer<bool> never) { co_return co_await never; }

TEST_F(Supervisor, AGracefulRequestWithoutAnswerIsAbandonedAfterTwoSeconds) {
  Completer<bool> never;
  make("wait");
  process->setGracefulShutdownHook([never]() { return neverAnswers(never); });
  start();
  auto stopped = startShared(process->stop());
  // One millisecond before the 2 s are over, the child must still be alive; the next millisecond
  // abandons the request and SIGTERM follows.
  clock.advance(1999);
  runFor(100);
  EXPECT_FALSE(stopped.isCompleted());
  EXPECT_FALSE(console.contains("backend exited"));
  clock.advance(1);
  ASSERT_TRUE(runUntil([&]() { return stopped.isCompleted(); }));
  EXPECT_TRUE(console.contains("graceful shutdown request failed: "));
  EXPECT_TRUE(console.contains("backend exited with code -15"));
}

// Plays a backend that agrees and then leaves by itself. SIGINT gives an exit code of -2, which
// the test can tell from the -15 of a SIGTERM sent by the supervisor.
Task<bool> interruptAndAgree(int pid) {
  ::kill(pid, SIGINT);
  co_return true;
}

TEST_F(Supervisor, AnAgreedShutdownLetsTheChildLeaveWithoutSigterm) {
  make("wait");
  start();
  const int pid = *process->childPid();
  // The hook is set after the start because it needs the pid of the running child.
  process->setGracefulShutdownHook([pid]() { return interruptAndAgree(pid); });
  runTask(process->stop());
  EXPECT_TRUE(console.contains("graceful shutdown acked"));
  EXPECT_TRUE(console.contains("backend exited with code -2"));
  EXPECT_EQ(status().state, BackendHostState::stopped);
}

TEST_F(Supervisor, AStopDuringTheSpawnTerminatesTheNewChild) {
  make("wait");
  // The start is not awaited, so the stop below arrives while the spawn is still under way. The
  // new child must then be killed as soon as it is there, and the state must end as stopped rather
  // than running.
  auto started = startShared(process->start(nullptr, bundle.home()));
  EXPECT_EQ(status().state, BackendHostState::starting);
  auto stopped = startShared(process->stop());
  ASSERT_TRUE(runUntil([&]() { return started.isCompleted() && stopped.isCompleted(); }));
  EXPECT_TRUE(console.contains("spawn completed during a stop — killing the new child"));
  EXPECT_EQ(status().state, BackendHostState::stopped);
  EXPECT_FALSE(process->childPid().has_value());
  runFor(300);
  // The pids come from what the scripts recorded, so this also checks that no child survives
  // unknown to the supervisor, whose own childPid is already empty.
  for (int pid : bundle.runs()) EXPECT_TRUE(runUntil([&]() { return processGone(pid); }));
}

// ---------------------------------------------------------------- start

std::map<std::string, std::string> readEnvDump(const std::string& dump) {
  // Splits a dump of entries separated by NUL bytes. Each is cut at its first '=', so "A=x=y"
  // gives A the value "x=y". If the last entry has no NUL behind it, substr() stops at the end of
  // the dump.
  std::map<std::string, std::string> out;
  std::size_t from = 0;
  while (from < dump.size()) {
    const std::size_t end = dump.find('\0', from);
    const std::string entry = dump.substr(from, end - from);
    const auto eq = entry.find('=');
    out[entry.substr(0, eq)] = entry.substr(eq + 1);
    if (end == std::string::npos) break;
    from = end + 1;
  }
  return out;
}

TEST_F(Supervisor, TheChildGetsTheContractEnvironmentAndTheKeyOnlyWhenThereIsOne) {
  make("env", {}, {{"pythonpath", "/evil"}, {"Brelm_x", "1"}, {"HOME", "/home/someone"}});
  const std::string key = mintDatabaseKey();
  start([key]() { return fixedKey(key); });
  // The file exists as soon as the script opens it, possibly before its content is written, so an
  // empty file is not accepted yet.
  ASSERT_TRUE(runUntil([&]() { return bundle.exists("env.1") && !bundle.file("env.1").empty(); }));
  auto env = readEnvDump(bundle.file("env.1"));
  EXPECT_EQ(env["BRELM_DB_KEY"], key);
  EXPECT_EQ(env.count("pythonpath"), 0u);
  EXPECT_EQ(env.count("Brelm_x"), 0u);
  EXPECT_EQ(env["HOME"], "/home/someone");
  EXPECT_EQ(env["PYTHONPATH"], process->appDir() + ":" + bundle.backendDir() + "/site-packages");
  EXPECT_EQ(env["BRELM_HOME"], bundle.home());
  EXPECT_EQ(env["BRELM_PLATFORM"], "desktop");
  EXPECT_EQ(env["BRELM_HOST"], "child");
  EXPECT_EQ(env["BRELM_PARENT_PIPE"], "1");
  EXPECT_EQ(env["PYTHONNOUSERSITE"], "1");
  EXPECT_EQ(env["PYTHONIOENCODING"], "utf-8");
  EXPECT_EQ(bundle.file("args.1"), process->mainScriptPath() + "\n");
  EXPECT_EQ(bundle.file("cwd.1"), process->appDir() + "\n");
  EXPECT_TRUE(process->childReadsInjectedKey());

  // The same supervisor can be started again after a stop. The provider is asked anew, and its
  // empty answer must remove both the variable and the flag left by the first child.
  runTask(process->stop());
  start([]() { return fixedKey(std::nullopt); });
  ASSERT_TRUE(runUntil([&]() { return bundle.exists("env.2") && !bundle.file("env.2").empty(); }));
  EXPECT_EQ(readEnvDump(bundle.file("env.2")).count("BRELM_DB_KEY"), 0u);
  EXPECT_FALSE(process->childReadsInjectedKey());

  // The key is handed over in the child's environment; it must not appear in the console or in the
  // host log.
  EXPECT_EQ(console.text().find(key), std::string::npos);
  EXPECT_EQ(hostLogText().find(key), std::string::npos);
}

// Gives the key on the first call and throws on later ones. The counter is shared because each
// call runs a new coroutine.
Task<std::optional<std::string>> keyThenFailure(std::shared_ptr<int> calls, std::string key) {
  if ((*calls)++ > 0) throw std::runtime_error("keyring went away");
  co_return key;
}

Task<std::optional<std::string>> failingProvider() {
  throw KeyLostError("The key is gone.");
  // Not reached, but co_return is what makes this function a coroutine. Without it the exception
  // would leave the call itself instead of arriving through the task.
  co_return std::nullopt;
}

// A failing key provider is treated differently by the two paths. On the first start the error
// goes to the caller and no child runs; on an automatic respawn there is no caller to tell, so the
// child starts without the key and the log says so.
TEST_F(Supervisor, AKeyProviderFailureFailsTheFirstStartButARespawnGoesOnWithoutTheKey) {
  make("exit42 env");
  EXPECT_THROW(start([]() { return failingProvider(); }), KeyLostError);
  EXPECT_TRUE(seen.empty()) << "a failed first spawn publishes nothing";
  EXPECT_EQ(bundle.runCount(), 0u);

  auto calls = std::make_shared<int>(0);
  const std::string key = mintDatabaseKey();
  // The failed attempt started no interpreter, so the plan is still at its first word: run 1 exits
  // with 42, and run 2, started after the provider has thrown, dumps its environment.
  start([calls, key]() { return keyThenFailure(calls, key); });
  ASSERT_TRUE(runUntil([&]() { return bundle.exists("env.2") && !bundle.file("env.2").empty(); }));
  EXPECT_EQ(readEnvDump(bundle.file("env.2")).count("BRELM_DB_KEY"), 0u);
  EXPECT_TRUE(console.contains(
      "at-rest key provider failed on respawn (keyring went away) — starting the child WITHOUT BRELM_DB_KEY"));
  EXPECT_FALSE(process->childReadsInjectedKey());
}

TEST_F(Supervisor, WithoutABundleStartFailsAndNothingChanges) {
  BackendProcessConfig config;
  config.backendDir = bundle.home() + "/nowhere/backend";
  make("wait", config);
  EXPECT_FALSE(process->hasBundledBackend());
  // Checked by hand instead of with EXPECT_THROW because the text matters too: it must name the
  // folder that was searched.
  try {
    start();
    FAIL() << "start succeeded without a bundle";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "No bundled backend under " + bundle.home() + "/nowhere/backend");
  }
  // Still the default idle status with no detail: a missing bundle is reported by the exception
  // and does not count as a failed backend.
  EXPECT_EQ(status(), BackendHostStatus{});
}

TEST_F(Supervisor, StartIsIgnoredWhileAChildRuns) {
  make("wait");
  start();
  start();
  EXPECT_TRUE(console.contains("BackendProcess: start() ignored — already BackendHostState.running"));
  // A second child would need a moment to record its run, so the count is taken after a pause.
  runFor(200);
  EXPECT_EQ(bundle.runCount(), 1u);
}

TEST_F(Supervisor, ChildOutputGoesToTheHostLogLineByLine) {
  make("print");
  start();
  // The four lines are the two from standard output, the one from standard error and the stream
  // error. They travel through separate pipes, so the test waits for their number and not for an
  // order.
  ASSERT_TRUE(runUntil([&]() { return countOf(console.text(), "backend-host: [") >= 4; }));
  const std::string log = hostLogText();
  const std::string stamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3} )";
  EXPECT_TRUE(std::regex_search(log, std::regex(stamp + R"(backend started \(pid \d+\)\n)"))) << log;
  EXPECT_TRUE(std::regex_search(log, std::regex(stamp + R"(\[out\] line one\n)"))) << log;
  EXPECT_TRUE(std::regex_search(log, std::regex(stamp + R"(\[out\] line two\n)"))) << log;
  EXPECT_TRUE(std::regex_search(log, std::regex(stamp + R"(\[err\] oops\n)"))) << log;
  EXPECT_TRUE(log.find("[out] stream error: ") != std::string::npos) << log;
  // Carriage returns are removed from the child's lines before they are logged.
  EXPECT_EQ(log.find("\r"), std::string::npos);
}

// The failure screen shows the cause of a crash: the last line of the
// child's output that names an error, not the traceback around it.
TEST_F(Supervisor, TheLastErrorLineOfTheChildIsKept) {
  make("bindfail");
  EXPECT_EQ(process->lastErrorLine(), std::nullopt);
  start();
  ASSERT_TRUE(waitForConsole("crash (exit 1) — respawn 1 of 3"));
  ASSERT_TRUE(runUntil([&]() { return process->lastErrorLine().has_value(); }));
  // This line comes after the error in the child's output. Waiting for it shows that a later line
  // that is no error does not replace the one kept.
  ASSERT_TRUE(waitForConsole("[out] shutting down"));
  EXPECT_EQ(process->lastErrorLine(), "OSError: [Errno 98] Address already in use");

  struct Case {
    const char* line;
    bool error;
  };
  // An error word counts in different spellings and positions, as in "ERROR:root:",
  // "OperationalError" or "start failed". The traceback heading and its source lines do not count,
  // since they surround the cause without naming it.
  for (const Case& c : {Case{"OSError: [Errno 98] Address already in use", true},
                        Case{"ERROR:root:could not bind", true}, Case{"Fatal Python error: aborted", true},
                        Case{"sqlite3.OperationalError: database is locked", true},
                        Case{"Unhandled exception in thread", true}, Case{"CRITICAL: profile unreadable", true},
                        Case{"start failed", true}, Case{"Traceback (most recent call last):", false},
                        Case{"  File \"main.py\", line 3, in <module>", false}, Case{"listening on 4848", false},
                        Case{"", false}}) {
    EXPECT_EQ(readsAsError(c.line), c.error) << c.line;
  }
}

TEST_F(Supervisor, AnInterpreterThatCannotStartFailsWithTheReason) {
  ::chmod(bundle.interpreter().c_str(), 0644);
  // The interpreter has just lost its execute permission, so the bundle is there but the spawn
  // itself fails.
  make("wait");
  start();
  // Unlike a missing bundle, this does not throw: start() returns normally, and the reason arrives
  // as a failed status.
  EXPECT_EQ(status().state, BackendHostState::failed);
  // Only the beginning is compared, because the rest is the system's own reason and may differ
  // between machines.
  EXPECT_EQ(status().detail->rfind("Quarn could not start its backend process: ", 0), 0u) << *status().detail;
  EXPECT_TRUE(console.contains("backend-host: spawn FAILED: "));
}

} // namespace
