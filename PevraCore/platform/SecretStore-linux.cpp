/*
 * Keeps secrets in the system's Secret Service through libsecret, which is loaded at run time.
 * shared() creates a SecretServiceStore on demand unless setShared() has put in another store.
 * Each of that store's operations first gets the function table from secretLibrary() and, when it
 * is not usable, finds nothing, does nothing or throws, depending on the operation.
 */
#include "platform/SecretStore.h"

#include "platform/SharedLibrary.h"
#include "support/PevraError.h"

#include <libsecret/secret.h>
#include <mutex>

namespace pevra {

namespace {

// One schema for every generic password: the keychain's service and account as attributes.
const SecretSchema* schema() {
    // Static because callers get a pointer to it. The attribute names must match those passed in
    // the lookup, store and clear calls, and the null name ends the list.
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

// libsecret is opened at the first use of the store, not linked: it and the GIO stack it brings
// would cost every launch of the app their loading. Without it there is no store.
struct Secret {
    // decltype takes each type from the libsecret headers without evaluating the name, so no
    // link-time reference to the library arises.
    decltype(&::secret_password_lookup_sync) lookup = nullptr;
    decltype(&::secret_password_store_sync) store = nullptr;
    decltype(&::secret_password_clear_sync) clear = nullptr;
    decltype(&::secret_password_free) free = nullptr;
    decltype(&::g_error_free) errorFree = nullptr;
    decltype(&::g_utf8_validate) utf8Validate = nullptr;
    bool ok = false;
};

const Secret& secretLibrary() {
    // Runs once, even with several threads calling. A failed load is remembered too, so a library
    // installed later is found only after a restart.
    static const Secret loaded = [] {
        // The look-ups stop at the first one that fails and leave the later pointers null, so ok
        // must be tested before any pointer is called.
        Secret s;
        SharedLibrary lib("libsecret-1.so.0");
        // The library's handle also finds what it takes from GLib.
        s.ok = lib.find(s.lookup, "secret_password_lookup_sync") && lib.find(s.store, "secret_password_store_sync") &&
               lib.find(s.clear, "secret_password_clear_sync") && lib.find(s.free, "secret_password_free") &&
               lib.find(s.errorFree, "g_error_free") && lib.find(s.utf8Validate, "g_utf8_validate");
        return s;
    }();
    return loaded;
}

class SecretServiceStore final : public SecretStore {
public:
    std::optional<std::string> read(const std::string& service, const std::string& account) override {
        const Secret& lib = secretLibrary();
        if (!lib.ok) return std::nullopt;
        GError* error = nullptr;
        // The attribute pairs are variadic and need the closing nullptr. The call blocks until the
        // service has answered.
        gchar* value = lib.lookup(schema(), nullptr, &error, "service", service.c_str(), "account",
                                                   account.c_str(), nullptr);
        if (error) lib.errorFree(error);
        if (!value) return std::nullopt;
        // Copied first, because the library's buffer must go back through its own free function,
        // which also wipes it.
        std::string text(value);
        lib.free(value);
        if (!lib.utf8Validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::nullopt;
        return text;
    }

    void write(const std::string& service, const std::string& account, const std::string& value) override {
        const Secret& lib = secretLibrary();
        if (!lib.ok) throw PevraError(unavailableMessage);
        // Deleting first means an empty value needs no further step: the item is simply gone.
        remove(service, account);
        if (value.empty()) return;
        GError* error = nullptr;
        std::string label = "Pevra " + service + " " + account;
        gboolean ok = lib.store(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                                 nullptr, &error, "service", service.c_str(), "account",
                                                 account.c_str(), nullptr);
        if (error) lib.errorFree(error);
        if (!ok) throw PevraError(unavailableMessage);
    }

    void remove(const std::string& service, const std::string& account) override {
        const Secret& lib = secretLibrary();
        if (!lib.ok) return;
        GError* error = nullptr;
        lib.clear(schema(), nullptr, &error, "service", service.c_str(), "account", account.c_str(),
                                   nullptr);
        // The outcome is not examined, only the error released, so removing a missing item passes
        // quietly.
        if (error) lib.errorFree(error);
    }
};

// Guards the pointer, not the use of the store: a reference from shared() lasts only while
// something still owns that store, so replace it when nobody is using it.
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
