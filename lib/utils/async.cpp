/*
 * Queues callbacks for the GLib main loop and hands jobs to a thread pool. Each postMicrotask call
 * appends to one locked queue, which a single idle source drains in order; jobs from runOnWorker
 * post their outcome back through that queue. whenAll starts its tasks together and counts
 * completions that also arrive as microtasks.
 */
#include "lib/utils/async.hpp"

#include <deque>
#include <mutex>
#include <thread>

#include "lib/utils/log.hpp"

namespace quarn {

// ---------------------------------------------------------------- microtasks

namespace {
struct MicrotaskQueue {
  std::mutex mutex;
  std::deque<std::function<void()>> queue;
  // True from the post that adds the idle source until a drain finds the queue empty, so posts
  // made in between, even by a running microtask, add no second source.
  bool scheduled = false;
};

MicrotaskQueue& microtasks() {
  static MicrotaskQueue* q = new MicrotaskQueue(); // outlives every static owner
  return *q;
}

gboolean drainMicrotasks(gpointer) {
  auto& q = microtasks();
  for (;;) {
    std::function<void()> next;
    {
      // The lock covers only taking one item: a microtask may post another, and relocking this
      // non-recursive mutex on the same thread would deadlock.
      std::lock_guard lock(q.mutex);
      if (q.queue.empty()) {
        // Cleared under the same lock as the empty check, so a concurrent post is either drained
        // here or adds a new source.
        q.scheduled = false;
        return G_SOURCE_REMOVE;
      }
      next = std::move(q.queue.front());
      q.queue.pop_front();
    }
    guarded("microtask", next);
  }
}
} // namespace

void postMicrotask(std::function<void()> fn) {
  auto& q = microtasks();
  std::lock_guard lock(q.mutex);
  q.queue.push_back(std::move(fn));
  if (!q.scheduled) {
    q.scheduled = true;
    g_idle_add_full(G_PRIORITY_HIGH, &drainMicrotasks, nullptr, nullptr);
  }
}

// ---------------------------------------------------------------- errors

TimeoutError::TimeoutError(std::int64_t ms)
    : std::runtime_error("Timed out after " + std::to_string(ms) + " ms"), ms_(ms) {}

GlibError::GlibError(GQuark domain, int code, const std::string& message)
    : std::runtime_error(message), domain_(domain), code_(code) {}

void throwIfError(GError* error) {
  if (!error) return;
  // Copies the message first, since g_error_free releases it.
  GlibError e(error->domain, error->code, error->message ? error->message : "unknown error");
  g_error_free(error);
  throw e;
}

namespace detail {

void logUncaught(const char* what, const std::exception_ptr& e) noexcept {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    // Building the string or logging may throw, and an exception leaving this noexcept function
    // would terminate the process.
    try {
      consoleLog(std::string("uncaught error in ") + what + ": " + ex.what());
    } catch (...) {
    }
  } catch (...) {
    try {
      consoleLog(std::string("uncaught error in ") + what);
    } catch (...) {
    }
  }
}

// ---------------------------------------------------------------- workers

namespace {
void runJob(gpointer data, gpointer) {
  // Takes over the heap copy made by submitToWorker and deletes it on return.
  std::unique_ptr<std::function<void()>> job(static_cast<std::function<void()>*>(data));
  guarded("worker job", *job);
}

GThreadPool* pool() {
  static GThreadPool* p = [] {
    // hardware_concurrency() may return 0; the floor of two still gives a usable pool.
    const unsigned n = std::max(2u, std::thread::hardware_concurrency());
    return g_thread_pool_new(&runJob, nullptr, static_cast<gint>(n), FALSE, nullptr);
  }();
  return p;
}
} // namespace

void submitToWorker(std::function<void()> job) {
  g_thread_pool_push(pool(), new std::function<void()>(std::move(job)), nullptr);
}

} // namespace detail

// ---------------------------------------------------------------- groups

Task<void> whenAll(std::vector<Task<void>> tasks) {
  std::vector<Completer<void>> started;
  started.reserve(tasks.size());
  for (auto& t : tasks) started.push_back(startShared(std::move(t)));
  auto first = std::make_shared<std::exception_ptr>();
  auto remaining = std::make_shared<std::size_t>(started.size());
  Completer<void> all;
  // With no tasks no callback would ever complete it, and the await below would hang.
  if (started.empty()) all.complete();
  for (auto& c : started) {
    c.onComplete([c, first, remaining, all]() mutable {
      // Callbacks run one at a time on the main loop, so plain counters suffice. With three tasks,
      // remaining goes 3, 2, 1, 0; if the second fails before the first, its error is the one
      // kept.
      if (c.hasError() && !*first) *first = c.error();
      if (--*remaining == 0) all.complete();
    });
  }
  co_await all;
  if (*first) std::rethrow_exception(*first);
}

} // namespace quarn
