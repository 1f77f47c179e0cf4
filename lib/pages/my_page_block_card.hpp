#pragma once
// One block of the page editor's form: its kind, the move and remove
// buttons and the fields of its kind. Fields report to the editor's state by
// the block's key, so a card stays right while blocks move around it, and
// are only brought in line (quietly) when the state changed them itself.
#include <cstdint>
#include <string>

#include <gtkmm.h>

#include "lib/pages/logic/my_page_editor_state.hpp"
#include "lib/widgets/kit_fields.hpp"

namespace quarn {

class MyPageBlockCard : public Gtk::Box {
public:
  MyPageBlockCard(MyPageEditorState& state, std::uint64_t key);
  std::uint64_t key() const { return key_; }
  // Brings derived lines and state-made texts up to date.
  void sync();

private:
  std::optional<std::size_t> index() const;
  void pickPage(Gtk::Widget& anchor);

  MyPageEditorState& state_;
  std::uint64_t key_;
  QuarnTextField* text_ = nullptr;
  QuarnTextField* label_ = nullptr;
  QuarnTextField* target_ = nullptr;
  LifeToken life_;
};

} // namespace quarn
