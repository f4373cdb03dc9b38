#include "platform/SecretStore.h"

#include "support/PevraError.h"

#include <libsecret/secret.h>
#include <mutex>

namespace pevra {

namespace {

// One schema for every generic password: the keychain's service and account as attributes.
const SecretSchema* schema() {
    static const SecretSchema s = {
        "dev.pevra.GenericPassword",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SecretSchemaAttributeType(0)},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

class SecretServiceStore final : public SecretStore {
public:
    std::optional<std::string> read(const std::string& service, const std::string& account) override {
        GError* error = nullptr;
        gchar* value = secret_password_lookup_sync(schema(), nullptr, &error, "service", service.c_str(), "account",
                                                   account.c_str(), nullptr);
        if (error) g_error_free(error);
        if (!value) return std::nullopt;
        std::string text(value);
        secret_password_free(value);
        if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::nullopt;
        return text;
    }

    void write(const std::string& service, const std::string& account, const std::string& value) override {
        remove(service, account);
        if (value.empty()) return;
        GError* error = nullptr;
        std::string label = "Pevra " + service + " " + account;
        gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                                 nullptr, &error, "service", service.c_str(), "account",
                                                 account.c_str(), nullptr);
        if (error) g_error_free(error);
        if (!ok) throw PevraError(unavailableMessage);
    }

    void remove(const std::string& service, const std::string& account) override {
        GError* error = nullptr;
        secret_password_clear_sync(schema(), nullptr, &error, "service", service.c_str(), "account", account.c_str(),
                                   nullptr);
        if (error) g_error_free(error);
    }
};

std::mutex storeLock;
std::shared_ptr<SecretStore> installed;

}  // namespace

SecretStore& SecretStore::shared() {
    std::lock_guard lock(storeLock);
    if (!installed) installed = std::make_shared<SecretServiceStore>();
    return *installed;
}

void SecretStore::setShared(std::shared_ptr<SecretStore> store) {
    std::lock_guard lock(storeLock);
    installed = std::move(store);
}

}  // namespace pevra
