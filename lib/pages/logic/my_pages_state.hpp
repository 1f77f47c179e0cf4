#pragma once
// The list of the user's own pages and their node: the load, renaming the
// node and switching serving. The node record only ever changes from a
// reply, so the serving switch moves when the back end says it did.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/services/websocket_service.hpp"
#include "lib/utils/async.hpp"
#include "lib/utils/notifier.hpp"

namespace quarn {

class MyNomadPagesState {
public:
  MyNomadPagesState(WebSocketService& link, std::function<void()> changed);
  ~MyNomadPagesState();
  Task<void> load();
  // A node request ("pages_my_serving", "pages_my_node").
  Task<void> change(std::string request, Json payload);
  Task<void> setServing(bool on);
  // Sent exactly as typed: the back end judges the name.
  Task<void> rename(std::string name);

  bool loading() const { return loading_; }
  const std::optional<std::string>& error() const { return error_; }
  const std::optional<Json>& node() const { return node_; }
  const std::vector<Json>& pages() const { return pages_; }
  // No record, or one without "serving", counts as serving.
  bool serving() const;
  std::string nodeName() const;    // "Quarn node" where the record has none
  std::optional<std::string> messageAddress() const;

private:
  WebSocketService& link_;
  std::function<void()> changed_;
  Subscription connected_;
  LifeToken life_;
  bool loading_ = true;
  std::optional<std::string> error_;
  std::optional<Json> node_;
  std::vector<Json> pages_;
};

// ":/page/<name or id>.mu · <state> · updated <date>" of one page row.
std::string myPageRowLine(const Json& page, const std::optional<Json>& node);

} // namespace quarn
