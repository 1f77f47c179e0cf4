#include "lib/pages/logic/micron_document.hpp"

#include <sanitizer/asan_interface.h>

#include <memory>
#include <utility>
#include <vector>

namespace quarn {

namespace {

thread_local bool spareGone = false; // a document outlived its thread's spares

// Chunks of documents that are gone, kept for the next document read on this
// thread: a page is often read twice in a row (its look, then its view), and
// memory the process already holds costs nothing to fill, where fresh memory
// is faulted in page by page. Bounded, and released with the thread.
struct SpareChunks {
  static constexpr std::size_t kMaxBytes = 4 * 1024 * 1024;
  std::vector<std::pair<std::unique_ptr<char[]>, std::size_t>> chunks;
  std::size_t bytes = 0;
  ~SpareChunks() { spareGone = true; }
};

SpareChunks* spareChunks() {
  if (spareGone) return nullptr;
  thread_local SpareChunks spare;
  return &spare;
}

} // namespace

MicronArena::~MicronArena() {
  SpareChunks* spare = spareChunks();
  if (!spare) return;
  for (Chunk& c : chunks_) {
    if (spare->bytes + c.size > SpareChunks::kMaxBytes) continue;
    spare->bytes += c.size;
    // Under the address sanitizer, what is read through a document that is
    // gone is still caught while its memory waits.
    ASAN_POISON_MEMORY_REGION(c.bytes.get(), c.size);
    spare->chunks.emplace_back(std::move(c.bytes), c.size);
  }
}

char* MicronArena::grow(std::size_t bytes) {
  // New chunks are aligned for any value; they double up to 256 KB, and a
  // larger request gets a chunk of its own size. The smallest spare chunk
  // that is large enough is taken first.
  const std::size_t wanted = bytes > chunkSize_ ? bytes : chunkSize_;
  if (chunkSize_ < 256 * 1024) chunkSize_ *= 2;
  Chunk& c = chunks_.emplace_back();
  if (SpareChunks* spare = spareChunks()) {
    auto& all = spare->chunks;
    auto best = all.end();
    for (auto it = all.begin(); it != all.end(); ++it)
      if (it->second >= wanted && (best == all.end() || it->second < best->second)) best = it;
    if (best != all.end()) {
      c.bytes = std::move(best->first);
      c.size = best->second;
      spare->bytes -= c.size;
      all.erase(best);
      ASAN_UNPOISON_MEMORY_REGION(c.bytes.get(), c.size);
    }
  }
  if (!c.bytes) {
    c.bytes = std::make_unique_for_overwrite<char[]>(wanted);
    c.size = wanted;
  }
  char* start = c.bytes.get();
  next_ = start + bytes;
  end_ = start + c.size;
  return start;
}

} // namespace quarn
