#pragma once
// The three dialogs that add a saved network, and the settings card's
// selection and removal requests, without a display. A request the back end
// accepted finishes its store steps (recording a creation, activating the
// selected network) even when the dialog has gone; only the dialog's own
// steps (its state, closing) stop then.
#include <functional>
#include <optional>
#include <string>

#include "lib/utils/async.hpp"
#include "lib/utils/notifier.hpp"

namespace quarn {

class QuarnProvider;

// What the create-network dialog gives back.
struct CreatedNetwork {
  std::string hash;
  std::string name;
};

class NetworkForm {
public:
  virtual ~NetworkForm() { life_.kill(); }
  bool busy() const { return busy_; }
  const std::optional<std::string>& error() const { return error_; }
  Notifier& changed() { return changed_; }

protected:
  explicit NetworkForm(QuarnProvider& store) : store_(store) {}
  void set(bool busy, std::optional<std::string> error) {
    busy_ = busy;
    error_ = std::move(error);
    changed_.notifyListeners();
  }
  QuarnProvider& store_;
  bool busy_ = false;
  std::optional<std::string> error_;
  Notifier changed_;
  LifeToken life_;
};

class CreateNetworkForm : public NetworkForm {
public:
  explicit CreateNetworkForm(QuarnProvider& store);
  const std::string& operationId() const { return operationId_; }
  // The record to close with, or nothing while the dialog stays open (or
  // has gone).
  Task<std::optional<CreatedNetwork>> create(std::string name, std::string capacity);

private:
  std::string operationId_;
};

class PublicIdForm : public NetworkForm {
public:
  explicit PublicIdForm(QuarnProvider& store) : NetworkForm(store) {}
  // true: close the dialog.
  Task<bool> submit(std::string name, std::string hash);
};

class KeysetForm : public NetworkForm {
public:
  explicit KeysetForm(QuarnProvider& store) : NetworkForm(store) {}
  const std::optional<std::string>& fileName() const { return fileName_; }
  const std::optional<std::string>& keysetB64() const { return keyset_; }
  void pickProblem(std::string text);
  // A picked file: kept at 64 bytes, else refused with its size (`size`,
  // the reported size, for a file too large to have been read whole).
  void picked(std::string name, const std::string& bytes, std::uint64_t size);
  // The replace question (the existing file's path); true replaces.
  std::function<Task<bool>(std::string path)> confirmReplace;
  // The trimmed name to close with, or nothing while the dialog stays open.
  Task<std::optional<std::string>> import(std::string name);

private:
  static Task<std::optional<std::string>> request(KeysetForm* self, WeakLife life, std::string name, bool overwrite);
  std::optional<std::string> fileName_;
  std::optional<std::string> keyset_;
};

// "set_primary_publisher" from the settings card: the failure sentence to
// show, or nothing (also when the link failed: that ends silently).
Task<std::optional<std::string>> sendSetPrimary(QuarnProvider* store, std::optional<std::string> orgId,
                                                std::string failureText);
// "delete_org": the failure sentence to show, or nothing.
Task<std::optional<std::string>> sendDeleteOrg(QuarnProvider* store, std::string orgId, bool deleteKeysetFile);

} // namespace quarn
