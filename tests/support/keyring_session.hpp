#pragma once
// A desktop keyring for tests that run inside a private D-Bus session.
#include <string>

namespace quarn::test {

// Starts gnome-keyring-daemon on the session bus with an unlocked login
// keyring kept under `home`, and waits until it serves the Secret Service.
// The daemon gets no display, so anything that would need a person to type a
// password fails at once instead of waiting. Without it, the session bus
// would start the keyring on demand in the user's real home, with a locked
// keyring and, when a display is reachable, a password prompt on it.
// Fails the current test (fatally) when the daemon does not come up.
void startUnlockedKeyring(const std::string& home);

} // namespace quarn::test
