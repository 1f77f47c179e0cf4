#pragma once
// What a reader does on one Micron page, kept apart from drawing: the parsed
// document, typed values, checked boxes, collapsed sections, one key per
// block, and the decisions of both layouts (which blocks show, how wide a
// block is in cells, what following a link or a partial does, where a jump
// lands). The GTK view draws it and forwards input.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lib/pages/logic/micron_document.hpp"
#include "lib/pages/logic/micron_submission.hpp"

namespace quarn {

struct MicronLinkCall {
  std::string target;
  std::optional<MicronFormData> fields;
};

class MicronViewState {
public:
  MicronViewState();

  // A new source is parsed and resets what the reader did; the same source
  // keeps it. True when it parsed.
  bool setSource(std::string source);
  // Parses the current source and resets the reader's state.
  void parse();

  const std::string& source() const { return source_; }
  std::size_t sourceHash() const { return sourceHash_; }
  const MicronDocument& document() const { return *document_; }
  std::shared_ptr<const MicronDocument> sharedDocument() const { return document_; }

  // The layout: the caller's choice, else the page's own look.
  bool nomadnet(std::optional<bool> choice) const { return choice.value_or(document_->laidOut); }

  // Indices of the blocks to draw; closed sections are left out.
  std::vector<int> visible() const;
  // A block's width in grid cells.
  int cells(const MicronBlock& block) const;
  int widest() const { return widest_; }
  std::uint64_t key(int block) const;
  // The block whose key this is.
  std::optional<int> blockOfKey(std::uint64_t key) const;

  // Typed text of a text or masked field (its default until edited).
  std::string valueOf(const MicronField& field) const;
  void setValue(const std::string& fieldId, std::string text);
  const std::map<std::string, std::string>& values() const { return values_; }
  bool isChecked(const std::string& fieldId) const { return checked_.contains(fieldId); }
  const std::set<std::string>& checked() const { return checked_; }
  bool isCollapsed(int block) const { return collapsed_.contains(block); }
  // Lines a field's control shows.
  static int rows(const MicronField& field);

  void toggle(const MicronField& field);
  void toggleFold(int block);
  // Opens every closed section around the target; the target, or nothing
  // when the name finds no block.
  std::optional<int> jump(const std::string& name, int fromBlock);

  // Following a link: a jump inside the page (the target block) or a call
  // for the owner (target and form data).
  struct Follow {
    std::optional<int> jumpTo;
    std::optional<MicronLinkCall> call;
  };
  Follow follow(const MicronInline& run, int block);
  MicronLinkCall openPartial(const MicronBlock& block) const;

private:
  std::string source_;
  bool parsed_ = false;
  std::size_t sourceHash_ = 0;
  std::shared_ptr<const MicronDocument> document_;
  std::map<std::string, std::string> values_;
  std::set<std::string> checked_;
  std::set<int> collapsed_;
  std::vector<std::uint64_t> keys_;
  int widest_ = 0;
};

} // namespace quarn
