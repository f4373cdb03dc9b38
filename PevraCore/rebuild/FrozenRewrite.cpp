// Hot reloads compile against the running app: their compiler lines are pointed at the frozen
// copies of the module interfaces, which compile-ahead never overwrites.
#include "platform/Paths.h"
#include "livestate/RebuildSupport.h"
#include "rebuild/RebuildSteps.h"
#include "support/Files.h"
#include "support/Json.h"
#include "platform/Shell.h"

#include <algorithm>

namespace pevra {

// Points one compile at the frozen copy by changing only its arguments. The returned function owns
// its copies of the frozen record and the folder, so it can outlive this call. It puts the copy
// ahead of the recorded products folder in the search order and swaps the explicit module map for
// a rewritten one that frozenModuleMap saves as JSON. When the map can't be rewritten, its
// recorded argument passes through unchanged.
RebuildSupport::ArgsRewrite RebuildSupport::frozenRewriter(SessionTypes::Frozen frozen, std::string dir) {
    return [frozen = std::move(frozen), dir = std::move(dir)](const std::vector<std::string>& a) {
        auto isProducts = [&](const std::string& p) {
            auto& ps = frozen.products;
            if (std::find(ps.begin(), ps.end(), p) != ps.end()) return true;
            return std::find(ps.begin(), ps.end(), Paths::canonical(p)) != ps.end();
        };
        std::vector<std::string> out;
        out.reserve(a.size() + 2);
        bool inserted = false;
        size_t i = 0;
        while (i < a.size()) {
            bool hasNext = i + 1 < a.size();
            // Only the first products folder gets the copy in front, and the folder itself stays:
            // "-I P" becomes "-I C -I P", so a module the copy lacks is still found. The index
            // doesn't move here; the push at the end of the loop emits the recorded flag.
            if (a[i] == "-I" && hasNext && !inserted && isProducts(a[i + 1])) {
                out.push_back("-I");
                out.push_back(frozen.copy);
                inserted = true;
            }
            if (a[i] == "-explicit-swift-module-map-file" && hasNext) {
                if (auto map = frozenModuleMap(a[i + 1], frozen.products, frozen.copy, dir)) {
                    out.push_back(a[i]);
                    out.push_back(*map);
                    i += 2;
                    continue;
                }
            }
            out.push_back(a[i]);
            ++i;
        }
        return out;
    };
}

// Nothing as the answer means the caller keeps the recorded map. A path "P/K.swiftmodule" under
// products folder "P" becomes copy + "/K.swiftmodule".
std::optional<std::string> RebuildSupport::frozenModuleMap(const std::string& path, const std::vector<std::string>& products,
                                                    const std::string& copy, const std::string& dir) {
    auto text = Files::read(path);
    if (!text) return std::nullopt;
    auto json = Json::parse(*text);
    if (!json || !json->is_array()) return std::nullopt;
    for (auto& entry : *json)
        if (!entry.is_object()) return std::nullopt;

    bool changed = false;
    for (auto& entry : *json) {
        for (const char* key : {"modulePath", "docPath", "sourceInfoPath"}) {
            auto it = entry.find(key);
            if (it == entry.end() || !it->is_string()) continue;
            const std::string p = it->get<std::string>();
            for (const auto& folder : products) {
                if (p.rfind(folder + "/", 0) != 0) continue;
                std::string candidate = copy + p.substr(folder.size());
                // An entry without a frozen file keeps its recorded path, so one map can mix both
                // folders.
                if (Files::exists(candidate)) {
                    *it = candidate;
                    changed = true;
                }
                break;  // only the first products folder that holds the path counts
            }
        }
    }
    if (!changed) return std::nullopt;

    std::string out;
    try {
        out = json->dump();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    try {
        Files::createDirectories(dir);
    } catch (const std::exception&) {
        // The write below fails as well and answers nothing.
    }
    // Hashing the recorded map's path gives each map its own file, and the same map reuses its
    // file on the next call.
    std::string dest = dir + "/frozen-map-" + Shell::stableHash64(path) + ".json";
    try {
        Files::writeAtomically(dest, out);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return dest;
}

}  // namespace pevra
