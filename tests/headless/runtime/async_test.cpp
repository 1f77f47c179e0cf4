/*
 * Exercises the coroutine helpers: how values and exceptions travel through awaits, completers,
 * time-outs, groups, a serial chain, a worker thread, timers and GIO calls. Most tests spawn a
 * small task that writes its outcome through pointers to the test's locals, then drive the loop
 * until the outcome shows, so those locals must live until the task has ended. Where time matters
 * a FakeClock is advanced by hand, and runFor merely gives queued work a chance to run. Coroutine
 * lambdas take what they need as parameters, because captures live in the lambda object and not in
 * the coroutine frame.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "lib/utils/async.hpp"
#include "tests/support/test_support.hpp"

namespace quarn {
namespace {

using test::runUntil;

Task<int> failsAfterTwoWaits(Completer<int> a, Completer<int> b) {
  int x = co_await a;
  int y = co_await b;
  // With 1 and 2 the sum is 3, so this throws "boom 3", and only after the coroutine has been
  // suspended and resumed.
  if (x + y > 0) throw std::runtime_error("boom " + std::to_string(x + y));
  co_return x + y;
}

Task<int> outer(Completer<int> a, Completer<int> b) {
  // Has no handler, so the exception passes through here and the doubling is never reached.
  int v = co_await failsAfterTwoWaits(a, b);
  co_return v * 2;
}

TEST(AsyncTask, ExceptionCrossesTwoAwaitsToTheOutermostAwaiter) {
  Completer<int> a, b;
  std::string caught;
  bool done = false;
  auto run = [](Completer<int> a, Completer<int> b, std::string* caught, bool* done) -> Task<void> {
    try {
      co_await outer(a, b);
    } catch (const std::runtime_error& e) {
      *caught = e.what();
    }
    *done = true;
  };
  spawn(run(a, b, &caught, &done));
  a.complete(1);
  b.complete(2);
  ASSERT_TRUE(runUntil([&] { return done; }));
  EXPECT_EQ(caught, "boom 3");
}

TEST(AsyncCompleter, NeverResumesAwaitersInsideTheCompletingCall) {
  Completer<int> c;
  int seen = 0;
  auto waiter = [](Completer<int> c, int* seen) -> Task<void> { *seen = co_await c; };
  spawn(waiter(c, &seen));
  spawn(waiter(c, &seen));
  // Completing only queues the two waiters. If one ran inside the call, the completing code could
  // find its own state changed halfway through.
  c.complete(7);
  EXPECT_EQ(seen, 0) << "an awaiter ran inside complete()";
  // The refused 8 must not replace the stored value: the wait below still sees 7.
  EXPECT_FALSE(c.complete(8)) << "a completer completes once";
  ASSERT_TRUE(runUntil([&] { return seen == 7; }));
}

TEST(AsyncTimeouts, WaitForReturnsNothingAfterTheLimitAndIgnoresALateValue) {
  FakeClock clock;
  Completer<int> c;
  int resumed = 0;
  // Starts with a value so that an empty optional at the end proves waitFor's result was written.
  std::optional<int> result = 42;
  auto run = [](Completer<int> c, FakeClock* clock, int* resumed, std::optional<int>* out) -> Task<void> {
    *out = co_await waitFor(c, 1000, *clock);
    ++*resumed;
  };
  spawn(run(c, &clock, &resumed, &result));
  // One millisecond short of the limit of 1000, so nothing may resume; the single step further
  // down reaches it.
  clock.advance(999);
  test::runFor(5);
  EXPECT_EQ(resumed, 0);
  clock.advance(1);
  // The value lands in the same turn as the time-out: exactly one resume.
  c.complete(5);
  ASSERT_TRUE(runUntil([&] { return resumed > 0; }));
  // runUntil stops at the first resume, so extra turns are needed for a wrong second one to show.
  test::runFor(10);
  EXPECT_EQ(resumed, 1);
  EXPECT_FALSE(result.has_value());
}

TEST(AsyncTimeouts, WithTimeoutRacesValueAgainstTimeResumingOnce) {
  // Both orders of the race: value first, then time first.
  for (bool valueFirst : {true, false}) {
    FakeClock clock;
    Completer<int> source;
    int resumed = 0;
    std::string outcome;
    auto body = [](Completer<int> s) -> Task<int> { co_return co_await s; };
    auto run = [](Task<int> t, FakeClock* clock, int* resumed, std::string* outcome) -> Task<void> {
      try {
        int v = co_await withTimeout(std::move(t), 50, *clock);
        *outcome = "value " + std::to_string(v);
      } catch (const TimeoutError&) {
        *outcome = "timeout";
      }
      ++*resumed;
    };
    spawn(run(body(source), &clock, &resumed, &outcome));
    if (valueFirst) {
      source.complete(3);
      test::runFor(5);
      // Runs well past the limit of 50 after the value has won; the time-out must not resume the
      // task again.
      clock.advance(100);
    } else {
      clock.advance(100);
      test::runFor(5);
      source.complete(3);
    }
    test::runFor(20);
    EXPECT_EQ(resumed, 1);
    EXPECT_EQ(outcome, valueFirst ? "value 3" : "timeout");
  }
}

TEST(AsyncGroups, WhenAllWaitsForEveryTaskAndRethrowsTheFirstFailure) {
  // The list order differs from the order of failure: the task that fails first is pushed last.
  // The expected "first" therefore means first in time, not first in the vector.
  Completer<void> slow, failsFirst, failsLater;
  bool slowFinished = false;
  std::string caught;
  bool done = false;
  auto wait = [](Completer<void> c, bool* flag) -> Task<void> {
    co_await c;
    if (flag) *flag = true;
  };
  auto run = [](std::vector<Task<void>> tasks, std::string* caught, bool* done) -> Task<void> {
    try {
      co_await whenAll(std::move(tasks));
    } catch (const std::runtime_error& e) {
      *caught = e.what();
    }
    *done = true;
  };
  std::vector<Task<void>> tasks;
  tasks.push_back(wait(slow, &slowFinished));
  tasks.push_back(wait(failsLater, nullptr));
  tasks.push_back(wait(failsFirst, nullptr));
  spawn(run(std::move(tasks), &caught, &done));
  failsFirst.completeError(std::runtime_error("first"));
  test::runFor(5);
  failsLater.completeError(std::runtime_error("second"));
  test::runFor(5);
  // Two tasks have failed by now, yet the group must wait for the slow one. Returning early would
  // leave a task running after its awaiter has moved on.
  EXPECT_FALSE(done) << "whenAll returned before every task ended";
  slow.complete();
  ASSERT_TRUE(runUntil([&] { return done; }));
  EXPECT_TRUE(slowFinished);
  EXPECT_EQ(caught, "first");
}

TEST(AsyncGroups, WhenAllCollectsValuesInOrder) {
  auto value = [](int v, FakeClock* clock) -> Task<int> {
    // The delays are 90, 80 and 70 ms for 1, 2 and 3, so the tasks finish in reverse, while the
    // result must follow their places in the vector.
    co_await delay(100 - v * 10, *clock);
    co_return v;
  };
  FakeClock clock;
  std::vector<int> out;
  auto run = [](std::vector<Task<int>> tasks, std::vector<int>* out) -> Task<void> {
    *out = co_await whenAll(std::move(tasks));
  };
  std::vector<Task<int>> tasks;
  for (int i = 1; i <= 3; ++i) tasks.push_back(value(i, &clock));
  spawn(run(std::move(tasks), &out));
  // Lets the tasks start and set their delays before the clock jumps; a delay set after the jump
  // would still be waiting.
  test::runFor(5);
  clock.advance(100);
  ASSERT_TRUE(runUntil([&] { return out.size() == 3; }));
  EXPECT_EQ(out, (std::vector<int>{1, 2, 3}));
}

TEST(AsyncSerialChain, RunsStrictlyInOrderEvenWhenOneFails) {
  SerialChain chain;
  std::vector<std::string> log;
  Completer<void> gate;
  auto step = [](std::string name, Completer<void> gate, std::vector<std::string>* log, bool fail) -> Task<void> {
    log->push_back(name + " start");
    co_await gate;
    log->push_back(name + " end");
    if (fail) throw std::runtime_error(name);
  };
  Completer<void> open;
  // Already complete, so the second step would run straight through if it were started. Only the
  // chain holds it back.
  open.complete();
  // The chain is given a function that makes the task, not a task, so a step begins when its turn
  // comes. The captured locals must stay alive until then.
  auto first = chain.run([&] { return step("a", gate, &log, true); });
  auto second = chain.run([&] { return step("b", open, &log, false); });
  // Neither result is awaited: the chain runs anyway.
  test::runFor(10);
  EXPECT_EQ(log, (std::vector<std::string>{"a start"}));
  // Lets the first step end and throw. Its failure must not stop the chain, so the second step's
  // two log lines still follow.
  gate.complete();
  ASSERT_TRUE(runUntil([&] { return log.size() == 4; }));
  EXPECT_EQ(log, (std::vector<std::string>{"a start", "a end", "b start", "b end"}));

  std::string error;
  auto await = [](Task<void> t, std::string* error) -> Task<void> {
    try {
      co_await std::move(t);
    } catch (const std::runtime_error& e) {
      *error = e.what();
    }
  };
  // The failure was kept in the first step's task and reaches whoever awaits it, even long after
  // the step ended.
  spawn(await(std::move(first), &error));
  ASSERT_TRUE(runUntil([&] { return !error.empty(); }));
  EXPECT_EQ(error, "a");
}

TEST(AsyncWorker, RunsOffTheMainThreadAndDeliversOnIt) {
  const auto mainThread = std::this_thread::get_id();
  std::thread::id workerThread, deliveredOn;
  int result = 0;
  std::string error;
  auto run = [](std::thread::id* worker, std::thread::id* delivered, int* result, std::string* error) -> Task<void> {
    *result = co_await runOnWorker([worker] {
      *worker = std::this_thread::get_id();
      return 21 * 2;
    });
    *delivered = std::this_thread::get_id();
    try {
      // An exception on the worker thread must cross back and be thrown at the await, where an
      // ordinary handler can catch it.
      co_await runOnWorker([]() -> int { throw std::runtime_error("worker failed"); });
    } catch (const std::runtime_error& e) {
      *error = e.what();
    }
  };
  spawn(run(&workerThread, &deliveredOn, &result, &error));
  // The error is written last, so once it is set the result and both thread ids are in place as
  // well.
  ASSERT_TRUE(runUntil([&] { return !error.empty(); }));
  EXPECT_EQ(result, 42);
  EXPECT_NE(workerThread, mainThread);
  EXPECT_EQ(deliveredOn, mainThread);
  EXPECT_EQ(error, "worker failed");
}

TEST(AsyncSpawn, AnEscapingErrorIsLoggedNotFatal) {
  // Must exist before the task is spawned, so that the logged error lands in it.
  test::ConsoleCapture console;
  auto bad = []() -> Task<void> {
    co_await delay(1);
    throw std::runtime_error("escaped");
  };
  spawn(bad(), "bad task");
  ASSERT_TRUE(runUntil([&] { return console.contains("escaped"); }));
  EXPECT_TRUE(console.contains("bad task"));
}

TEST(AsyncTimer, PeriodicTimerFiresUntilCancelledAndDiesWithItsOwner) {
  FakeClock clock;
  int ticks = 0;
  {
    Timer t = Timer::periodic(100, [&] { ++ticks; }, clock);
    // In 350 ms a period of 100 fires at 100, 200 and 300, so three ticks come out of one large
    // step.
    clock.advance(350);
    EXPECT_EQ(ticks, 3);
    t.cancel();
    clock.advance(1000);
    EXPECT_EQ(ticks, 3);
    // Goes out of scope before its 10 ms pass. Had it fired, ticks would be 103.
    Timer u = Timer::oneShot(10, [&] { ticks += 100; }, clock);
  }
  clock.advance(100);
  EXPECT_EQ(ticks, 3) << "a destroyed timer fired";
  // Cancelling and destroying must also take the timers out of the clock, not just silence their
  // callbacks.
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(AsyncGio, AdapterResumesWithTheResultAndReportsCancellation) {
  test::TempDir dir;
  test::writeFile(dir.file("a.txt"), "hello");
  GFile* file = g_file_new_for_path(dir.file("a.txt").c_str());
  GCancellable* cancel = g_cancellable_new();
  std::string contents, error;
  bool done = false;
  auto run = [](GFile* f, GCancellable* c, std::string* contents, std::string* error, bool* done) -> Task<void> {
    auto load = [f](GCancellable* cc) {
      // The first function starts the GIO operation with the adapter's callback, the second turns
      // the finished result into a value or an exception.
      return gioAsync([f, cc](GAsyncReadyCallback cb, gpointer data) { g_file_load_contents_async(f, cc, cb, data); },
                      [f](GAsyncResult* r) {
                        char* data = nullptr;
                        gsize len = 0;
                        GError* err = nullptr;
                        g_file_load_contents_finish(f, r, &data, &len, nullptr, &err);
                        // Must come before the buffer is used: after a failure data is still null
                        // and there are no contents to copy.
                        throwIfError(err);
                        // Copied by length, so zero bytes in the file survive, and the GLib buffer
                        // can be freed right after.
                        std::string s(data, len);
                        g_free(data);
                        return s;
                      });
    };
    *contents = co_await load(nullptr);
    // Cancelled before the second load starts, so the outcome does not depend on how fast the file
    // is read.
    g_cancellable_cancel(c);
    try {
      co_await load(c);
    } catch (const GlibError& e) {
      if (e.matches(G_IO_ERROR, G_IO_ERROR_CANCELLED)) *error = "cancelled";
    }
    *done = true;
  };
  spawn(run(file, cancel, &contents, &error, &done));
  ASSERT_TRUE(runUntil([&] { return done; }));
  EXPECT_EQ(contents, "hello");
  EXPECT_EQ(error, "cancelled");
  // The coroutine only borrows both objects as raw pointers, so they are released after it has
  // reported done.
  g_object_unref(cancel);
  g_object_unref(file);
}

} // namespace
} // namespace quarn

namespace quarn {
namespace {
TEST(AsyncTimeouts, AnAbandonedCompleterIsFreedAfterItsWaitTimesOut) {
  FakeClock clock;
  std::weak_ptr<int> probe;
  bool done = false;
  {
    // When this block ends, the test's own handles to the completer and the shared value are gone.
    // The waiting coroutine's copy of the completer is then what keeps both alive.
    Completer<std::shared_ptr<int>> c;
    auto keep = std::make_shared<int>(1);
    probe = keep;
    auto run = [](Completer<std::shared_ptr<int>> c, FakeClock* clock, bool* done) -> Task<void> {
      auto r = co_await waitFor(c, 10, *clock);
      *done = !r.has_value();
    };
    spawn(run(c, &clock, &done));
    // The value would be kept alive only by the completer's own state.
    c.onComplete([keep] {});
  }
  // The wait times out and the coroutine ends, dropping its completer. If a waiter entry still
  // held the completer's state, the callback would keep the value and the probe would not expire.
  clock.advance(10);
  ASSERT_TRUE(test::runUntil([&] { return done; }));
  EXPECT_TRUE(probe.expired()) << "the never-completed completer leaked through its waiter list";
}
} // namespace
} // namespace quarn
