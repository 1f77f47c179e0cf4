#pragma once
// GIO helpers shared by the services: the back end's supervisor, the pieces
// it uses (the port probe, the host log) and backup staging.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include <gio/gio.h>

#include "lib/utils/async.hpp"
#include "lib/utils/clock.hpp"

namespace quarn::backend_gio {

// Owns one GObject reference.
template <typename T>
class GRef {
public:
  GRef() = default;
  explicit GRef(T* p) : p_(p) {}
  GRef(GRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GRef& operator=(GRef&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  GRef(const GRef&) = delete;
  GRef& operator=(const GRef&) = delete;
  ~GRef() { reset(); }
  void reset() {
    if (p_) g_object_unref(p_);
    p_ = nullptr;
  }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

private:
  T* p_ = nullptr;
};

// Cancels a GIO step when its time runs out on the given clock.
class StepDeadline {
public:
  StepDeadline(std::int64_t ms, Clock& clock) : cancellable_(g_cancellable_new()) {
    GCancellable* c = cancellable_.get();
    timer_ = Timer::oneShot(ms, [c]() { g_cancellable_cancel(c); }, clock);
  }
  ~StepDeadline() { timer_.cancel(); }
  GCancellable* get() const { return cancellable_.get(); }

private:
  GRef<GCancellable> cancellable_;
  Timer timer_;
};

// Reads at most `max` bytes; an empty text at the end of the stream.
Task<std::string> readChunk(GInputStream* in, std::size_t max, GCancellable* cancel);

// Writes all `size` bytes at `data` (kept alive by the caller until done).
Task<void> writeAll(GOutputStream* out, const char* data, std::size_t size, GCancellable* cancel);

} // namespace quarn::backend_gio
