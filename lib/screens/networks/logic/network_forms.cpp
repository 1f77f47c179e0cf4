/*
 * Checks form input, sends the matching request over the store's connection, and turns the reply
 * into an error text or into activation of the selected network. The form coroutines copy the
 * store pointer before they wait and use it even if the form has gone, so the store must outlive a
 * running request; the form itself is touched after a wait only when its life token is alive.
 * Setting the primary publisher and removing a network are free functions without form state, and
 * they reload the store's list after success.
 */
#include "lib/utils/unicode_text.hpp"
#include "lib/screens/networks/logic/network_forms.hpp"

#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/networks/logic/network_settings.hpp"
#include "lib/utils/base64.hpp"

namespace quarn {
namespace {

std::string trim(const std::string& s) { return trimWhiteSpace(s); }

bool eventIs(const Json& reply, const char* name) {
  // value() needs an object, so that is tested first; a missing event reads as null, which equals
  // no name.
  return reply.is_object() && reply.value("event", Json()) == Json(name);
}

std::string errorOr(const Json& reply, const char* fallback) {
  const Json e = reply.is_object() ? reply.value("error", Json()) : Json();
  if (e.is_null()) return fallback;
  return e.is_string() ? e.get<std::string>() : e.dump();
}

} // namespace

// The operation id is made once per form, so a repeated create after a lost reply carries the same
// id.
CreateNetworkForm::CreateNetworkForm(QuarnProvider& store) : NetworkForm(store), operationId_(newOperationId()) {}

Task<std::optional<CreatedNetwork>> CreateNetworkForm::create(std::string name, std::string capacity) {
  const CreateNetworkInput input = checkCreateNetwork(name, capacity);
  if (input.error) {
    set(false, input.error);
    co_return std::nullopt;
  }
  WeakLife life = life_.weak();
  QuarnProvider* store = &store_;
  set(true, std::nullopt);
  Json payload = Json::object();
  payload["name"] = input.name;
  payload["member_limit"] = input.memberLimit;
  payload["operation_id"] = operationId_;
  Json reply;
  try {
    auto request = store->ws().sendRequest("create_network", std::move(payload));
    reply = co_await std::move(request);
  } catch (const std::exception&) {
    if (life.alive()) set(false, create_text::kNoReply);
    co_return std::nullopt;
  }
  if (!eventIs(reply, "org_created")) {
    if (life.alive()) set(false, errorOr(reply, "Failed to create"));
    co_return std::nullopt;
  }
  const Json id = reply.value("org_id", Json());
  const std::string hash = id.is_string() ? id.get<std::string>() : "";
  // Both flags must be JSON true; a missing flag or the text "true" does not count. The creation
  // is recorded before activation starts.
  if (reply.value("managed", Json()) == Json(true) && reply.value("restart_required", Json()) == Json(true)) {
    store->recordNetworkCreation(hash, reply.value("share_ready", Json()) == Json(true));
  }
  auto activating = store->activateSelectedNetwork();
  co_await std::move(activating);
  // The network has been created and its activation awaited by now; if the form has gone, the
  // caller still gets nothing.
  if (!life.alive()) co_return std::nullopt;
  co_return CreatedNetwork{hash, input.name};
}

Task<bool> PublicIdForm::submit(std::string name, std::string hashText) {
  // A second submit during a request is dropped and leaves the form's state unchanged.
  if (busy_) co_return false;
  WeakLife life = life_.weak();
  QuarnProvider* store = &store_;
  const std::string trimmed = trim(name);
  if (trimmed.empty()) {
    set(false, create_text::kNameRequired);
    co_return false;
  }
  const auto hash = normalizeOrgIdentityHash(hashText);
  if (!hash) {
    set(false, create_text::kBadHash);
    co_return false;
  }
  set(true, std::nullopt);
  Json payload = Json::object();
  payload["name"] = trimmed;
  payload["mode"] = "import_hash";
  payload["hash"] = *hash;
  Json reply;
  try {
    auto request = store->ws().sendRequest("create_org", std::move(payload));
    reply = co_await std::move(request);
  } catch (const std::exception&) {
    if (life.alive()) set(false, create_text::kPublicIdUnconfirmed);
    co_return false;
  }
  if (eventIs(reply, "org_created")) {
    auto activating = store->activateSelectedNetwork();
    co_await std::move(activating);
    if (!life.alive()) co_return false;
    set(false, std::nullopt);
    co_return true;
  }
  if (!life.alive()) co_return false;
  set(false, eventIs(reply, "org_create_conflict") ? std::string(create_text::kAlreadySaved)
                                                   : errorOr(reply, "Failed to join"));
  co_return false;
}

// Passing busy_ through leaves a running import's state alone, and a keyset picked earlier stays
// in place.
void KeysetForm::pickProblem(std::string text) { set(busy_, std::move(text)); }

void KeysetForm::picked(std::string name, const std::string& bytes, std::uint64_t size) {
  // The reported size and the bytes handed over are checked separately, and the message names the
  // wrong one, the size first: a correct size with only 10 bytes reports 10. A bad pick also drops
  // the earlier keyset, so a later import cannot send it by mistake.
  if (size != kKeysetBytes || bytes.size() != kKeysetBytes) {
    fileName_.reset();
    keyset_.reset();
    set(busy_, *keysetSizeError(size != kKeysetBytes ? size : bytes.size()));
    return;
  }
  fileName_ = std::move(name);
  keyset_ = base64Encode(bytes);
  set(busy_, std::nullopt);
}

Task<std::optional<std::string>> KeysetForm::import(std::string name) {
  if (busy_) co_return std::nullopt;
  // The first attempt does not overwrite; request asks the user before it repeats with overwrite
  // set.
  auto step = request(this, life_.weak(), std::move(name), false);
  co_return co_await std::move(step);
}

Task<std::optional<std::string>> KeysetForm::request(KeysetForm* self, WeakLife life, std::string name,
                                                     bool overwrite) {
  // self is used before the first life check, so a caller must start this only while the form is
  // alive.
  const std::string trimmed = trim(name);
  if (trimmed.empty()) {
    self->set(false, create_text::kNameRequired);
    co_return std::nullopt;
  }
  if (!self->keyset_) {
    self->set(false, create_text::kNoKeyset);
    co_return std::nullopt;
  }
  QuarnProvider* store = &self->store_;
  self->set(true, std::nullopt);
  Json payload = Json::object();
  payload["name"] = trimmed;
  payload["mode"] = "import_keyset";
  payload["keyset_b64"] = *self->keyset_;
  payload["overwrite"] = overwrite;
  Json reply;
  try {
    auto sending = store->ws().sendRequest("create_org", std::move(payload));
    reply = co_await std::move(sending);
  } catch (const std::exception&) {
    if (life.alive()) self->set(false, create_text::kImportUnconfirmed);
    co_return std::nullopt;
  }
  if (eventIs(reply, "org_created")) {
    auto activating = store->activateSelectedNetwork();
    co_await std::move(activating);
    if (!life.alive()) co_return std::nullopt;
    self->set(false, std::nullopt);
    co_return trimmed;
  }
  if (!life.alive()) co_return std::nullopt;
  if (eventIs(reply, "org_create_conflict")) {
    const Json path = reply.value("existing_path", Json());
    const std::string where = path.is_string() ? path.get<std::string>() : "an existing file";
    bool replace = false;
    // Without a confirmReplace callback the answer stays no, and nothing further is sent.
    if (self->confirmReplace) {
      auto asking = self->confirmReplace(where);
      replace = co_await std::move(asking);
    }
    if (!life.alive()) co_return std::nullopt;
    if (!replace) {
      self->set(false, std::nullopt);
      co_return std::nullopt;
    }
    // The same steps run again with overwrite set, and the life check above is what allows self to
    // be passed on. Another conflict reply would ask again.
    auto again = request(self, life, trimmed, true);
    co_return co_await std::move(again);
  }
  self->set(false, errorOr(reply, "Failed to import"));
  co_return std::nullopt;
}

Task<std::optional<std::string>> sendSetPrimary(QuarnProvider* store, std::optional<std::string> orgId,
                                                std::string failureText) {
  Json payload = Json::object();
  // Without an id the request carries an explicit null rather than leaving the key out.
  payload["org_id"] = orgId ? Json(*orgId) : Json();
  Json reply;
  try {
    auto request = store->ws().sendRequest("set_primary_publisher", std::move(payload));
    reply = co_await std::move(request);
  } catch (const std::exception&) {
    // The returned text is a refusal to show; nothing is returned both on success and when the
    // request throws.
    co_return std::nullopt;
  }
  if (!eventIs(reply, "primary_publisher_set")) co_return errorOr(reply, failureText.c_str());
  if (reply.value("restart_required", Json()) == Json(true)) {
    auto activating = store->activateSelectedNetwork();
    co_await std::move(activating);
  }
  auto loading = store->loadOrgs();
  co_await std::move(loading);
  co_return std::nullopt;
}

Task<std::optional<std::string>> sendDeleteOrg(QuarnProvider* store, std::string orgId, bool deleteKeysetFile) {
  Json payload = Json::object();
  payload["org_id"] = orgId;
  payload["delete_keyset_file"] = deleteKeysetFile;
  Json reply;
  try {
    auto request = store->ws().sendRequest("delete_org", std::move(payload));
    reply = co_await std::move(request);
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
  // A refusal returns before the reload, so the list is fetched again only after a confirmed
  // removal.
  if (!eventIs(reply, "org_deleted")) co_return errorOr(reply, "Failed to remove");
  auto loading = store->loadOrgs();
  co_await std::move(loading);
  co_return std::nullopt;
}

} // namespace quarn
