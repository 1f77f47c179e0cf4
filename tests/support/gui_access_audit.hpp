#pragma once
// The accessibility audit: reads a window's tree the way a screen reader
// reads it (the ATK tree of the process) and collects what a person using
// one would stumble on: a control without a name, an icon glyph read out as
// a name, a dialog or sheet without a name, a keyed control that tools
// outside the process cannot find by its key, a switch that does not say
// whether it is on, two controls of one screen that read the same (same
// role and name) but act on different things, and, going round the window
// with Tab as a keyboard user does, a stop on a control that does not show
// (inside a closed or hidden container) or on a bare scroll pane.
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <atk/atk.h>
#include <gtkmm.h>

namespace quarn::test {

// Which controls count in the comparison of controls that read alike.
enum class AlikeControls {
  keyed, // those a key tells apart (a screen built from repeated pieces)
  every, // every control, one without a key being a thing of its own
};

class AccessTreeAudit {
public:
  // `screen` prefixes every problem found.
  explicit AccessTreeAudit(std::string screen, AlikeControls alike = AlikeControls::keyed);

  // Walks what is shown below `root` (inclusive); the widget also goes
  // round its window's Tab stops, then gives the focus back.
  void walk(AtkObject* root);
  void walk(Gtk::Widget& root);

  const std::vector<std::string>& problems() const { return problems_; }
  // How many shown objects were read.
  int objects() const { return objects_; }
  // The names of the shown dialogs and sheets, in the order met.
  const std::vector<std::string>& dialogNames() const { return dialogNames_; }
  // Each shown object as `role "name"` (its role as ATK names it).
  const std::multiset<std::string>& read() const { return read_; }

private:
  // `layer` is the path of the dialog the object stands in ("" for none).
  void visit(AtkObject* o, const std::string& path, const std::string& layer);
  void fail(const std::string& where, const std::string& what);
  void checkSameNames();
  void checkTabStops(Gtk::Widget& root);

  std::string screen_;
  AlikeControls alike_;
  std::vector<std::string> problems_;
  std::set<std::string> seen_;
  std::vector<std::string> dialogNames_;
  std::multiset<std::string> read_;
  // Interactive controls by layer, role and name: what each acts on, and
  // the path of the first one met acting on it.
  std::map<std::tuple<std::string, int, std::string>, std::map<std::string, std::string>> byReading_;
  int objects_ = 0;
};

// Audits `root` as `screen` and gives the problems found.
std::vector<std::string> auditAccessTree(Gtk::Widget& root, const std::string& screen, int* objects = nullptr);

} // namespace quarn::test
