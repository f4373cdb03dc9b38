#include <regex>

#include <algorithm>

#include "session/Session.h"
#include "source/EditPlanner.h"
#include "source/ThunkEmitter.h"
#include "support/Files.h"
#include "support/Text.h"

namespace pevra {

void Session::registerLoadOverlays(const std::vector<OverlayEntry>& overlays, const std::string& module,
                                   const std::string& dir, int64_t id) {
    if (overlays.empty()) return;
    const std::string folder = dir + "/overlay";
    try {
        Files::createDirectories(folder);
    } catch (...) {
    }
    Overlay overlay;
    overlay.name = "PevraOverlay" + std::to_string(id) + "_" + module;
    overlay.dir = folder;
    for (const auto& entry : overlays) {
        auto base = Files::lastComponent(entry.file);
        if (auto dot = base.rfind('.'); dot != std::string::npos && dot > 0) base.resize(dot);
        const std::string path = folder + "/" + base + ".overlay.swift";
        try {
            Files::writeAtomically(path, entry.source);
            overlay.sources.push_back(path);
        } catch (...) {
            // The file is still registered; the compile that needs it reports what is missing.
        }
    }
    for (const auto& entry : overlays) {
        Overlay own = overlay;
        own.api = std::set<std::string>(entry.api.begin(), entry.api.end());
        own.names = std::set<std::string>(entry.names.begin(), entry.names.end());
        own.ready = false;
        own.load = true;
        liveOverlays[module][entry.file] = own;
    }
}

bool Session::importsModule(std::string_view text, const std::string& module) {
    if (module.empty() || !Text::contains(text, module)) return false;
    static const std::regex special(R"([.^$|()\[\]{}*+?\\/-])");
    try {
        // std::regex has no (?m): anchor at the text's start or after a newline instead.
        std::regex line("(^|\\n)[ \\t]*(@[^\\n]*?[ \\t]+)?import[ \\t]+([a-z]+[ \\t]+)?" +
                        std::regex_replace(module, special, "\\$&") + "\\b");
        return std::regex_search(text.begin(), text.end(), line);
    } catch (const std::regex_error&) {
        return false;
    }
}

std::vector<std::string> Session::comeAlong(std::vector<std::string>& files,
                                            const std::vector<std::pair<std::string, std::optional<std::string>>>& candidates,
                                            const std::function<std::string(const std::string&)>& canonical) {
    std::map<std::string, const std::optional<std::string>*> textOf;
    for (const auto& [path, text] : candidates) textOf.emplace(path, &text);
    auto typeNames = [&](const std::string& path) {
        std::vector<std::string> names;
        auto found = textOf.find(path);
        if (found == textOf.end() || !*found->second) return names;
        SourceModel model(**found->second, path);
        for (const auto& d : model.decls)
            if (d.kind == DeclInfo::Kind::type && d.typePath.empty()) names.push_back(d.name);
        return names;
    };
    std::set<std::string> declared, listed;
    for (const auto& f : files) {
        for (auto& n : typeNames(f)) declared.insert(n);
        listed.insert(canonical(f));
    }
    std::vector<std::string> added;
    for (bool again = true; again;) {
        again = false;
        for (const auto& [path, text] : candidates) {
            if (listed.count(canonical(path)) || !text) continue;
            bool uses = false;
            for (const auto& name : declared)
                if (mentions(*text, name)) {
                    uses = true;
                    break;
                }
            if (!uses) continue;
            files.push_back(path);
            added.push_back(path);
            listed.insert(canonical(path));
            for (auto& n : typeNames(path)) declared.insert(n);
            again = true;
        }
    }
    return std::vector<std::string>(declared.begin(), declared.end());
}

}  // namespace pevra

namespace pevra {

std::optional<Session::OverlayEntry> Session::adoptedOverlay(const std::string& path, const std::string& module) {
    auto adopted = adoptedFiles.find(module);
    if (adopted == adoptedFiles.end() ||
        std::find(adopted->second.begin(), adopted->second.end(), path) == adopted->second.end())
        return std::nullopt;
    auto text = Files::read(path);
    if (!text || !Text::isValidUTF8(*text)) return std::nullopt;
    SourceModel model(*text, path);
    std::vector<DeclInfo> kept;
    for (const auto& d : model.decls) {
        using K = DeclInfo::Kind;
        // A file that declares types is compiled into its module, not overlaid.
        if (d.kind == K::type || d.kind == K::enumCase || d.kind == K::typealiasDecl || d.kind == K::proto)
            return std::nullopt;
        if (EditPlanner::isOverlayable(d)) kept.push_back(d);
    }
    if (kept.empty()) return std::nullopt;
    ThunkEmitter emitter(model, module);
    OverlayEntry entry;
    entry.file = path;
    entry.source = emitter.header() + emitter.members({}, kept) + emitter.rerunHelpers({}).first;
    for (const auto& d : kept) {
        entry.names.push_back(d.name);
        if (EditPlanner::isPublic(d)) entry.api.push_back(d.name);
    }
    return entry;
}

}  // namespace pevra
