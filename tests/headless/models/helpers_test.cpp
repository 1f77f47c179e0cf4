/*
 * Table-driven checks of small helpers for names, relative times, colours and interface labels. A
 * row pairs an input with the expected result, and a loop feeds it to the helper under a trace
 * that identifies the failing row. The name tests build on one another: cleaning turns direction
 * controls into spaces, cutting limits the length, and the usable-name and validation rules judge
 * the cleaned text. The relative-time test starts from a local time, so it depends on the fixed
 * zone that the zone header sets up before main.
 */
#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "lib/utils/color.hpp"
#include "lib/utils/interface_visual.hpp"
#include "lib/utils/peer_names.hpp"
#include "lib/utils/relative_time.hpp"
#include "tests/headless/models/local_zone.hpp"

namespace quarn {
namespace {

// Appends the whole string n times, so a multi-byte character can be repeated, which the fill
// constructor of std::string cannot do. Zero or a negative n gives an empty string.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Direction controls, control characters and Unicode spaces all act as separators: a run of them
// becomes one space and the ends are trimmed. That is why an override in the middle of "Alice"
// leaves "Al ice" and not "Alice".
TEST(NormalizeDisplayName, HidesControlsAndCollapsesSpace) {
  struct Case {
    // A std::string and not a C string, because one row contains a NUL byte that would otherwise
    // end the input after its first letter.
    std::string in;
    const char* out;
  };
  // The row with control bytes is joined from pieces because a \x escape takes in every
  // hexadecimal digit that follows it: "\x1fc" would be read as one escape, not as a control and
  // the letter c.
  const Case cases[] = {
      {"Alice", "Alice"},
      {"  Alice   Smith  ", "Alice Smith"},
      {"\u202EAl\u202Eice  Smith\u202C", "Al ice Smith"}, // right-to-left override
      {"a\u2066b\u2069c\u202Ad", "a b c d"},              // isolates and embeddings
      {std::string("a\0b", 3) + "\x1f" + "c\x7f" + "d", "a b c d"},
      {"a\u0085b\u009fc", "a b c"}, // C1 controls
      {"a\u00A0\u3000b\t\n\rc", "a b c"},
      {"\u200Fa\u200Eb", "\u200Fa\u200Eb"}, // marks that override nothing are kept
      {"\u202E\u202E  \t", ""},
      {"Zoë 🙂", "Zoë 🙂"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(normalizeDisplayName(c.in), c.out);
  }
}

// What a hostile device can announce: an override, ten thousand invisible
// characters, then a megabyte.
std::string hostileName() {
  // The invisible characters alone exceed the limit, so no x reaches the expected results.
  // Bounding yields " evil.exe ", 10 characters, plus 118 invisible ones, 128 in all; normalizing
  // trims the leading space, so 9 plus 119 fit.
  return "\u202E" "evil.exe" "\u202C" + repeat("\u200B", 10'000) + std::string(1024 * 1024, 'x');
}

// Both functions cut at 128 characters and add an ellipsis, but at different stages. Bounding
// swaps direction controls for spaces and cuts, without trimming or collapsing; normalizing tidies
// the spaces first. An isolate pair around 128 letters is thus 130 characters when bounded and
// loses a letter, while the normalized name fits exactly.
TEST(RemoteNames, AreCutToAFewWordsWithoutDirectionControls) {
  // The ellipsis comes on top of the limit, so a cut name can hold 129 characters. Where the
  // normalized cut would end in a space, that space is dropped first: 63 pairs of "a " and one "a"
  // remain.
  const std::string ell = "\u2026";
  struct Case {
    const char* what;
    std::string in;
    std::string bounded;    // boundRemoteName
    std::string normalized; // normalizeDisplayName
  };
  const Case cases[] = {
      {"short", "Ana Ribeiro", "Ana Ribeiro", "Ana Ribeiro"},
      {"exactly the limit", repeat("a", 128), repeat("a", 128), repeat("a", 128)},
      {"one past it", repeat("a", 129), repeat("a", 128) + ell, repeat("a", 128) + ell},
      {"cut at whole characters", repeat("\u20AC", 200), repeat("\u20AC", 128) + ell, repeat("\u20AC", 128) + ell},
      {"an override", "\u202Eevil.exe\u202C", " evil.exe ", "evil.exe"},
      {"controls become spaces", "\u2066" + repeat("b", 128) + "\u2069", " " + repeat("b", 127) + ell,
       repeat("b", 128)},
      {"spaces collapse before the cut", repeat("a ", 100), repeat("a ", 64) + ell, repeat("a ", 63) + "a" + ell},
      {"the hostile name", hostileName(), " evil.exe " + repeat("\u200B", 118) + ell,
       "evil.exe " + repeat("\u200B", 119) + ell},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(boundRemoteName(c.in), c.bounded);
    EXPECT_EQ(normalizeDisplayName(c.in), c.normalized);
  }
  // The user's own name is cut the same way and still refused as too long.
  EXPECT_EQ(displayNameError(std::string(200'000, 'n')), "Name is too long. Use fewer letters or emoji.");
  // This helper deletes the controls and leaves no space in their place, unlike the two above. The
  // right-to-left mark stays.
  EXPECT_EQ(withoutBidiControls("a\u202Eb\u2067c\u2069\u200Fd"), "abc\u200Fd");
}

// A name is usable if something remains after cleaning and it is neither a placeholder nor the
// peer's own hash, whole or as a prefix of at least six digits. The result is the cleaned name,
// not the input.
TEST(UsablePeerName, Rules) {
  const std::string hash = "a1b2c3d4e5f60718293a4b5c6d7e8f90";
  struct Case {
    // Held as JSON so that numbers, null and arrays can be tried: they count as no name and do not
    // throw.
    Json name;
    std::optional<std::string> usable;
  };
  const Case cases[] = {
      {"Alice", "Alice"},
      {"  Al  ice ", "Al ice"},
      {"", std::nullopt},
      {" \u202E ", std::nullopt},
      {"Unknown", std::nullopt},
      {"Brelm User", std::nullopt},
      {"brelm user", "brelm user"}, // placeholders compare exactly
      {"A1B2C3D4E5F60718293A4B5C6D7E8F90", std::nullopt}, // the hash itself
      {"a1b2c3", std::nullopt},                          // a six-digit prefix
      {"A1B2C3D4", std::nullopt},
      {"a1b2c", "a1b2c"},    // too short to be a hash prefix
      {"b1b2c3", "b1b2c3"},  // hexadecimal but not this peer's prefix
      {"a1b2c3!", "a1b2c3!"},
      {5, std::nullopt},
      {nullptr, std::nullopt},
      {Json::array({"Alice"}), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.dump());
    EXPECT_EQ(usablePeerName(c.name, hash), c.usable);
  }
  EXPECT_EQ(usablePeerName(std::optional<std::string>(), hash), std::nullopt);
  // An upper-case hash is compared in lower case too.
  EXPECT_EQ(usablePeerName("a1b2c3", "A1B2C3D4E5F6"), std::nullopt);
}

// A hash shorter than six characters is used whole, and an empty one leaves just the fixed text
// with its trailing space.
TEST(FallbackPeerName, FirstSixLowerCaseCharacters) {
  EXPECT_EQ(fallbackPeerName("ABCDEF1234"), "Quarn user · abcdef");
  EXPECT_EQ(fallbackPeerName("AB"), "Quarn user · ab");
  EXPECT_EQ(fallbackPeerName(""), "Quarn user · ");
}

// The limit is 48 bytes of UTF-8, measured on the cleaned name. The euro sign takes three bytes,
// so 16 of them fit and 17 make 51. A control between two runs of 24 letters becomes a one-byte
// space, giving 49, one too many.
TEST(DisplayNameError, Validation) {
  const char* const empty = "Enter a display name — it cannot be empty.";
  const char* const personal = "Choose a personal display name.";
  const char* const tooLong = "Name is too long. Use fewer letters or emoji.";
  struct Case {
    std::string name;
    // No value means that the name is accepted.
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"", empty},
      {"  \t", empty},
      {"\u202E\u2066", empty},
      {"Brelm User", personal},
      {"  Brelm\t User ", personal},
      {"Alice", std::nullopt},
      {repeat("a", 48), std::nullopt},
      {repeat("a", 49), tooLong},
      {repeat("€", 16), std::nullopt}, // 48 bytes in 16 characters
      {repeat("€", 17), tooLong},      // 51 bytes in 17 characters
      {"  " + repeat("a", 48) + "  ", std::nullopt},            // counted after trimming
      {"\u202E" + repeat("a", 47) + "\u2069", std::nullopt},     // overrides are not counted
      {repeat("a", 24) + "\u202E" + repeat("b", 24), tooLong}, // ...but leave a space inside
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(displayNameError(c.name), c.error);
  }
}

// Ages are rounded down to whole units: 71 hours is 2 days, and 59 minutes 59 seconds is 59
// minutes. Anything below 45 seconds, future times included, reads "just now", so 45 seconds is
// the first age to show a minute count, which is 0.
TEST(RelativeTime, Labels) {
  using namespace std::chrono;
  const DateTime now = test::utc(2024, 5, 1, 12).toLocal();
  struct Case {
    // Microseconds allow a row to sit one tick below the 45-second edge. A negative value places
    // the time after now.
    microseconds ago;
    const char* label;
  };
  const Case cases[] = {
      {seconds(0), "just now"},
      {seconds(45) - microseconds(1), "just now"},
      {seconds(45), "0 min ago"},
      {seconds(-3600), "just now"}, // in the future
      {minutes(1), "1 min ago"},
      {minutes(59) + seconds(59), "59 min ago"},
      {hours(1), "1h ago"},
      {hours(23) + minutes(59), "23h ago"},
      {hours(24), "1d ago"},
      {hours(71), "2d ago"},
      {hours(24 * 400), "400d ago"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(relativeTime(now - c.ago, now), c.label);
  }
}

// Six digits are red, green and blue with full alpha; with eight digits the alpha comes first. The
// leading # is optional and either letter case works.
TEST(HexToColor, ReadsRgbAndArgb) {
  EXPECT_EQ(hexToColor("#F97316"), (Rgba{0xF9, 0x73, 0x16, 0xFF}));
  EXPECT_EQ(hexToColor("#3b82f6"), (Rgba{0x3B, 0x82, 0xF6, 0xFF}));
  EXPECT_EQ(hexToColor("10B981"), (Rgba{0x10, 0xB9, 0x81, 0xFF}));
  EXPECT_EQ(hexToColor("#80112233"), (Rgba{0x11, 0x22, 0x33, 0x80})); // own alpha
  // 0x80 is 128, and the fraction is taken of 255, so the result is slightly above one half.
  EXPECT_DOUBLE_EQ(hexToColor("#80112233").alphaF(), 128 / 255.0);
  // Several of these would pass a lenient number parser, such as the one with a minus sign; the
  // last has 17 digits, more than 64 bits can hold.
  for (const char* bad : {"#GG0000", "#12 456", "##123456", "red", "#-12345", "#12345678901234567"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(hexToColor(bad), std::invalid_argument);
  }
}

// An exactly matching type decides first, then words in the name, and otherwise the name itself
// becomes the label. The word order matters: "Auto TCP" without a type is WiFi because "auto" is
// tried before "TCP". A label of 12 characters is kept, and a longer one is cut to 12 plus three
// dots, counting characters and not bytes.
TEST(InterfaceVisual, TypeFirstThenNameWords) {
  struct Case {
    const char* name;
    std::optional<std::string_view> type;
    const char* icon;
    const char* label;
  };
  const Case cases[] = {
      {"x", "RNodeInterface", "cell_tower", "LoRa"},
      {"x", "AutoInterface", "wifi", "WiFi"},
      {"x", "TCPServerInterface", "public", "TCP"},
      {"x", "TCPClientInterface", "public", "TCP"},
      {"x", "BackboneInterface", "hub", "Backbone"},
      {"x", "UDPInterface", "lan", "UDP"},
      {"x", "I2PInterface", "security", "I2P"},
      {"x", "SerialInterface", "usb", "Serial"},
      {"x", "KISSInterface", "radio", "KISS"},
      {"x", "AX25KISSInterface", "radio", "AX.25"},
      {"x", "WeaveInterface", "device_hub", "Weave"},
      // The type wins over the name.
      {"Auto TCP", "RNodeInterface", "cell_tower", "LoRa"},
      // Unknown or no type: words in the name, in order.
      {"RNode 868", std::nullopt, "cell_tower", "LoRa"},
      {"LoRa server", "PipeInterface", "cell_tower", "LoRa"},
      {"Auto TCP", std::nullopt, "wifi", "WiFi"},
      {"Default AutoDiscovery", "rnodeinterface", "wifi", "WiFi"}, // types compare exactly
      {"My Backbone Link", "Unknown", "public", "TCP"},
      {"Client on host", std::nullopt, "public", "TCP"},
      {"Home TCP", std::nullopt, "public", "TCP"},
      {"Pipe", std::nullopt, "device_hub", "Pipe"},
      {"Twelve chars", std::nullopt, "device_hub", "Twelve chars"},
      {"Mesh bridge over fibre", "PipeInterface", "device_hub", "Mesh bridge ..."},
      {"Ünïcödé nämé here", std::nullopt, "device_hub", "Ünïcödé nämé..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const InterfaceVisual v = interfaceVisual(c.name, c.type);
    EXPECT_EQ(v.icon, c.icon);
    EXPECT_EQ(v.label, c.label);
  }
}

} // namespace
} // namespace quarn
