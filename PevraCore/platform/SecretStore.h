#pragma once
#include <memory>
#include <optional>
#include <string>

namespace pevra {

/// Secrets (tokens) kept as generic passwords by service and account: the keychain on macOS, the
/// Secret Service through libsecret here. There is never a plain-text fallback: when no secret
/// service answers, writing fails with `unavailableMessage` and reading finds nothing.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    /// The item's text, or nothing when it is missing, unreadable or not UTF-8.
    virtual std::optional<std::string> read(const std::string& service, const std::string& account) = 0;
    /// Replaces the item; an empty value only deletes it. Throws PevraError when the store is unreachable.
    virtual void write(const std::string& service, const std::string& account, const std::string& value) = 0;
    /// Deletes the item; a missing item or an unreachable store is not an error.
    virtual void remove(const std::string& service, const std::string& account) = 0;

    /// The system's store, or the one a test installed.
    static SecretStore& shared();
    /// Installs a store for the whole process; nullptr restores the system's.
    static void setShared(std::shared_ptr<SecretStore> store);

    static constexpr const char* unavailableMessage =
        "Pevra couldn't reach the system's secret store to keep your GitHub token. Unlock or start your "
        "keyring (the Secret Service), then connect GitHub again.";
};

}  // namespace pevra
