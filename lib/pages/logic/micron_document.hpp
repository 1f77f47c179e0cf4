#pragma once
// The parsed form of one Micron page: its blocks in order, its form fields,
// its page colours, its anchors and whether it looks drawn for a fixed-width
// character grid. Built once by MicronParser and shared read-only.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quarn {

enum class MicronAlign { left, center, right };
enum class MicronFieldKind { text, masked, checkbox, radio };
enum class MicronBlockKind { text, heading, literal, divider, partial, table };
enum class MicronFold { open, closed };

// Colours are 0xRRGGBB without alpha.
struct MicronStyle {
  bool bold = false;
  bool italic = false;
  bool underline = false;
  std::optional<std::uint32_t> fg;
  std::optional<std::uint32_t> bg;
  MicronAlign align = MicronAlign::left;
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

struct MicronInline {
  std::string text; // empty for a form field
  MicronStyle style;
  std::optional<std::string> link;
  std::optional<std::vector<std::string>> linkFields;
  std::optional<MicronField> field;
};

using MicronCell = std::vector<MicronInline>;
using MicronRow = std::vector<MicronCell>;

struct MicronBlock {
  MicronBlockKind kind = MicronBlockKind::text;
  std::vector<MicronInline> inlines;
  int depth = 0;
  MicronAlign align = MicronAlign::left;
  std::vector<MicronRow> rows;
  std::vector<MicronAlign> columnAligns;
  std::optional<std::string> dividerChar;
  std::optional<MicronFold> fold;
  std::optional<std::string> partialUrl;
  int partialRefresh = 0;
  std::vector<std::string> partialFields;
  MicronStyle style;
};

struct MicronDocument {
  std::vector<MicronBlock> blocks;
  std::vector<MicronField> fields;
  std::optional<std::uint32_t> fg;
  std::optional<std::uint32_t> bg;
  // Every value is a valid index into `blocks`.
  std::map<std::string, int> anchors;
  bool laidOut = false;
};

} // namespace quarn
