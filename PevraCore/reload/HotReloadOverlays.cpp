/*
 * Lets later compiles see declarations that were added live, by way of small overlay modules.
 * Registration writes the overlay sources and records them as not ready; overlayArguments, for
 * other modules, and sameModuleOverlays, for the same one, select the overlays whose names a text
 * uses, and readyOverlay builds them on first need. Files registered together share one overlay
 * name and folder, and therefore become ready together. The rest prepares inputs: adoptedOverlay
 * makes an entry from an adopted file, standIns writes rewritten copies of sources, and comeAlong
 * widens a set of files to those that use its types.
 */
#include <regex>

#include <algorithm>

#include "link/RuntimeLinkWire.h"
#include "reload/HotReload.h"
#include "livestate/FileTable.h"
#include "livestate/SessionBasics.h"
#include "livestate/BuildSupport.h"
#include "source/EditPlanner.h"
#include "source/ThunkEmitter.h"
#include "source/SideStorage.h"
#include "compile/DirectJobs.h"
#include "compile/FileInjection.h"
#include "platform/Shell.h"
#include "support/Files.h"
#include "support/Text.h"

namespace pevra {

using namespace SessionTypes;

// Compiles nothing, so a reload doesn't pay for an overlay that no later compile asks for. With id
// 12 and module Feed the shared name is PevraOverlay12_Feed.
void HotReload::registerLoadOverlays(const std::vector<OverlayEntry>& overlays, const std::string& module,
                                   const std::string& dir, int64_t id) {
    if (overlays.empty()) return;
    const std::string folder = dir + "/overlay";
    try {
        Files::createDirectories(folder);
    } catch (...) {
        // Writing the overlay sources below fails as well and leaves the overlay unready.
    }
    Overlay overlay;
    overlay.name = "PevraOverlay" + std::to_string(id) + "_" + module;
    overlay.dir = folder;
    for (const auto& entry : overlays) {
        auto base = Files::lastComponent(entry.file);
        // Row.swift becomes Row.overlay.swift; a leading dot is part of the name, not the start of
        // an extension.
        if (auto dot = base.rfind('.'); dot != std::string::npos && dot > 0) base.resize(dot);
        const std::string path = folder + "/" + base + ".overlay.swift";
        try {
            Files::writeAtomically(path, entry.source);
            overlay.sources.push_back(path);
        } catch (...) {
            // The file is still registered; the compile that needs it reports what is missing.
        }
    }
    // A second pass, because each file's record must carry the complete source list of the shared
    // overlay. Only api and names are the file's own, which lets a lookup tell whose additions a
    // text uses. The load flag makes readyOverlay put the library into the app before the module
    // is offered to a compile.
    for (const auto& entry : overlays) {
        Overlay own = overlay;
        own.api = std::set<std::string>(entry.api.begin(), entry.api.end());
        own.names = std::set<std::string>(entry.names.begin(), entry.names.end());
        own.ready = false;
        own.load = true;
        host_.files().setOverlay(entry.file, module, own);
    }
}

// Accepts attributes and a declaration kind before the name: "@testable import Feed" and "import
// struct Feed.Row" both count for Feed. The closing word boundary rejects "import FeedKit", and an
// import after "//" doesn't match because only blanks or an attribute may precede it on its line.
bool ReloadSupport::importsModule(std::string_view text, const std::string& module) {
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

// Extends files in place with the candidates that mention a top-level type declared in the set,
// and returns the type names of the grown set in sorted order. A candidate without text is passed
// over, and a file in the set without one contributes no names.
std::vector<std::string> ReloadSupport::comeAlong(std::vector<std::string>& files,
                                            const std::vector<std::pair<std::string, std::optional<std::string>>>& candidates,
                                            const std::function<std::string(const std::string&)>& canonical) {
    // Points into candidates rather than copying the texts, so it is valid only while that vector
    // is unchanged.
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
    // Repeats until a pass adds nothing, since a joining file brings its own types. If files
    // declares Row, B mentions Row and declares Board, and C mentions Board but is listed before
    // B, C joins only in the second pass. It ends because each further pass needs a newly listed
    // file.
    for (bool again = true; again;) {
        again = false;
        for (const auto& [path, text] : candidates) {
            // Compared in canonical form, so another spelling of a listed file doesn't add it
            // twice.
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

// Gives nothing for a file that isn't adopted by this module, can't be read as UTF-8, or holds no
// overlayable declaration. One type, enum case, typealias or protocol rules out the whole file,
// even when its other declarations would qualify.
std::optional<HotReload::OverlayEntry> HotReload::adoptedOverlay(const std::string& path, const std::string& module) {
    if (!host_.files().isAdopted(path, module)) return std::nullopt;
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
    // All kept names serve lookups within the module; only the public ones go to api, which is
    // what other modules are matched against.
    for (const auto& d : kept) {
        entry.names.push_back(d.name);
        if (EditPlanner::isPublic(d)) entry.api.push_back(d.name);
    }
    return entry;
}

}  // namespace pevra

namespace pevra {

namespace {
int64_t msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// A reply value as text: a string as it is, anything else as it prints.
std::string printed(const JSONValue& reply, const char* key) {
    if (!reply.is_object() || !reply.contains(key)) return "?";
    const auto& value = reply[key];
    return value.is_string() ? value.get<std::string>() : value.dump();
}

// Strict on the type: a missing key, the number 1 or the string "true" all count as false.
bool isTrue(const JSONValue& reply, const char* key) {
    return reply.is_object() && reply.contains(key) && reply[key].is_boolean() && reply[key].get<bool>();
}
}  // namespace

// Maps a canonical source path to its rewritten copy. A file is left out when it has no keys,
// belongs to another module, can't be read or rewritten, or its copy can't be written, so one
// failure doesn't cost the others their copies.
std::map<std::string, std::string> HotReload::standIns(const std::map<std::string, std::set<std::string>>& keys,
                                                     const ModuleCompileInfo& module, const std::string& dir) {
    std::map<std::string, std::string> out;
    for (const auto& [path, set] : keys) {
        if (set.empty()) continue;
        auto built = builtModule(path);
        if (!built || built->first.moduleName != module.moduleName) continue;
        auto text = Files::read(path);
        if (!text || !Text::isValidUTF8(*text)) continue;
        auto rewritten = SideStorage::rewrite(*text, path, module.moduleName, set);
        if (!rewritten) continue;
        const std::string canonical = host_.files().canon(path);
        // The hash of the full path keeps files of the same name from different folders apart
        // while the copy retains its file name.
        const std::string folder = dir + "/stand-ins/" + Shell::stableHash64(canonical);
        try {
            Files::createDirectories(folder);
        } catch (...) {
            // Writing the stand-in below fails as well, and the file is left as it is.
        }
        const std::string target = folder + "/" + Files::lastComponent(path);
        try {
            Files::writeAtomically(target, *rewritten);
        } catch (...) {
            continue;
        }
        out[canonical] = target;
    }
    return out;
}

// Collects compiler flags for overlays of other modules. An overlay qualifies only if a text that
// imports its owner also contains one of its api names, and the implicit import spares the source
// from naming the overlay module.
std::vector<std::string> HotReload::overlayArguments(const std::vector<std::string>& texts, const std::string& module) {
    std::vector<std::string> args;
    std::set<std::string> answered;
    for (auto& [owner, byFile] : host_.files().overlaysByModule()) {
        if (owner == module) continue;
        std::vector<const std::string*> importers;
        for (const auto& text : texts)
            if (importsModule(text, owner)) importers.push_back(&text);
        if (importers.empty()) continue;
        // readyOverlay may set flags through these pointers, never add or remove overlays.
        for (const auto& [file, entry] : byFile) {
            // Files registered together share an overlay name, so once one has supplied the flags
            // the others would only repeat them.
            if (answered.count(entry->name)) continue;
            bool used = false;
            for (const auto& name : entry->api)
                for (const auto* text : importers)
                    if (!name.empty() && Text::contains(*text, name)) used = true;
            if (!used) continue;
            if (auto overlay = readyOverlay(owner, file, module)) {
                answered.insert(overlay->name);
                args.insert(args.end(), {"-I", overlay->dir, "-import-module", overlay->name});
            }
        }
    }
    return args;
}

// Within a module no import is needed, so the texts are searched directly, as whole words, for all
// added names, public or not. Files in except are skipped, and an overlay shared by several files
// is listed once.
std::vector<std::pair<std::string, std::string>> HotReload::sameModuleOverlays(const std::vector<std::string>& texts,
                                                                             const std::string& module,
                                                                             const std::set<std::string>& except) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [file, entry] : host_.files().overlaysIn(module)) {
        if (except.count(file)) continue;
        const auto& name = entry->name;
        if (std::any_of(out.begin(), out.end(), [&](const auto& o) { return o.first == name; })) continue;
        bool used = false;
        for (const auto& added : entry->names)
            for (const auto& text : texts)
                if (mentions(text, added)) used = true;
        if (!used) continue;
        if (auto overlay = readyOverlay(module, file, module)) out.emplace_back(overlay->name, overlay->dir);
    }
    return out;
}

// Does the work on first use and answers from the ready flag afterwards. A failure is reported as
// an event and returns nothing with the flag still unset, so a later call tries again and the
// compile at hand goes on without the overlay.
std::optional<Overlay> HotReload::readyOverlay(const std::string& owner, const std::string& file,
                                                      const std::string& importer) {
    const Overlay* entry = host_.files().overlay(file, owner);
    if (!entry) return std::nullopt;
    if (entry->ready) return *entry;
    std::optional<ModuleCompileInfo> record;
    for (auto& m : host_.modules())
        if (m.moduleName == owner) {
            record = m;
            break;
        }
    if (!record) return std::nullopt;
    const auto started = std::chrono::steady_clock::now();
    // A copy, so the build, the messages and the result all rest on one state of the entry rather
    // than on the table.
    const Overlay overlay = *entry;
    const std::string warmup = thunksDir() + "/warmup";
    DirectJobs::Rewrite rewrite;
    // The function is captured by value because rewrite outlives frozen, whose scope ends with
    // this statement.
    if (auto frozen = host_.frozenRewrite(overlay.dir))
        rewrite = [f = *frozen](std::vector<std::string> args) { return f(args); };
    try {
        // The library goes into the app before the module is emitted: code compiled against the
        // module needs those symbols in the process when it runs. A refusal by the app throws into
        // the same handler as a compile error, and the overlay stays unready.
        if (overlay.load) {
            const std::string dylib = overlay.dir + "/" + overlay.name + ".dylib";
            DirectJobs::buildLibrary(overlay.sources, *record, overlay.name, dylib, overlay.dir, warmup, {}, rewrite);
            JSONValue message = {{"cmd", linkwire::cmd::inject},
                                 {"path", dylib},
                                 {"types", JSONValue::array()},
                                 {"ownInits", ownInitClasses()},
                                 {"reruns", JSONValue::array()}};
            auto reply = host_.sendToApp(message, 15);
            if (!isTrue(reply, "ok")) throw PevraError("the app didn't load it: " + printed(reply, "error"));
        }
        DirectJobs::emitModule(overlay.sources, *record, overlay.name, overlay.dir, warmup, {}, rewrite);
    } catch (const std::exception& error) {
        // A compile error carries the compiler's diagnostics, which say more than the exception's
        // own message.
        const auto* compile = dynamic_cast<const FileInjection::CompileError*>(&error);
        const std::string why = compile ? compile->diagnostics : std::string(error.what());
        host_.send(Event::info("couldn't make what " + Files::lastComponent(file) + " added live visible to " + importer +
                         ": " + Text::prefixCharacters(why, 300)));
        return std::nullopt;
    }
    // Marks every file of the module that shares this overlay, so their later lookups don't build
    // and load it again.
    for (auto& [_, other] : host_.files().overlaysIn(owner))
        if (other->name == overlay.name) other->ready = true;
    std::set<std::string> shown(overlay.names.begin(), overlay.names.end());
    shown.insert(overlay.api.begin(), overlay.api.end());
    std::vector<std::string> first(shown.begin(), shown.end());
    if (first.size() > 4) first.resize(4);
    host_.send(Event::info(importer + " sees what " + Files::lastComponent(file) + " added live (" +
                     Text::joined(first, ", ") + ") (" + std::to_string(msSince(started)) + "ms)"));
    Overlay ready = overlay;
    ready.ready = true;
    return ready;
}

}  // namespace pevra
