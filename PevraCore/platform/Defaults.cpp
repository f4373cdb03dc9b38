/*
 * Keeps settings in a JSON file and caches nothing: each getter loads the file again. set() and
 * remove() go through modify(), which takes the mutex against other threads, then the file lock
 * against other processes, and only then loads, changes and writes. Readers take just the mutex
 * and rely on the file being replaced whole.
 */
#include "platform/Defaults.h"

#include "platform/Paths.h"
#include "support/Files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace pevra {

Defaults& Defaults::standard() {
    // Never deleted, so code that runs during exit can still use it.
    static Defaults* d = new Defaults(standardDomain);
    return *d;
}

Defaults::Defaults(std::string domain) : domain_(std::move(domain)) {}

std::string Defaults::filePath() const { return Paths::preferences() + "/" + domain_ + ".json"; }

JSONValue Defaults::load() const {
    auto text = Files::read(filePath());
    if (!text) return JSONValue::object();
    auto v = Json::parse(*text);
    if (!v || !v->is_object()) return JSONValue::object();
    return *v;
}

std::optional<JSONValue> Defaults::value(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto all = load();
    auto it = all.find(key);
    // A stored JSON null counts as no value, so the typed getters see it as missing.
    if (it == all.end() || it->is_null()) return std::nullopt;
    return *it;
}

std::optional<std::string> Defaults::string(const std::string& key) const {
    auto v = value(key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<bool> Defaults::boolean(const std::string& key) const {
    auto v = value(key);
    if (!v) return std::nullopt;
    if (v->is_boolean()) return v->get<bool>();
    // A number serves as a flag too: 0 is false and 1 or 0.5 is true. A string such as "true"
    // gives nothing.
    if (v->is_number()) return v->get<double>() != 0;
    return std::nullopt;
}

std::optional<double> Defaults::number(const std::string& key) const {
    auto v = value(key);
    if (!v || !v->is_number()) return std::nullopt;
    return v->get<double>();
}

JSONValue Defaults::all() const {
    std::lock_guard lock(mutex_);
    return load();
}

template <class F>
void Defaults::modify(F&& change) {
    std::lock_guard lock(mutex_);
    std::string path = filePath();
    Files::createDirectories(Paths::preferences());
    // A lock file keeps the app and the command-line tool from losing each other's writes.
    int fd = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) ::flock(fd, LOCK_EX);
    try {
        // Loaded only after the lock is held, so the change applies to what another process wrote
        // last. Closing the descriptor, on both ways out, releases the lock.
        auto all = load();
        change(all);
        Files::writeAtomically(path, Json::dump(all, 2) + "\n");
    } catch (...) {
        if (fd >= 0) ::close(fd);
        throw;
    }
    if (fd >= 0) ::close(fd);
}

void Defaults::set(const std::string& key, const JSONValue& value) {
    modify([&](JSONValue& all) { all[key] = value; });
}

void Defaults::remove(const std::string& key) {
    {
        // The inner scope frees the mutex before modify() takes it again; it is not recursive, so
        // holding it across that call would deadlock.
        std::lock_guard lock(mutex_);
        auto all = load();
        if (!all.contains(key)) return;  // nothing to do: leave the file alone
    }
    modify([&](JSONValue& all) { all.erase(key); });
}

}  // namespace pevra
