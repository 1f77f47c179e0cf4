#pragma once
// The three dialogs that add a saved network: create one (a dialog, or a
// first-run page), save a public network ID, and join with a legacy keyset.
#include <memory>
#include <optional>
#include <string>

#include <gtkmm.h>

#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/networks/logic/network_forms.hpp"

namespace quarn {

class QuarnButton;
class QuarnTextField;
class KitLabel;
class OnboardingPage;
class OnboardingButton;

class CreateOrgDialog : public Gtk::Box {
public:
  CreateOrgDialog(QuarnProvider& store, bool onboarding);
  ~CreateOrgDialog() override;
  CreateNetworkForm& form() { return *form_; }

private:
  Gtk::Widget* buildForm();
  void create();
  void update();

  QuarnProvider& store_;
  bool onboarding_;
  std::unique_ptr<CreateNetworkForm> form_;
  Subscription formSub_;
  QuarnTextField* name_ = nullptr;
  QuarnTextField* capacity_ = nullptr;
  KitLabel* error_ = nullptr;
  QuarnButton* confirm_ = nullptr;
  QuarnButton* cancel_ = nullptr;
  OnboardingPage* page_ = nullptr;
  OnboardingButton* save_ = nullptr;
};

class JoinOrgDialog : public Gtk::Box {
public:
  explicit JoinOrgDialog(QuarnProvider& store);
  ~JoinOrgDialog() override;

private:
  void submit();
  void update();
  std::unique_ptr<PublicIdForm> form_;
  Subscription formSub_;
  QuarnTextField* name_ = nullptr;
  QuarnTextField* hash_ = nullptr;
  KitLabel* error_ = nullptr;
  QuarnButton* confirm_ = nullptr;
};

class ImportKeysetDialog : public Gtk::Box {
public:
  explicit ImportKeysetDialog(QuarnProvider& store);
  ~ImportKeysetDialog() override;

private:
  void pick();
  void import();
  void update();
  std::unique_ptr<KeysetForm> form_;
  Subscription formSub_;
  QuarnTextField* name_ = nullptr;
  KitLabel* file_ = nullptr;
  KitLabel* error_ = nullptr;
  QuarnButton* choose_ = nullptr;
  QuarnButton* confirm_ = nullptr;
};

// The dialog (or, onboarding, the first-run page); the created network, or
// nothing when closed.
Task<std::optional<CreatedNetwork>> showCreateOrgDialog(Gtk::Widget& context, QuarnProvider& store, bool onboarding);
Task<void> showJoinOrgDialog(Gtk::Widget& context, QuarnProvider& store);
// The imported network's name, or nothing.
Task<std::optional<std::string>> showImportKeysetDialog(Gtk::Widget& context, QuarnProvider& store);

} // namespace quarn
