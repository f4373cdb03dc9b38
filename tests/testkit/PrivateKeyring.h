#pragma once
#include <memory>
#include <string>

/// A private D-Bus session bus with gnome-keyring answering the Secret Service on it, started once
/// per test process in folders of its own and stopped when the process ends. The real session bus
/// and the person's keyring are never reached.
namespace pevra::gittest {

/// Starts the bus and the keyring when needed and points this process at them; false (with the
/// reason) when the programs are missing.
bool usePrivateKeyring(std::string* why = nullptr);
/// Whether this process already talks to the private keyring.
bool privateKeyringStarted();

}  // namespace pevra::gittest
