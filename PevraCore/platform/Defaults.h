#pragma once
#include "support/Json.h"

#include <mutex>
#include <optional>
#include <string>

namespace pevra {

/// User defaults of one domain, kept as a JSON object in "~/Library/Preferences/<domain>.json".
/// The desktop app and the command-line tool share the standard domain. Every read sees the file
/// as it is now (another process may have written it); writes are atomic read-modify-writes under
/// a file lock. A file that cannot be read counts as empty and is only replaced when a value is set.
class Defaults {
public:
    static constexpr const char* standardDomain = "dev.pevra.Pevra";
    static Defaults& standard();

    explicit Defaults(std::string domain);

    std::optional<JSONValue> value(const std::string& key) const;
    std::optional<std::string> string(const std::string& key) const;
    std::optional<bool> boolean(const std::string& key) const;
    std::optional<double> number(const std::string& key) const;
    /// The whole domain.
    JSONValue all() const;

    /// Stores a value; throws PlatformError when the file cannot be written.
    void set(const std::string& key, const JSONValue& value);
    void remove(const std::string& key);

    std::string filePath() const;
    const std::string& domain() const { return domain_; }

private:
    JSONValue load() const;
    template <class F>
    void modify(F&& change);

    std::string domain_;
    mutable std::mutex mutex_;
};

}  // namespace pevra
