/*
 * Reads the linker options recorded in Mach-O objects and compares them with a baseline kept per
 * objects folder in one process-wide map. covered() finds the folder, takes its baseline from the
 * map or has refreshBaseline build one, then tests each object's options against it. A baseline
 * stays as recorded until refreshBaseline runs again. No folder, an unreadable object or an empty
 * baseline gives false.
 */
#include "compile/Autolink.h"

#include "support/Files.h"
#include "support/Text.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <mutex>

namespace pevra::Autolink {
namespace {

constexpr uint32_t machMagic64 = 0xFEEDFACF;
constexpr uint32_t linkerOptionCommand = 45;

uint32_t le32(const unsigned char* p) {
    // Assembled byte by byte, so neither the host's byte order nor alignment matters: CF FA ED FE
    // gives 0xFEEDFACF.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

struct Baselines {
    std::mutex lock;
    std::map<std::string, std::set<std::string>> byFolder;
};

Baselines& baselines() {
    static Baselines b;
    return b;
}

}  // namespace

std::optional<std::set<std::string>> options(const std::string& objectPath) {
    std::ifstream in(objectPath, std::ios::binary);
    if (!in) return std::nullopt;
    unsigned char header[32];
    in.read(reinterpret_cast<char*>(header), sizeof header);
    if (in.gcount() != 32 || le32(header) != machMagic64) return std::nullopt;
    const uint32_t count = le32(header + 16);
    const uint32_t size = le32(header + 20);
    if (size == 0) return std::nullopt;
    std::vector<unsigned char> commands(size);
    in.read(reinterpret_cast<char*>(commands.data()), size);
    if (static_cast<uint64_t>(in.gcount()) != size) return std::nullopt;

    std::set<std::string> found;
    size_t at = 0;
    for (uint32_t n = 0; n < count; ++n) {
        // The checks here keep `at` from passing `size`, so this subtraction cannot wrap.
        if (size - at < 8) break;
        const unsigned char* cmd = commands.data() + at;
        const uint32_t type = le32(cmd), cmdSize = le32(cmd + 4);
        // A size below 8 could stall the walk, and one beyond the remaining bytes would read
        // outside the buffer. Options found before such a command are still returned.
        if (cmdSize < 8 || cmdSize > size - at) break;
        if (type == linkerOptionCommand && cmdSize >= 12) {
            const uint32_t strings = le32(cmd + 8);
            std::vector<std::string> parts;
            // The strings follow three 4-byte words: type, size and string count. "-framework" and
            // "UIKit" become the single entry "-framework UIKit".
            size_t pos = 12;
            for (uint32_t s = 0; s < strings && pos < cmdSize; ++s) {
                const unsigned char* start = cmd + pos;
                const unsigned char* end = std::find(start, cmd + cmdSize, 0);
                if (end == cmd + cmdSize) break;  // no terminator before the command ends
                parts.push_back(Text::repairUTF8(std::string_view(reinterpret_cast<const char*>(start), end - start)));
                pos += (end - start) + 1;
            }
            found.insert(Text::joined(parts, " "));
        }
        at += cmdSize;
    }
    return found;
}

std::optional<std::string> objectsDir(const ModuleCompileInfo& m) {
    const auto& args = m.driverArgs;
    for (const auto& a : args)
        if (Text::endsWith(a, ".SwiftFileList"))
            return Files::deletingLastComponent(Text::startsWith(a, "@") ? a.substr(1) : a);
    auto it = std::find(args.begin(), args.end(), "-output-file-map");
    if (it != args.end() && it + 1 != args.end()) return Files::deletingLastComponent(*(it + 1));
    return std::nullopt;
}

void refreshBaseline(const ModuleCompileInfo& m) {
    auto folder = objectsDir(m);
    if (!folder) return;
    std::set<std::string> all;
    for (const auto& name : Files::list(*folder).value_or(std::vector<std::string>{})) {
        if (!Text::endsWith(name, ".o")) continue;
        // An object that gives no options result is skipped here, whereas covered() answers false
        // for one.
        if (auto found = options(*folder + "/" + name)) all.insert(found->begin(), found->end());
    }
    auto& b = baselines();
    std::lock_guard lock(b.lock);
    // Replaces the folder's whole set, so options of objects since removed do not linger.
    b.byFolder[*folder] = std::move(all);
}

bool covered(const std::vector<std::string>& objects, const ModuleCompileInfo& m) {
    auto folder = objectsDir(m);
    if (!folder) return false;
    auto lookup = [&]() -> std::optional<std::set<std::string>> {
        auto& b = baselines();
        std::lock_guard lock(b.lock);
        auto it = b.byFolder.find(*folder);
        if (it == b.byFolder.end()) return std::nullopt;
        return it->second;
    };
    auto baseline = lookup();
    if (!baseline) {
        refreshBaseline(m);
        baseline = lookup();
    }
    // An empty baseline vouches for nothing, so the answer is false even when the objects ask for
    // no options.
    if (!baseline || baseline->empty()) return false;
    for (const auto& object : objects) {
        auto found = options(object);
        if (!found) return false;
        for (const auto& option : *found)
            if (!Text::startsWith(option, "-lswift") && !baseline->count(option)) return false;
    }
    return true;
}

}  // namespace pevra::Autolink
