#pragma once
// The accessibility audit: reads a window's tree the way a screen reader
// reads it (the ATK tree of the process) and collects what a person using
// one would stumble on: a control without a name, an icon glyph read out as
// a name, a dialog or sheet without a name, a keyed control that tools
// outside the process cannot find by its key, a switch that does not say
// whether it is on, and two controls of one screen that read the same (same
// role and name) but act on different things.
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <atk/atk.h>
#include <gtkmm.h>

namespace quarn::test {

class AccessTreeAudit {
public:
  // `screen` prefixes every problem found.
  explicit AccessTreeAudit(std::string screen);

  // Walks what is shown below `root` (inclusive).
  void walk(AtkObject* root);
  void walk(Gtk::Widget& root);

  const std::vector<std::string>& problems() const { return problems_; }
  // How many shown objects were read.
  int objects() const { return objects_; }
  // The names of the shown dialogs and sheets, in the order met.
  const std::vector<std::string>& dialogNames() const { return dialogNames_; }

private:
  void visit(AtkObject* o, const std::string& path);
  void fail(const std::string& where, const std::string& what);
  void checkSameNames();

  std::string screen_;
  std::vector<std::string> problems_;
  std::set<std::string> seen_;
  std::vector<std::string> dialogNames_;
  // Interactive controls by role and name: the keys they act on, and the
  // path of the first one met.
  std::map<std::pair<int, std::string>, std::map<std::string, std::string>> byReading_;
  int objects_ = 0;
};

// Audits `root` as `screen` and gives the problems found.
std::vector<std::string> auditAccessTree(Gtk::Widget& root, const std::string& screen, int* objects = nullptr);

} // namespace quarn::test
