#pragma once
// One resource on a NomadNet node: the node's destination hash and a path
// under "/page/", "/file/" or "/media/". An address that parses is safe to
// hand to the back end: no control characters, no "." or ".." segments.
#include <optional>
#include <string>
#include <string_view>

namespace quarn {

class NomadAddress {
public:
  // Taken as given; for addresses assembled from a known node and path.
  NomadAddress(std::string node, std::string path) : node_(std::move(node)), path_(std::move(path)) {}

  // A typed or followed address; without a hash in the text the node is
  // `currentNode` (used as it is). Nothing when the text is not acceptable.
  static std::optional<NomadAddress> parse(std::string_view text, std::optional<std::string> currentNode = std::nullopt);

  const std::string& node() const { return node_; }
  const std::string& path() const { return path_; }
  std::string text() const { return node_ + ":" + path_; }
  // File and media paths are downloads; pages are opened.
  bool isFile() const { return path_.rfind("/page/", 0) != 0; }

  friend bool operator==(const NomadAddress&, const NomadAddress&) = default;

private:
  std::string node_;
  std::string path_;
};

} // namespace quarn
