#pragma once
// Lenient readers of back-end replies shared by the store's source files.
// Replies are outside input: these never throw, whatever the value's type.
// (Pushed events are read with the strict readers of lib/utils/json.hpp
// instead, so that a malformed event is dropped as a whole.)
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/utils/json.hpp"

namespace quarn::provider {

// The reply's "event" when it is a text; empty otherwise.
std::string_view eventOf(const Json& reply);
inline bool eventIs(const Json& reply, std::string_view name) { return eventOf(reply) == name; }

// The value under key when it is a text; nothing otherwise.
std::optional<std::string> textOrNone(const Json& obj, std::string_view key);

// The value under key as text: a text as it is, any other non-null value as
// its JSON text; nothing when absent or null.
std::optional<std::string> anyText(const Json& obj, std::string_view key);

std::string lowerAscii(std::string_view text);
// Destination hashes compare without regard to letter case.
bool sameHash(std::string_view a, std::string_view b);

// At most `maxChars` characters of UTF-8 text (never splitting a character).
std::string truncateUtf8(const std::string& text, std::size_t maxChars);

// The rows of one answer that were skipped as malformed: counted, with the
// first few reasons kept, and told in one line. A list of 950,000 bad rows
// wrote as many lines from the main loop, and held every reason until then.
class SkippedRows {
public:
  void add(std::string_view why);
  std::size_t count() const { return count_; }
  // One console line, "<what>: skipped N malformed rows (e.g. ...)", when
  // any row was skipped.
  void log(std::string_view what) const;

private:
  static constexpr std::size_t kExamples = 3;
  static constexpr std::size_t kExampleChars = 120;
  std::size_t count_ = 0;
  std::vector<std::string> examples_;
};

} // namespace quarn::provider
