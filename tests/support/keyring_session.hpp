#pragma once
// A desktop keyring for tests that run inside a private D-Bus session.
#include <memory>
#include <string>

#include "tests/support/child_process.hpp"

namespace quarn::test {

// gnome-keyring-daemon on the session bus with an unlocked login keyring
// kept under a home of the test's, ended with this object. The daemon gets
// no display, so anything that would need a person to type a password fails
// at once instead of waiting. Without it, the session bus would start the
// keyring on demand in the user's real home, with a locked keyring and, when
// a display is reachable, a password prompt on it.
class UnlockedKeyring {
public:
  // Returns once the daemon serves the Secret Service; fails the current
  // test (fatally), with what the daemon said, when it ends instead.
  void start(const std::string& home);

private:
  std::unique_ptr<ChildProcess> daemon_;
};

} // namespace quarn::test
