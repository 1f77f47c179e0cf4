/*
 * Drives a real SetupFlow against scripted answers and records what it asks for. A test sets
 * answers on the host and permission fakes, calls the flow, then reads the ordered log, the
 * counters and the recorded setup calls. Where a fake has an optional completer, setting it
 * beforehand holds the matching call open until the test completes it, so states in the middle of
 * a request can be checked. Rig ties the pieces together, and its flow works on the rig's own
 * fakes, so these have to outlive it.
 */
#pragma once
// A setup flow on fakes: the host records what the flow asked of the screen,
// the store and the navigator; the permission facility answers from a table.
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "lib/screens/setup/logic/setup_flow.hpp"

namespace quarn::setup::test {

enum class Fails { no, notImplemented, other };

// A request returns its Answer field and leaves the Now field alone, so a test that wants a later
// check to agree with the answer has to set both.
struct FakePermissions final : PermissionFacility {
  bool servicesOn = true;
  LocationPermission locationNow = LocationPermission::denied;
  LocationPermission locationAnswer = LocationPermission::denied;
  NotificationPermission notificationsNow = NotificationPermission::denied;
  NotificationPermission notificationsAnswer = NotificationPermission::denied;
  Fails fails = Fails::no;
  int locationRequests = 0;
  // Holds the location services query and both requests. The two check calls answer without
  // waiting.
  std::optional<Completer<void>> hold; // keeps requests open until completed

  Task<void> held() {
    if (hold) {
      auto waiting = awaitCompleter(*hold);
      co_await std::move(waiting);
    }
  }

  // Lets a test tell a missing permission service from any other failure, as the two throw
  // different types. Location checks and requests never call it, so fails does not affect them.
  static void raise(Fails f) {
    if (f == Fails::notImplemented) throw PermissionNotImplemented("no service");
    if (f == Fails::other) throw std::runtime_error("bus gone");
  }
  Task<bool> locationServicesEnabled() override {
    auto waiting = held();
    co_await std::move(waiting);
    raise(fails);
    co_return servicesOn;
  }
  Task<LocationPermission> checkLocation() override { co_return locationNow; }
  Task<LocationPermission> requestLocation() override {
    // Counted before the wait, so a request still held open is already visible to the test.
    ++locationRequests;
    auto waiting = held();
    co_await std::move(waiting);
    co_return locationAnswer;
  }
  Task<NotificationPermission> checkNotifications() override {
    raise(fails);
    co_return notificationsNow;
  }
  Task<NotificationPermission> requestNotifications() override {
    auto waiting = held();
    co_await std::move(waiting);
    raise(fails);
    co_return notificationsAnswer;
  }
};

struct FakeHost final : SetupFlowHost {
  std::vector<std::string> log; // hand-overs, snack bars, requests, in order
  // Used up from the front, one per call. Once it is empty, strict mode answers true.
  std::deque<bool> strictAnswers;
  int strictCalls = 0;
  bool completeAnswer = true;
  std::optional<std::string> storeError;
  std::vector<std::string> completed; // "color|name|role"
  bool linkConnected = true;
  std::optional<Completer<bool>> completeGate; // holds completeSetup open when set
  // The import page: what it sends before it closes, and what it answers.
  std::vector<std::string> pageSends;
  std::optional<RestoredBackup> pageAnswer;
  int pagesOpened = 0;
  std::string pageSendError;
  std::optional<std::string> keySentence;
  int rebuilds = 0;

  void rebuild() override { ++rebuilds; }
  void snack(std::string text, int ms) override { log.push_back("snack " + std::to_string(ms) + ": " + text); }
  void markWhatsNewSeen() override { log.push_back("whats new seen"); }
  Task<bool> setStrictMode(bool) override {
    ++strictCalls;
    bool answer = true;
    if (!strictAnswers.empty()) {
      answer = strictAnswers.front();
      strictAnswers.pop_front();
    }
    co_return answer;
  }
  Task<bool> completeSetup(std::string color, std::string name, std::string role) override {
    // Recorded before the gate, so a test can wait for this entry and know that setup is under way
    // and still unanswered.
    completed.push_back(color + "|" + name + "|" + role);
    if (completeGate) {
      auto waiting = awaitCompleter(*completeGate);
      // With the gate set, the value it is completed with is the answer, and completeAnswer is not
      // used.
      co_return co_await std::move(waiting);
    }
    co_return completeAnswer;
  }
  std::optional<std::string> setupError() override { return storeError; }
  void handOver(std::optional<std::string> notice) override {
    log.push_back("hand over");
    // The 10000 is written by this fake, as the flow passes only the sentence. The line has the
    // same form as one logged by snack.
    if (notice) log.push_back("snack 10000: " + *notice);
  }
  bool connected() override { return linkConnected; }
  bool hasIdentity() override { return false; }
  // Plays the page's requests in order through the flow's own send function. A send that throws
  // does not stop the rest, and pageSendError keeps the message of the last one to fail.
  Task<std::optional<RestoredBackup>> openImportPage(RestoreSendFn send, bool) override {
    ++pagesOpened;
    for (const std::string& name : pageSends) {
      try {
        auto sending = send(name, Json::object());
        co_await std::move(sending);
      } catch (const std::exception& e) {
        pageSendError = e.what();
      }
    }
    co_return pageAnswer;
  }
  Task<Json> sendRequest(std::string name, Json) override {
    log.push_back("send " + name);
    co_return Json::object();
  }
  void markRestoreStatusUnknown() override { log.emplace_back("restore status unknown"); }
  std::optional<Completer<void>> keyGate; // holds the key hand-over open when set
  // Static with an explicit host pointer, so the running coroutine does not depend on the lambda
  // that started it. The log line comes before the gate and shows a hand-over that is still open.
  static Task<std::optional<std::string>> applyKey(FakeHost* self) {
    self->log.push_back("apply key");
    if (self->keyGate) {
      auto waiting = awaitCompleter(*self->keyGate);
      co_await std::move(waiting);
    }
    co_return self->keySentence;
  }
  static Task<void> note(FakeHost* self, std::string line) {
    self->log.push_back(std::move(line));
    co_return;
  }
  RestoreSettlement restoreSettlement() override {
    return {[this](RestoredBackup) { return applyKey(this); }, [this] { return note(this, "retry restore key"); },
            [this] { return note(this, "fetch network status"); }};
  }
  Task<void> showKeyNotice(std::string sentence) override {
    log.push_back("notice: " + sentence);
    co_return;
  }
};

// The flow is declared last and so destroyed first, while the fakes it refers to still exist.
struct Rig {
  FakeHost host;
  FakePermissions perms;
  MemoryPreferences prefs;
  int gateCalls = 0;
  std::unique_ptr<SetupFlow> flow;

  explicit Rig(bool preview = false, std::optional<std::string> initial = std::string("identity"),
               std::string storeName = {}, std::string storeColor = {}) {
    make(preview, std::move(initial), std::move(storeName), std::move(storeColor));
  }
  void make(bool preview, std::optional<std::string> initial, std::string storeName = {},
            std::string storeColor = {}) {
    // The old flow is destroyed before the new one is constructed, so two flows never share the
    // same fakes.
    flow.reset();
    std::function<void()> gate;
    // Only a preview rig gets a gate callback. Otherwise the function stays empty.
    if (preview) gate = [this] { ++gateCalls; };
    flow = std::make_unique<SetupFlow>(preview, std::move(initial), gate, host, prefs, perms, std::move(storeName),
                                       std::move(storeColor));
  }
};

} // namespace quarn::setup::test
