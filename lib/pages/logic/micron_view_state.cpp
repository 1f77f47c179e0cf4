/*
 * Holds one parsed page together with what the reader did to it, and answers the view's questions
 * from both. Parsing replaces the document and rebuilds the rest, because checked boxes and typed
 * text are tied to its field ids, and folds and keys to its block indices. Reading methods combine
 * document and state without changing either. Following a link ends in a jump, which may open
 * folded sections, or in a call that carries the form data gathered by micronSubmission.
 */
#include "lib/pages/logic/micron_view_state.hpp"

#include <algorithm>
#include <atomic>
#include <functional>

#include "lib/pages/logic/micron_parser.hpp"
#include "lib/pages/logic/micron_text.hpp"

namespace quarn {

namespace {

// Starts at 1, so 0 is free to mean "no block" in key(). The counter is shared by all pages, so a
// key from an earlier parse never matches a newer block.
std::uint64_t newKey() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

// Ends the section of the heading at depth `depth`.
bool endsSection(const MicronBlock& b, int depth) {
  // Under a heading of depth 2, another heading of depth 2 ends the section, but other blocks of
  // depth 2 still belong to it; they end it from depth 1 down.
  return b.kind == MicronBlockKind::heading ? b.depth <= depth : b.depth < depth;
}

} // namespace

MicronViewState::MicronViewState() : document_(std::make_shared<MicronDocument>()) {}

bool MicronViewState::setSource(std::string source) {
  // source_ starts out empty, so without parsed_ a first, empty page would pass for one already
  // parsed.
  if (parsed_ && source == source_) return false;
  source_ = std::move(source);
  parse();
  return true;
}

void MicronViewState::parse() {
  document_ = MicronParser().parse(source_);
  parsed_ = true;
  sourceHash_ = std::hash<std::string>{}(source_);
  values_.clear();
  checked_.clear();
  collapsed_.clear();
  keys_.clear();
  widest_ = 0;
  for (const MicronField& f : document_->fields)
    if (f.checked) checked_.insert(f.id);
  const auto& blocks = document_->blocks;
  keys_.reserve(blocks.size());
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (blocks[i].fold == MicronFold::closed) collapsed_.insert(static_cast<int>(i));
    keys_.push_back(newKey());
    widest_ = std::max(widest_, cells(blocks[i]));
  }
}

std::vector<int> MicronViewState::visible() const {
  std::vector<int> out;
  int hiding = -1; // depth of the folded heading being skipped, -1 for none
  const auto& blocks = document_->blocks;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const MicronBlock& b = blocks[i];
    if (hiding >= 0) {
      if (!endsSection(b, hiding)) continue;
      // Falls through on purpose: the block that ends a hidden section is drawn, and may be a
      // closed heading that starts hiding again.
      hiding = -1;
    }
    out.push_back(static_cast<int>(i));
    if (b.kind == MicronBlockKind::heading && collapsed_.contains(static_cast<int>(i))) hiding = b.depth;
  }
  return out;
}

int MicronViewState::cells(const MicronBlock& block) const {
  // Two cells of indent for each depth past the first: depth 3 gives 4, depths 0 and 1 give none.
  int n = 2 * std::max(block.depth - 1, 0);
  // A table adds just its indent, so its contents don't count towards widest().
  if (block.kind == MicronBlockKind::table) return n;
  for (const MicronInline& r : block.inlines) {
    if (r.field && (r.field->kind == MicronFieldKind::checkbox || r.field->kind == MicronFieldKind::radio)) {
      n += 3;
    } else if (r.field) {
      n += r.field->width;
    } else {
      n += micronCells(std::string_view(r.text));
    }
  }
  if (block.fold) n += 2;
  if (block.kind == MicronBlockKind::partial && block.partialUrl)
    n += static_cast<int>(micronUtf16(*block.partialUrl).size()) + 10;
  return n;
}

std::uint64_t MicronViewState::key(int block) const {
  return block >= 0 && static_cast<std::size_t>(block) < keys_.size() ? keys_[static_cast<std::size_t>(block)] : 0;
}

std::optional<int> MicronViewState::blockOfKey(std::uint64_t key) const {
  // Keys are handed out in increasing order, one per block.
  const auto it = std::lower_bound(keys_.begin(), keys_.end(), key);
  // The search stops at the next larger key when this one is gone, for example after a new parse.
  if (it == keys_.end() || *it != key) return std::nullopt;
  return static_cast<int>(it - keys_.begin());
}

std::string MicronViewState::valueOf(const MicronField& field) const {
  const auto it = values_.find(field.id);
  return it != values_.end() ? it->second : field.value;
}

void MicronViewState::setValue(const std::string& fieldId, std::string text) { values_[fieldId] = std::move(text); }

int MicronViewState::rows(const MicronField& field) {
  // Judged by the field's default text, not by what the reader has typed.
  if (field.kind == MicronFieldKind::masked || MicronText::longRunIn(micronUtf16(field.value))) return 1;
  return field.lines;
}

void MicronViewState::toggle(const MicronField& field) {
  if (field.kind == MicronFieldKind::radio) {
    // Clears the whole group by name, then checks this one, so a radio button toggled twice stays
    // checked.
    for (const MicronField& f : document_->fields)
      if (f.kind == MicronFieldKind::radio && f.name == field.name) checked_.erase(f.id);
    checked_.insert(field.id);
  } else if (!checked_.erase(field.id)) {
    checked_.insert(field.id);
  }
}

void MicronViewState::toggleFold(int block) {
  if (!collapsed_.erase(block)) collapsed_.insert(block);
}

std::optional<int> MicronViewState::jump(const std::string& name, int fromBlock) {
  const auto& blocks = document_->blocks;
  std::optional<int> target;
  if (!name.empty()) {
    const auto it = document_->anchors.find(name);
    if (it != document_->anchors.end()) target = it->second;
  } else {
    // An empty name means the next heading after fromBlock; -1 searches from the top.
    for (std::size_t i = static_cast<std::size_t>(std::max(fromBlock + 1, 0)); i < blocks.size(); ++i) {
      if (blocks[i].kind == MicronBlockKind::heading) {
        target = static_cast<int>(i);
        break;
      }
    }
  }
  if (!target) return std::nullopt;
  const int t = *target;
  std::vector<int> open;
  for (const int c : collapsed_) {
    // The set is sorted, so no later entry can enclose the target. A closed target heading itself
    // stays closed.
    if (c >= t) break;
    const int depth = blocks[static_cast<std::size_t>(c)].depth;
    bool ended = false;
    // The range includes the target: if the target is what ends the section, it lies outside and
    // that section stays closed.
    for (int k = c + 1; k <= t && !ended; ++k) ended = endsSection(blocks[static_cast<std::size_t>(k)], depth);
    if (!ended) open.push_back(c);
  }
  // Done after the loop, since erasing there would invalidate its iterator.
  for (const int c : open) collapsed_.erase(c);
  return t;
}

MicronViewState::Follow MicronViewState::follow(const MicronInline& run, int block) {
  Follow f;
  if (!run.link) return f;
  const std::string_view target = run.link->target;
  // A target of "#" alone leaves an empty name, which jump() takes as the next heading.
  if (!target.empty() && target[0] == '#') {
    f.jumpTo = jump(std::string(target.substr(1)), block);
    return f;
  }
  f.call = MicronLinkCall{std::string(target), micronSubmission(run, document_->fields, values_, checked_)};
  return f;
}

MicronLinkCall MicronViewState::openPartial(const MicronBlock& block) const {
  MicronLink link;
  link.target = block.partialUrl.value_or("");
  // With no field list, fields stays unset and the request carries no form data at all, instead of
  // an empty map.
  if (!block.partialFields.empty()) link.fields = block.partialFields;
  MicronInline run;
  // Points at the local `link`, so `run` must not leave this function.
  run.link = &link;
  return {std::string(link.target), micronSubmission(run, document_->fields, values_, checked_)};
}

} // namespace quarn
