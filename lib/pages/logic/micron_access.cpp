/*
 * Derives the texts and names read aloud from the runs of a parsed Micron page. A field's label is
 * gathered from the plain runs on one side of it, then on the other, up to the nearest field or
 * link. When only the field is known, its run is looked up first in the block's line, then in its
 * table cells.
 */
#include "lib/pages/logic/micron_access.hpp"

#include <optional>

#include "lib/utils/unicode_text.hpp"

namespace quarn {

namespace {

// Labels longer than this are a paragraph, not a label.
constexpr std::size_t kLabelChars = 120;

// The words of the plain runs from `from` (inclusive) stepping by `step`
// until a field or a link ends them.
std::string wordsBeside(MicronRuns runs, std::size_t at, int step) {
  std::string out;
  // The index is signed so that stepping left past run 0 ends the loop; an unsigned one would wrap
  // around.
  for (long i = static_cast<long>(at) + step; i >= 0 && i < static_cast<long>(runs.size()); i += step) {
    const MicronInline& run = runs[static_cast<std::size_t>(i)];
    if (run.field || run.link) break;
    // Walking left meets the runs in reverse, so each goes in front: "Your " and "name:" before a
    // field still join to "Your name:".
    out = step > 0 ? out + std::string(run.text) : std::string(run.text) + out;
  }
  std::string label = trimWhiteSpace(out);
  // "Name:" and "Name: " name the field "Name".
  while (!label.empty() && (label.back() == ':' || label.back() == ' ')) label.pop_back();
  return cutWithEllipsis(trimWhiteSpace(label), kLabelChars);
}

} // namespace

std::string micronRunsText(MicronRuns runs) {
  std::string out;
  for (const MicronInline& run : runs)
    if (!run.field) out += run.text;
  return out;
}

std::string micronBlockText(const MicronBlock& block) {
  switch (block.kind) {
  case MicronBlockKind::divider:
  case MicronBlockKind::table: return {};
  case MicronBlockKind::partial: return "Open section " + std::string(block.partialUrl.value_or(""));
  default: {
    std::string text = micronRunsText(block.inlines);
    // Text with any words in it keeps its own spacing; only a wholly blank one becomes empty.
    return isBlank(text) ? std::string() : text;
  }
  }
}

std::string micronLinkName(const MicronInline& run) {
  std::string name = trimWhiteSpace(run.text);
  if (name.empty() && run.link) name = trimWhiteSpace(run.link->target);
  return name;
}

std::string micronFieldLabel(MicronRuns runs, std::size_t at) {
  // An index past the end, or a run without a field, gets an empty label.
  const MicronField* field = at < runs.size() ? runs[at].field : nullptr;
  if (!field) return {};
  const bool choice = field->kind == MicronFieldKind::checkbox || field->kind == MicronFieldKind::radio;
  std::string label = wordsBeside(runs, at, choice ? 1 : -1);
  if (label.empty()) label = wordsBeside(runs, at, choice ? -1 : 1);
  if (!label.empty()) return label;
  // Radio choices can share a name, so the value tells them apart, as in "colour: red".
  if (choice) return cutWithEllipsis(field->name + ": " + field->value, kLabelChars);
  return cutWithEllipsis(field->name, kLabelChars);
}

std::string micronFieldLabelIn(const MicronBlock& block, const MicronField& field) {
  const auto in = [&](MicronRuns runs) -> std::optional<std::string> {
    // Compared by address: the field must be the document's own, since an equal copy matches no
    // run and gets just its name below.
    for (std::size_t i = 0; i < runs.size(); ++i)
      if (runs[i].field == &field) return micronFieldLabel(runs, i);
    return std::nullopt;
  };
  if (auto label = in(block.inlines)) return *label;
  for (const MicronRow& row : block.rows)
    for (const MicronCell& cell : row)
      if (auto label = in(cell)) return *label;
  return field.name;
}

} // namespace quarn
