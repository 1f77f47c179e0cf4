#pragma once
// Checks the link makes before it trusts the back end's port or token file.
// The token is a secret: it is only ever read from a file the user owns and
// only ever sent to a listener the user owns.
#include <optional>
#include <string>
#include <string_view>

namespace quarn::link {

enum class ListenerOwner {
  user,      // every listener that accepts connections to host:port is ours
  otherUser, // at least one of them belongs to somebody else
  notFound,  // nothing listens there (or the host is not an IPv4 literal)
};

// Reads the LISTEN rows of /proc/net/tcp (tcp4Text) and /proc/net/tcp6
// (tcp6Text) that accept connections to host:port: the address itself or the
// wildcard, and over IPv6 the mapped address or the wildcard.
ListenerOwner listenerOwner(std::string_view tcp4Text, std::string_view tcp6Text, const std::string& host, int port,
                            unsigned uid);

// "ws_token" in the application-support folder when the client runs its own
// back end; otherwise ".brelm/ws_token" under the user's home ($HOME, else
// the password database). Nothing when that folder is unknown.
std::optional<std::string> defaultTokenPath(bool bundledBackend);

// The file's content without surrounding white space. Nothing when the file
// is missing, empty, not a regular file, not owned by the user or unreadable
// (the last three are logged as "Failed to read token: ...").
std::optional<std::string> readTokenFile(const std::string& path);

} // namespace quarn::link
