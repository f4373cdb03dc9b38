#pragma once
// The replacement variables ("<name>TX") that the loaded non-system images export, by name. A
// background thread reads them when the runtime starts and again after each injection, so an
// injection only does hash lookups. An image not read yet has no table: callers then look its
// names up in the image's own hash table.
#include "ImageView.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pevra::native {

/// A 64-bit hash of a name: with the length mixed in it stands for the name in the tables (a false
/// match needs two names of the same length and hash among a few thousand).
/// Inline: it runs for every replacement of an image.
inline uint64_t nameHash(std::string_view name) {
    // Word at a time: names are Swift mangled names of a few dozen bytes.
    const char* p = name.data();
    const size_t n = name.size();
    uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
        h ^= h >> 31;
    }
    // The last word overlaps the one before unless the length is a multiple of 8: no copy of a
    // variable size, which would be a call.
    uint64_t tail = 0;
    if (n >= 8) std::memcpy(&tail, p + n - 8, 8);
    else
        for (size_t k = 0; k < n; ++k) tail |= uint64_t(uint8_t(p[k])) << (8 * k);
    h = (h ^ tail) * 0x94D049BB133111EBull;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return h ? h : 1;
}

/// A replacement of an image: its name (in the image's file), offset from the image's base and `nameHash`.
struct Replacement {
    std::string_view name;
    uint64_t offset = 0, hash = 0;
};

/// One image's replacement variables: hash of the name without "TX" -> the variable's address.
class VariableTable {
public:
    explicit VariableTable(const LoadedImage& image);
    size_t size() const { return count_; }
    /// For each replacement the address of the variable of its name, or 0, into `out`.
    void findAll(const std::vector<Replacement>& replacements, std::vector<uintptr_t>& out) const;

private:
    struct Entry {
        uint64_t hash = 0;  // 0: empty
        uintptr_t address = 0;
        size_t rank = 0;  // its place in `byAddress_`
    };
    std::vector<Entry> entries_;
    std::vector<Entry> byAddress_;  // the same entries in the order the variables lie
    size_t mask_ = 0, count_ = 0;
    void add(uint64_t hash, uintptr_t address);
    Entry lookup(uint64_t hash) const;
};

class ReplacementIndex {
public:
    using Key = std::pair<std::string, uintptr_t>;  // path and load bias
    struct Tables {
        std::map<Key, std::shared_ptr<const VariableTable>> images;
        // The loader's count of unloads when they were read: after one, another library may sit
        // at an old one's place under its name, so the tables are read again.
        unsigned long long unloads = 0;
    };

    /// What the injector gets ready while the worker reads images: each new image's symbol slots,
    /// and memory for an injection of up to that many replacements.
    struct Warmup {
        void (*readSlots)(const LoadedImage& image) = nullptr;
        void (*prepare)(size_t replacements) = nullptr;
    };
    /// Starts the background worker (once); it reads every non-system image loaded now.
    static void start(Warmup warmup);
    /// Asks the worker to read images that appeared since; returns at once.
    static void refresh();
    /// The tables read so far; empty while the worker is publishing or after an image was unloaded.
    static std::shared_ptr<const Tables> tables();
    /// Whether every loaded non-system image has a table.
    static bool complete();
};

}  // namespace pevra::native
