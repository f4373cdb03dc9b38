#include "session/Builder.h"
#include "livestate/SessionBasics.h"
#include "support/Digest.h"

#include <openssl/rand.h>

#include <cstdlib>
#include <cstring>

#include "platform/FileClone.h"
#include "platform/Paths.h"
#include "support/Files.h"
#include "support/Text.h"

namespace pevra {

namespace {

/// Eight characters of a fresh random UUID's text.
std::string newTag() {
    unsigned char raw[4];
    if (RAND_bytes(raw, sizeof raw) != 1)
        for (auto& b : raw) b = static_cast<unsigned char>(std::rand());
    return Digest::hexUpper(raw, sizeof raw);
}

/// Copies one entry (file or folder) to `to`.
void copyEntry(const std::string& from, const std::string& to) {
    if (Files::isDirectory(from)) {
        FileClone::cloneTree(from, to);
        return;
    }
    if (auto bytes = Files::read(from)) {
        try {
            Files::writeAtomically(to, *bytes);
        } catch (...) {
            // That interface is not frozen; a reload compiles against the products' copy.
        }
    }
}

}  // namespace

void Builder::freezeInterfaces() {
    auto clear = [this] { values_.setFrozen(std::nullopt); };
    if (std::getenv("PEVRA_NO_FROZEN")) return clear();
    auto s = values_.settings();
    if (!s) return clear();
    std::string products = Files::deletingLastComponent(s->productPath);
    auto entries = Files::list(products);
    if (!entries) return clear();
    std::string copy = values_.stateDir() + "/frozen/" + newTag() + "/" + Files::lastComponent(products);
    try {
        Files::createDirectories(copy);
    } catch (...) {
        return clear();
    }
    for (const auto& name : *entries)
        if (Text::endsWith(name, ".swiftmodule")) copyEntry(products + "/" + name, copy + "/" + name);

    std::optional<std::string> previous;
    if (auto was = values_.frozen()) previous = was->copy;
    SessionTypes::Frozen f;
    f.products.push_back(products);
    std::string canonical = Paths::canonical(products);
    if (canonical != products) f.products.push_back(canonical);
    f.copy = copy;
    values_.setFrozen(f);
    // Keep this copy and the one before it: a compile may still be reading the older one.
    std::string root = values_.stateDir() + "/frozen";
    for (const auto& tag : Files::list(root).value_or(std::vector<std::string>{})) {
        std::string entry = root + "/" + tag;
        bool keep = Text::startsWith(copy, entry + "/") || (previous && Text::startsWith(*previous, entry + "/"));
        if (!keep) Files::removeAll(entry);
    }
}

}  // namespace pevra
