#pragma once
// The parsed form of one Micron page: its blocks in order, its form fields,
// its page colours, its anchors and whether it looks drawn for a fixed-width
// character grid. Built once by MicronParser and shared read-only.
//
// A page can hold tens of thousands of runs (every table cell and link is
// one), so runs are small plain values: their texts, cells and rows point
// into storage the document owns, and a run's form field points into the
// document's field list. Nothing read from a document outlives it.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace quarn {

enum class MicronAlign : std::uint8_t { left, center, right };
enum class MicronFieldKind : std::uint8_t { text, masked, checkbox, radio };
enum class MicronBlockKind : std::uint8_t { text, heading, literal, divider, partial, table };
enum class MicronFold : std::uint8_t { open, closed };

// A read-only sequence of values held elsewhere (by the document that made it).
template <typename T>
class MicronSpan {
public:
  MicronSpan() = default;
  MicronSpan(const T* data, std::size_t size) : data_(data), size_(size) {}
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  const T& at(std::size_t i) const {
    if (i >= size_) throw std::out_of_range("MicronSpan::at");
    return data_[i];
  }
  const T& front() const { return data_[0]; }
  const T& back() const { return data_[size_ - 1]; }

private:
  const T* data_ = nullptr;
  std::size_t size_ = 0;
};

// An optional colour, 0xRRGGBB without alpha, in four bytes.
class MicronColour {
public:
  constexpr MicronColour() = default;
  constexpr MicronColour(std::nullopt_t) {}
  constexpr MicronColour(std::uint32_t rgb) : bits_((rgb & 0xFFFFFFu) | kSet) {}
  constexpr bool has_value() const { return bits_ != 0; }
  constexpr explicit operator bool() const { return has_value(); }
  constexpr std::uint32_t operator*() const { return bits_ & 0xFFFFFFu; }
  constexpr std::uint32_t value_or(std::uint32_t other) const { return has_value() ? **this : other; }
  constexpr void reset() { bits_ = 0; }
  friend constexpr bool operator==(MicronColour, MicronColour) = default;

private:
  static constexpr std::uint32_t kSet = 0x1000000u;
  std::uint32_t bits_ = 0;
};

struct MicronStyle {
  bool bold = false;
  bool italic = false;
  bool underline = false;
  MicronAlign align = MicronAlign::left;
  MicronColour fg;
  MicronColour bg;
  friend bool operator==(const MicronStyle&, const MicronStyle&) = default;
};

struct MicronField {
  std::string id; // "field" + index in the document's field list
  std::string name;
  std::string value;
  MicronFieldKind kind = MicronFieldKind::text;
  bool checked = false;
  int width = 24; // cells, 4..80
  int lines = 1;  // 1..8
  friend bool operator==(const MicronField&, const MicronField&) = default;
};

// Where a link goes; held apart from its run, since most runs are no link.
struct MicronLink {
  std::string_view target;
  // The names after the link's second "`", split at "|".
  std::optional<MicronSpan<std::string_view>> fields;
};

struct MicronInline {
  std::string_view text; // UTF-8; empty for a form field
  MicronStyle style;
  const MicronLink* link = nullptr;
  const MicronField* field = nullptr; // into the document's fields
};

using MicronRuns = MicronSpan<MicronInline>;
using MicronCell = MicronSpan<MicronInline>;
using MicronRow = MicronSpan<MicronCell>;

struct MicronBlock {
  MicronBlockKind kind = MicronBlockKind::text;
  MicronAlign align = MicronAlign::left;
  std::optional<MicronFold> fold;
  int depth = 0;
  MicronRuns inlines;
  MicronSpan<MicronRow> rows;
  MicronSpan<MicronAlign> columnAligns;
  std::optional<std::string_view> dividerChar;
  std::optional<std::string_view> partialUrl;
  int partialRefresh = 0;
  MicronSpan<std::string_view> partialFields;
  MicronStyle style;
};

// Bump storage for what blocks and runs point at: texts, runs, links, cells
// and rows. It holds only trivially destructible values, so releasing its
// chunks releases them all; chunks never move, so spans into them stay
// valid as it grows.
class MicronArena {
public:
  MicronArena() = default;
  ~MicronArena();
  MicronArena(const MicronArena&) = delete;
  MicronArena& operator=(const MicronArena&) = delete;

  // Room for `bytes` bytes aligned to `align` (a power of two, at most 16).
  char* allocate(std::size_t bytes, std::size_t align);
  // Gives back the end of the latest allocation, keeping its first `used` bytes.
  void shrinkLast(const char* start, std::size_t used) { next_ = const_cast<char*>(start) + used; }

  template <typename T>
  MicronSpan<T> copy(const T* from, std::size_t n) {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
    if (n == 0) return {};
    T* to = reinterpret_cast<T*>(allocate(n * sizeof(T), alignof(T)));
    std::uninitialized_copy_n(from, n, to);
    return {to, n};
  }
  std::string_view copy(std::string_view s) {
    if (s.empty()) return {};
    char* to = allocate(s.size(), 1);
    std::uninitialized_copy_n(s.data(), s.size(), to);
    return {to, s.size()};
  }

private:
  char* grow(std::size_t bytes); // a new chunk, kept out of line

  struct Chunk {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
  };
  std::vector<Chunk> chunks_;
  char* next_ = nullptr;
  char* end_ = nullptr;
  std::size_t chunkSize_ = 4096;
};

struct MicronDocument {
  std::vector<MicronBlock> blocks;
  // Runs point at these: the list is filled once and never grows after.
  std::vector<MicronField> fields;
  std::optional<std::uint32_t> fg;
  std::optional<std::uint32_t> bg;
  // Every value is a valid index into `blocks`.
  std::map<std::string, int> anchors;
  bool laidOut = false;
  // What the blocks' runs, cells, rows and texts point into.
  MicronArena storage;
};

[[gnu::always_inline]] inline char* MicronArena::allocate(std::size_t bytes, std::size_t align) {
  const auto at = (reinterpret_cast<std::uintptr_t>(next_) + align - 1) & ~(align - 1);
  if (next_ && at + bytes <= reinterpret_cast<std::uintptr_t>(end_)) [[likely]] {
    next_ = reinterpret_cast<char*>(at) + bytes;
    return reinterpret_cast<char*>(at);
  }
  return grow(bytes);
}

} // namespace quarn
