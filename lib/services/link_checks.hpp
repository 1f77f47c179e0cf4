#pragma once
// Checks the link makes before it trusts the back end's port or token file.
// The token is a secret: it is only ever read from a file the user owns and
// only ever sent over a connection whose far end the user owns.
#include <optional>
#include <string>
#include <string_view>

namespace quarn::link {

// One end of a TCP connection: an IP literal (IPv4 or IPv6) and a port.
struct Endpoint {
  std::string address;
  int port = 0;
};

enum class PeerOwner {
  user,      // the socket that accepted this connection is ours
  otherUser, // it belongs to somebody else (or its owner cannot be read)
  notFound,  // no established connection between the two ends is listed
};

// Who owns the far end of one connection: the ESTABLISHED row of
// /proc/net/tcp (tcp4Text) or /proc/net/tcp6 (tcp6Text) whose local end is
// `server` and whose remote end is `client` (this side's own address). Over
// IPv6 an IPv4 end is listed as its mapped address.
PeerOwner peerOwner(std::string_view tcp4Text, std::string_view tcp6Text, const Endpoint& server,
                    const Endpoint& client, unsigned uid);

// "ws_token" in the application-support folder when the client runs its own
// back end; otherwise ".brelm/ws_token" under the user's home ($HOME, else
// the password database). Nothing when that folder is unknown.
std::optional<std::string> defaultTokenPath(bool bundledBackend);

// The file's content without surrounding white space. Nothing when the file
// is missing, empty, not a regular file, not owned by the user or unreadable
// (the last three are logged as "Failed to read token: ...").
std::optional<std::string> readTokenFile(const std::string& path);

} // namespace quarn::link
