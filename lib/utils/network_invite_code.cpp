#include "lib/utils/network_invite_code.hpp"

#include <cstdint>
#include <vector>

#include "lib/utils/base64.hpp"

namespace quarn {
namespace {

// Longest base64 text of kInvitationMaxBytes bytes (with its fill); a longer
// candidate cannot decode to an acceptable size, so it is never decoded.
constexpr std::size_t kMaxCandidateChars = (kInvitationMaxBytes + 2) / 3 * 4;

bool isCodeChar(char c) { return base64Value(c) >= 0 || c == '='; }

// The byte length of the white-space character at i, 0 when there is none
// there. The ASCII spaces and the Unicode space characters (UTF-8).
std::size_t spaceAt(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) -> unsigned { return i + k < s.size() ? std::uint8_t(s[i + k]) : 0u; };
  const unsigned c = b(0);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c == 0xC2 && b(1) == 0xA0) return 2;                     // no-break space
  if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;     // ogham space mark
  if (c == 0xE2 && b(1) == 0x80) {
    const unsigned d = b(2);
    if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;
  }
  if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;     // medium mathematical space
  if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;     // ideographic space
  if (c == 0xEF && b(1) == 0xBB && b(2) == 0xBF) return 3;     // zero-width no-break space
  return 0;
}

// Checks that cost a few characters come first (fill placement, length,
// size, both braces from the first and the last quantum), so of all the
// joins tried at most one is decoded in full. `firstFill`: where the first
// "=" of the candidate stands (npos: none).
std::optional<std::string> decodeCandidate(std::string_view candidate, std::size_t firstFill) {
  if (candidate.empty()) return std::nullopt;
  const std::size_t len = candidate.size();
  std::size_t pad = 0;
  while (pad < len && pad < 3 && candidate[len - 1 - pad] == '=') ++pad;
  if (pad > 2) return std::nullopt;
  const std::size_t data = len - pad;
  if (firstFill != std::string_view::npos && firstFill < data) return std::nullopt;
  const std::size_t rest = data % 4;
  if (rest == 1) return std::nullopt;
  if (pad > 0 && rest + pad != 4) return std::nullopt;
  const std::size_t bytes = data / 4 * 3 + (rest == 0 ? 0 : rest - 1);
  if (bytes < 2 || bytes > kInvitationMaxBytes) return std::nullopt;

  const auto v = [&](std::size_t i) { return unsigned(base64Value(candidate[i])); };
  const unsigned first = ((v(0) << 2) | (v(1) >> 4)) & 0xFF;
  unsigned last = 0;
  const std::size_t q = data - (rest == 0 ? 4 : rest);
  if (rest == 0) {
    last = ((v(q + 2) & 3) << 6) | v(q + 3);
  } else if (rest == 2) {
    last = ((v(q) << 2) | (v(q + 1) >> 4)) & 0xFF;
  } else {
    last = ((v(q + 1) & 15) << 4) | (v(q + 2) >> 2);
  }
  if (first != '{' || last != '}') return std::nullopt;
  return base64Decode(candidate, true);
}

} // namespace

std::string encodeInvitationCode(std::string_view bytes) {
  return std::string(kInvitationCodePrefix) + base64Encode(bytes);
}

std::optional<std::string> decodeInvitationCode(std::string_view text) {
  const std::size_t at = text.find(kInvitationCodePrefix);
  if (at == std::string_view::npos) return std::nullopt;

  // One pass over the run after the prefix: the tokens joined without
  // separators and where each token ends in that join. Every candidate is a
  // prefix of the join, so once the join is longer than any candidate may
  // be, the rest of the run cannot change the outcome and is not read.
  std::string joined;
  std::vector<std::size_t> ends;
  std::size_t total = 0;
  std::size_t firstFill = std::string_view::npos;
  bool inToken = false;
  std::size_t i = at + kInvitationCodePrefix.size();
  while (i < text.size() && total <= kMaxCandidateChars) {
    const char c = text[i];
    if (isCodeChar(c)) {
      if (c == '=' && firstFill == std::string_view::npos) firstFill = total;
      joined += c;
      ++total;
      inToken = true;
      ++i;
      continue;
    }
    const std::size_t space = spaceAt(text, i);
    if (space == 0) break;
    if (inToken) ends.push_back(total);
    inToken = false;
    i += space;
  }
  if (inToken) ends.push_back(total);

  for (auto k = ends.size(); k > 0; --k) {
    const std::size_t len = ends[k - 1];
    if (len > kMaxCandidateChars) continue;
    if (auto bytes = decodeCandidate(std::string_view(joined).substr(0, len), firstFill)) return bytes;
  }
  return std::nullopt;
}

std::string invitationFileName(std::string_view displayName) {
  std::string base;
  bool pendingSpace = false;
  for (char c : displayName) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!keep) {
      pendingSpace = true;
      continue;
    }
    if (pendingSpace && !base.empty()) base += ' ';
    pendingSpace = false;
    base += c;
  }
  if (base.empty()) base = "network";
  if (base.size() > 40) base.resize(40);
  while (!base.empty() && base.back() == ' ') base.pop_back();
  return base + kInvitationExtension;
}

} // namespace quarn
