/*
 * Loads Xcode projects, workspaces and schemes into plain structures and works out build settings
 * from them. Container::open goes through Project::load, which parses project.pbxproj, looks
 * objects up by id in one flat table and turns the file references of its targets into paths. That
 * table stays in the Project, because settingsOf reads configurations from it later.
 * SettingsResolver then stacks defaults, project, target and command-line settings and expands
 * references when a name is asked for. Damaged projects end in a ToolError, while many dangling
 * ids inside a readable project are passed over.
 */
#include "Project.h"
#include "Support.h"

#include <algorithm>
#include <fnmatch.h>
#include <fmt/format.h>
#include <pugixml.hpp>
#include <set>
#include <sys/utsname.h>


namespace standin {

using OldStyle::Value;

namespace {

// A setting is one string, so a list is joined with blanks and items that hold a blank are quoted:
// the two items -framework and My Kit become -framework "My Kit". Dictionaries and data give an
// empty string.
std::string valueText(const Value& v) {
    if (v.isString()) return v.text;
    if (v.isArray()) {
        std::vector<std::string> words;
        for (const auto& item : v.items) {
            std::string w = valueText(item);
            words.push_back(Text::contains(w, " ") ? "\"" + w + "\"" : w);
        }
        return Text::joined(words, " ");
    }
    return {};
}

std::string baseName(const std::string& path) {
    std::string last = Files::lastComponent(path);
    auto dot = last.rfind('.');
    return dot == std::string::npos ? last : last.substr(0, dot);
}

// Conditional keys such as "OTHER_LDFLAGS[sdk=iphonesimulator*]" apply when every condition matches.
bool conditionsMatch(const std::string& key) {
    auto open = key.find('[');
    while (open != std::string::npos) {
        auto close = key.find(']', open);
        if (close == std::string::npos) return false;
        std::string cond = key.substr(open + 1, close - open - 1);
        auto eq = cond.find('=');
        if (eq == std::string::npos) return false;
        std::string what = cond.substr(0, eq), pattern = cond.substr(eq + 1);
        // The subject is what the pattern is tried against: iphonesimulator* fits
        // iphonesimulator18.0, iphoneos* does not. An unknown condition gets an empty subject,
        // which * matches and abc does not.
        std::string subject = what == "sdk" ? "iphonesimulator18.0" : what == "arch" ? hostArch() : "";
        if (what == "config") return true;  // resolved per configuration by the caller's choice of list
        if (::fnmatch(pattern.c_str(), subject.c_str(), 0) != 0) return false;
        open = key.find('[', close);
    }
    return true;
}

// Two passes, so a matching conditional key replaces the plain one wherever each stands in the
// file. With FLAGS = a and FLAGS[sdk=iphonesimulator*] = b the result is b in either order. Among
// several matching conditional keys the last in the file wins.
void addSettings(Settings& into, const Value& dict) {
    for (const auto& [k, v] : dict.entries)
        if (k.find('[') == std::string::npos) into[k] = valueText(v);
    for (const auto& [k, v] : dict.entries)
        if (k.find('[') != std::string::npos && conditionsMatch(k)) into[k.substr(0, k.find('['))] = valueText(v);
}

// Lines are applied in file order, a later one replacing an earlier one for the same key. A file
// that can't be read gives no settings and no error.
Settings readXcconfig(const std::string& path, int depth = 0) {
    Settings out;
    auto text = Files::read(path);
    // The depth limit ends files that include each other in a circle.
    if (!text || depth > 8) return out;
    for (const auto& raw : Text::split(*text, '\n')) {
        std::string line(Text::trim(raw));
        // `//` starts a comment even in the middle of a value, so a//b is kept as a.
        if (auto c = line.find("//"); c != std::string::npos) line = std::string(Text::trim(line.substr(0, c)));
        if (line.empty()) continue;
        if (Text::startsWith(line, "#include")) {
            auto q1 = line.find('"'), q2 = line.rfind('"');
            if (q1 != std::string::npos && q2 > q1) {
                std::string inc = line.substr(q1 + 1, q2 - q1 - 1);
                // A relative include is taken from the folder of the file that names it, not from
                // the project's or the working folder.
                if (inc.empty() || inc[0] != '/') inc = Files::join(Files::deletingLastComponent(path), inc);
                // Included settings land at the place of the include: they replace lines above it,
                // and lines below replace them.
                for (auto& [k, v] : readXcconfig(inc, depth + 1)) out[k] = v;
            }
            continue;
        }
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key(Text::trim(line.substr(0, eq)));
        std::string value(Text::trim(line.substr(eq + 1)));
        if (!Text::endsWith(value, ";") || true) {
            if (Text::endsWith(value, ";")) value.pop_back();
        }
        if (key.find('[') == std::string::npos) out[key] = value;
        else if (conditionsMatch(key)) out[key.substr(0, key.find('['))] = value;
    }
    return out;
}

// Turns object ids into file paths. Objects list their children but not their parent, so the
// constructor builds the reverse map. The resolver keeps a reference to the object table and must
// not outlive it.
struct PathResolver {
    const Value& objects;
    std::string projectRoot;
    std::map<std::string, std::string> parent;

    PathResolver(const Value& objects, std::string root) : objects(objects), projectRoot(std::move(root)) {
        for (const auto& [id, obj] : objects.entries)
            if (const Value* children = obj.get("children"); children && children->isArray())
                for (const auto& c : children->items)
                    if (c.isString()) parent[c.text] = id;
    }

    // Climbs from an object through its groups to the project root and joins the path parts on the
    // way back. A.swift in a group with path Sources under /w gives /w/Sources/A.swift; a group
    // without a path adds nothing. An empty result means no usable path. The depth limit stops
    // groups that contain each other.
    std::string path(const std::string& id, int depth = 0) const {
        const Value* obj = objects.get(id);
        if (!obj || depth > 64) return {};
        std::string own = obj->stringValue("path").value_or("");
        std::string tree = obj->stringValue("sourceTree").value_or("<group>");
        std::string base;
        if (tree == "<group>") {
            auto p = parent.find(id);
            // An object that no group lists, such as the main group, is placed at the project
            // root.
            base = p == parent.end() ? projectRoot : path(p->second, depth + 1);
        } else if (tree == "SOURCE_ROOT") {
            base = projectRoot;
        } else if (tree == "<absolute>") {
            return own;
        } else {
            return {};  // products and SDK paths are not source files
        }
        // An ancestor without a usable path makes its group-relative descendants empty too, so no
        // half-built relative path gets out.
        if (base.empty()) return {};
        return own.empty() ? base : Files::join(base, own);
    }
};

// Everything inside a synchronized folder belongs to the target, minus the exceptions.
void walkSynchronized(const std::string& root, const std::string& rel, const std::set<std::string>& excluded,
                      Target& target) {
    auto entries = Files::list(Files::join(root, rel));
    if (!entries) return;
    std::sort(entries->begin(), entries->end());
    for (const auto& name : *entries) {
        if (Text::startsWith(name, ".")) continue;
        // Relative to the synchronized root, the form in which the exceptions are compared:
        // Views/A.swift, not A.swift.
        std::string relPath = rel.empty() ? name : rel + "/" + name;
        // Tested before the folder check, so an excluded folder drops out with everything in it.
        if (excluded.count(relPath)) continue;
        std::string full = Files::join(root, relPath);
        std::string ext = Files::extension(name);
        if (Files::isDirectory(full)) {
            if (ext == "xcassets" || ext == "bundle" || ext == "xcdatamodeld" || ext == "scnassets")
                target.resources.push_back(full);
            else
                walkSynchronized(root, relPath, excluded, target);
            continue;
        }
        // Swift files are sources, the named kinds are left out, and whatever remains, such as a
        // .json file, counts as a resource.
        if (ext == "swift") target.sources.push_back(full);
        else if (name == "Info.plist" || ext == "entitlements" || ext == "xcconfig" || ext == "h" || ext == "m" ||
                 ext == "c" || ext == "md")
            continue;
        else target.resources.push_back(full);
    }
}

}  // namespace

std::string hostArch() {
    struct utsname u {};
    ::uname(&u);
    std::string m = u.machine;
    // Linux says aarch64 where Apple's tools say arm64; other names pass through unchanged.
    return m == "aarch64" ? "arm64" : m;
}

std::string hostTriple() {
    struct utsname u {};
    ::uname(&u);
    // Uses the machine name as uname gives it, so an ARM host has aarch64 here while hostArch()
    // says arm64.
    return std::string(u.machine) + "-unknown-linux-gnu";
}

std::string shellEscape(const std::string& word) {
    // An empty word would vanish from a command line, so it is written as a pair of quotes.
    if (word.empty()) return "\"\"";
    std::string out;
    for (char c : word) {
        if (std::string_view(" \t\"'\\$`()&;|<>*?[]{}#!").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

// Throws ToolError when the folder, the project.pbxproj or the project object is missing, or when
// the text does not parse.
Project Project::load(const std::string& path) {
    Project p;
    p.path = path;
    p.directory = Files::deletingLastComponent(path);
    p.name = baseName(path);
    if (!Files::isDirectory(path)) throw ToolError(fmt::format("'{}' does not exist.", path), 66);
    auto text = Files::read(path + "/project.pbxproj");
    std::string damaged = fmt::format("Unable to read project '{}'.", Files::lastComponent(path));
    if (!text)
        throw ToolError(damaged, 74,
                        fmt::format("The project \u2018{}\u2019 is damaged and cannot be opened: project.pbxproj is "
                                    "missing.",
                                    p.name));
    Value root;
    try {
        root = OldStyle::parse(*text);
    } catch (const OldStyle::ParseError& e) {
        throw ToolError(damaged, 74,
                        fmt::format("The project \u2018{}\u2019 is damaged and cannot be opened. Examine the project "
                                    "file for invalid edits or unresolved source control conflicts. {}",
                                    p.name, e.what()));
    }
    const Value* objects = root.get("objects");
    auto rootId = root.stringValue("rootObject");
    const Value* projectObj = objects && rootId ? objects->get(*rootId) : nullptr;
    if (!objects || !objects->isDictionary() || !projectObj || !projectObj->isDictionary())
        throw ToolError(damaged, 74,
                        fmt::format("The project \u2018{}\u2019 is damaged and cannot be opened: it has no project "
                                    "object.",
                                    p.name));
    // The object table must be in p before the PathResolver is made, since that keeps a reference
    // to it and is used just within this function. projectObj still points into root, which lives
    // until the return.
    p.objects = *objects;
    const Value& objs = p.objects;
    std::string projectRoot = p.directory;
    // projectDirPath moves the root that relative paths start from: src for a project in /w gives
    // /w/src, while an absolute one replaces the folder.
    if (auto dirPath = projectObj->stringValue("projectDirPath"); dirPath && !dirPath->empty())
        projectRoot = (*dirPath)[0] == '/' ? *dirPath : Files::join(p.directory, *dirPath);
    PathResolver paths(objs, projectRoot);

    p.projectConfigurationList = projectObj->stringValue("buildConfigurationList").value_or("");
    if (const Value* list = objs.get(p.projectConfigurationList)) {
        if (const Value* configs = list->get("buildConfigurations"))
            for (const auto& c : configs->items)
                if (const Value* cfg = objs.get(c.text)) p.configurations.push_back(cfg->stringValue("name").value_or(""));
        p.defaultConfiguration = list->stringValue("defaultConfigurationName").value_or("Release");
    }

    if (const Value* refs = projectObj->get("packageReferences"))
        for (const auto& r : refs->items)
            if (const Value* ref = objs.get(r.text))
                p.packages.push_back(ref->stringValue("repositoryURL").value_or(ref->stringValue("relativePath").value_or(r.text)));

    const Value* targetIds = projectObj->get("targets");
    // The conditional makes a temporary copy that lives as long as the loop, so a missing list
    // means no passes. The same form is used below for files and configurations.
    for (const auto& t : targetIds ? targetIds->items : std::vector<Value>{}) {
        const Value* obj = objs.get(t.text);
        if (!obj) continue;
        Target target;
        target.id = t.text;
        target.name = obj->stringValue("name").value_or(t.text);
        target.productName = obj->stringValue("productName").value_or(target.name);
        target.productType = obj->stringValue("productType").value_or("");
        target.configurationList = obj->stringValue("buildConfigurationList").value_or("");
        if (const Value* phases = obj->get("buildPhases")) {
            for (const auto& ph : phases->items) {
                const Value* phase = objs.get(ph.text);
                if (!phase) continue;
                std::string isa = phase->stringValue("isa").value_or("");
                bool sources = isa == "PBXSourcesBuildPhase", resources = isa == "PBXResourcesBuildPhase";
                // Other phases, such as frameworks or scripts, add no files to the target here.
                if (!sources && !resources) continue;
                const Value* files = phase->get("files");
                for (const auto& f : files ? files->items : std::vector<Value>{}) {
                    const Value* buildFile = objs.get(f.text);
                    auto ref = buildFile ? buildFile->stringValue("fileRef") : std::nullopt;
                    if (!ref) continue;
                    const Value* refObj = objs.get(*ref);
                    if (!refObj) continue;
                    if (refObj->stringValue("isa") == "PBXVariantGroup") {
                        // Localized files: one copy per language folder.
                        if (const Value* children = refObj->get("children"))
                            for (const auto& c : children->items)
                                if (auto abs = paths.path(c.text); !abs.empty()) target.resources.push_back(abs);
                        continue;
                    }
                    std::string abs = paths.path(*ref);
                    if (abs.empty()) continue;
                    if (sources) {
                        if (Files::extension(abs) == "swift") target.sources.push_back(abs);
                    } else {
                        target.resources.push_back(abs);
                    }
                }
            }
        }
        if (const Value* groups = obj->get("fileSystemSynchronizedGroups")) {
            for (const auto& g : groups->items) {
                const Value* group = objs.get(g.text);
                if (!group) continue;
                // A folder can belong to several targets, and an exception set names the target it
                // applies to. Sets for other targets are ignored, so a file can be left out of one
                // target and kept in another.
                std::set<std::string> excluded;
                if (const Value* exceptions = group->get("exceptions"))
                    for (const auto& e : exceptions->items)
                        if (const Value* set = objs.get(e.text); set && set->stringValue("target") == target.id)
                            if (const Value* members = set->get("membershipExceptions"))
                                for (const auto& m : members->items) excluded.insert(m.text);
                std::string root = paths.path(g.text);
                if (!root.empty()) walkSynchronized(root, "", excluded, target);
            }
        }
        if (const Value* deps = obj->get("dependencies")) {
            for (const auto& d : deps->items) {
                const Value* dep = objs.get(d.text);
                if (!dep) continue;
                if (auto tid = dep->stringValue("target")) {
                    // The id is not looked up here, so target() may return null for it.
                    target.dependencies.push_back(*tid);
                } else if (auto proxyId = dep->stringValue("targetProxy")) {
                    // Otherwise the proxy names the target. An id that this project's table lacks
                    // gives no dependency.
                    if (const Value* proxy = objs.get(*proxyId))
                        if (auto remote = proxy->stringValue("remoteGlobalIDString");
                            remote && objs.get(*remote))
                            target.dependencies.push_back(*remote);
                }
            }
        }
        p.targets.push_back(std::move(target));
    }
    return p;
}

// Ids are tried across the whole list before names, so a name that equals another target's id
// can't hide it. The pointer refers into targets and is valid until that vector changes.
const Target* Project::target(const std::string& idOrName) const {
    for (const auto& t : targets)
        if (t.id == idOrName) return &t;
    for (const auto& t : targets)
        if (t.name == idOrName) return &t;
    return nullptr;
}

// Gives the settings of one configuration in one list, empty when either isn't found. The base
// xcconfig goes in first and buildSettings are written over it, so for a key in both the project
// file wins.
Settings Project::settingsOf(const std::string& listId, const std::string& configuration) const {
    Settings out;
    const Value* list = objects.get(listId);
    const Value* configs = list ? list->get("buildConfigurations") : nullptr;
    for (const auto& c : configs ? configs->items : std::vector<Value>{}) {
        const Value* cfg = objects.get(c.text);
        if (!cfg || cfg->stringValue("name") != configuration) continue;
        if (auto base = cfg->stringValue("baseConfigurationReference")) {
            PathResolver paths(objects, directory);
            for (auto& [k, v] : readXcconfig(paths.path(*base))) out[k] = v;
        }
        if (const Value* bs = cfg->get("buildSettings")) addSettings(out, *bs);
    }
    return out;
}

// Kept apart from the target's settings so that SettingsResolver can let a target's $(inherited)
// reach the project's value.
Settings Project::projectSettings(const std::string& configuration) const {
    return settingsOf(projectConfigurationList, configuration);
}

Settings Project::targetSettings(const Target& target, const std::string& configuration) const {
    return settingsOf(target.configurationList, configuration);
}

// A plain project becomes a container with one project; a workspace loads the projects it refers
// to. A ToolError from one project ends the whole call.
Container Container::open(const std::string& path, bool workspace) {
    Container c;
    c.workspace = workspace;
    c.path = path;
    c.name = baseName(path);
    if (!workspace) {
        c.projects.push_back(std::make_shared<Project>(Project::load(path)));
        return c;
    }
    if (!Files::isDirectory(path)) throw ToolError(fmt::format("'{}' does not exist.", path), 66);
    auto text = Files::read(path + "/contents.xcworkspacedata");
    pugi::xml_document doc;
    if (!text || !doc.load_buffer(text->data(), text->size()))
        throw ToolError(fmt::format("Unable to read workspace '{}'.", Files::lastComponent(path)), 74,
                        "The workspace's contents.xcworkspacedata is missing or not XML.");
    std::string dir = Files::deletingLastComponent(path);
    for (const auto& node : doc.select_nodes("//FileRef/@location")) {
        std::string loc = node.attribute().value();
        std::string projectPath;
        if (Text::startsWith(loc, "group:") || Text::startsWith(loc, "container:"))
            projectPath = Files::join(dir, loc.substr(loc.find(':') + 1));
        else if (Text::startsWith(loc, "absolute:"))
            projectPath = loc.substr(9);
        // An unknown location kind leaves the path empty and fails this test, as do references to
        // things other than projects.
        if (!Text::endsWith(projectPath, ".xcodeproj")) continue;
        c.projects.push_back(std::make_shared<Project>(Project::load(projectPath)));
    }
    return c;
}

std::shared_ptr<Project> Container::project(const std::string& path) const {
    for (const auto& p : projects)
        if (p->path == path || Files::lastComponent(p->path) == Files::lastComponent(path)) return p;
    return nullptr;
}

// Gathers schemes from the container first and its projects after it, in each place the shared
// folder before the users' folders. The first scheme of a name wins.
std::vector<Scheme> Container::schemes() const {
    std::vector<std::string> places = {path};
    // A plain project is its own container, so without this test its folder would be searched
    // twice.
    for (const auto& p : projects)
        if (p->path != path) places.push_back(p->path);
    std::vector<Scheme> out;
    std::set<std::string> taken;
    for (const auto& place : places) {
        std::vector<std::string> folders = {place + "/xcshareddata/xcschemes"};
        if (auto users = Files::list(place + "/xcuserdata"))
            for (const auto& u : *users) folders.push_back(place + "/xcuserdata/" + u + "/xcschemes");
        // ReferencedContainer paths start from the folder that holds the project or workspace, not
        // from inside it.
        std::string placeDir = Files::deletingLastComponent(place);
        for (const auto& folder : folders) {
            auto entries = Files::list(folder).value_or(std::vector<std::string>{});
            std::sort(entries.begin(), entries.end());
            for (const auto& e : entries) {
                if (!Text::endsWith(e, ".xcscheme")) continue;
                std::string name = e.substr(0, e.size() - 9);
                if (taken.count(name)) continue;
                auto text = Files::read(folder + "/" + e);
                pugi::xml_document doc;
                // A file that doesn't load is passed over before its name is taken, so a readable
                // scheme of that name further on can still be used.
                if (!text || !doc.load_buffer(text->data(), text->size())) continue;
                taken.insert(name);
                Scheme s;
                s.name = name;
                s.file = folder + "/" + e;
                for (const auto& entry : doc.select_nodes("//BuildAction/BuildActionEntries/BuildActionEntry")) {
                    auto node = entry.node();
                    auto ref = node.child("BuildableReference");
                    SchemeEntry se;
                    se.buildForRunning = std::string(node.attribute("buildForRunning").as_string("YES")) == "YES";
                    // pugixml answers a missing node or attribute with an empty one, so an entry
                    // without a reference ends up with empty strings rather than failing.
                    se.blueprint = ref.attribute("BlueprintIdentifier").as_string();
                    se.name = ref.attribute("BlueprintName").as_string();
                    std::string container = ref.attribute("ReferencedContainer").as_string();
                    if (Text::startsWith(container, "container:"))
                        se.container = Files::join(placeDir, container.substr(10));
                    else if (Text::startsWith(container, "absolute:"))
                        se.container = container.substr(9);
                    s.entries.push_back(se);
                }
                auto launch = doc.select_node("//LaunchAction/@buildConfiguration");
                s.launchConfiguration = launch ? launch.attribute().value() : "Debug";
                out.push_back(std::move(s));
            }
        }
    }
    if (out.empty()) {
        // Without any scheme file Xcode makes one scheme per target.
        for (const auto& project : projects) {
            for (const auto& t : project->targets) {
                // insert reports whether the name is new, so a target name shared by two projects
                // makes one scheme, for the first project.
                if (!taken.insert(t.name).second) continue;
                Scheme s;
                s.name = t.name;
                s.entries.push_back({project->path, t.id, t.name, true});
                s.launchConfiguration = "Debug";
                out.push_back(std::move(s));
            }
        }
    }
    return out;
}

std::optional<Scheme> Container::scheme(const std::string& name) const {
    for (auto& s : schemes())
        if (s.name == name) return s;
    return std::nullopt;
}

// Builds the four levels that lookup() searches: defaults, project, target and command line, from
// weakest to strongest. The product type picks the wrapper: one that contains unit-test gives
// xctest, and one that fits no case gives an empty extension, for which the defaults name the
// product lib$(PRODUCT_NAME).a.
SettingsResolver::SettingsResolver(const Project& project, const Target& target, const std::string& configuration,
                                   const Settings& commandLine, const std::string& derivedData) {
    bool framework = Text::contains(target.productType, "framework");
    bool app = target.productType == "com.apple.product-type.application";
    std::string wrapperExt = app ? "app" : framework ? "framework" : Text::contains(target.productType, "unit-test") ||
                                                                             Text::contains(target.productType, "ui-testing")
                                                                         ? "xctest"
                                                                         : "";
    // Defaults refer to each other through $(...) and are expanded at lookup, so a project that
    // changes SYMROOT moves the folders derived from it as well. With derived data in /d and
    // configuration Debug, CONFIGURATION_BUILD_DIR becomes
    // /d/Build/Products/Debug-iphonesimulator.
    Settings d = {
        {"ACTION", "build"},
        {"PROJECT_NAME", project.name},
        {"PROJECT", project.name},
        {"PROJECT_DIR", project.directory},
        {"SRCROOT", project.directory},
        {"SOURCE_ROOT", project.directory},
        {"PROJECT_FILE_PATH", project.path},
        {"TARGET_NAME", target.name},
        {"TARGETNAME", target.name},
        {"CONFIGURATION", configuration},
        {"SDKROOT", "iphoneos"},
        {"PLATFORM_NAME", "iphonesimulator"},
        {"EFFECTIVE_PLATFORM_NAME", "-iphonesimulator"},
        {"SDK_NAME", "iphonesimulator18.0"},
        {"SDK_VERSION", "18.0"},
        {"PLATFORM_DISPLAY_NAME", "iOS Simulator"},
        {"SUPPORTED_PLATFORMS", "iphoneos iphonesimulator"},
        {"ARCHS", hostArch()},
        {"NATIVE_ARCH", hostArch()},
        {"CURRENT_ARCH", hostArch()},
        {"arch", hostArch()},
        {"CURRENT_VARIANT", "normal"},
        {"LLVM_TARGET_TRIPLE", hostTriple()},
        {"SWIFT_PLATFORM_TARGET_PREFIX", "ios"},
        {"LLVM_TARGET_TRIPLE_SUFFIX", "-simulator"},
        {"IPHONEOS_DEPLOYMENT_TARGET", "18.0"},
        {"TARGETED_DEVICE_FAMILY", "1"},
        {"DERIVED_DATA_DIR", derivedData},
        {"SYMROOT", derivedData + "/Build/Products"},
        {"BUILD_DIR", "$(SYMROOT)"},
        {"BUILD_ROOT", "$(SYMROOT)"},
        {"OBJROOT", derivedData + "/Build/Intermediates.noindex"},
        {"PROJECT_TEMP_DIR", "$(OBJROOT)/$(PROJECT_NAME).build"},
        {"CONFIGURATION_BUILD_DIR", "$(BUILD_DIR)/$(CONFIGURATION)$(EFFECTIVE_PLATFORM_NAME)"},
        {"BUILT_PRODUCTS_DIR", "$(CONFIGURATION_BUILD_DIR)"},
        {"TARGET_BUILD_DIR", "$(CONFIGURATION_BUILD_DIR)"},
        {"CONFIGURATION_TEMP_DIR", "$(PROJECT_TEMP_DIR)/$(CONFIGURATION)$(EFFECTIVE_PLATFORM_NAME)"},
        {"TARGET_TEMP_DIR", "$(CONFIGURATION_TEMP_DIR)/$(TARGET_NAME).build"},
        {"OBJECT_FILE_DIR", "$(TARGET_TEMP_DIR)/Objects"},
        {"OBJECT_FILE_DIR_normal", "$(TARGET_TEMP_DIR)/Objects-normal"},
        {"DERIVED_FILE_DIR", "$(TARGET_TEMP_DIR)/DerivedSources"},
        {"MODULE_CACHE_DIR", derivedData + "/ModuleCache.noindex"},
        {"PRODUCT_NAME", target.productName},
        {"PRODUCT_MODULE_NAME", "$(PRODUCT_NAME:c99extidentifier)"},
        {"PRODUCT_TYPE", target.productType},
        {"WRAPPER_EXTENSION", wrapperExt},
        {"WRAPPER_SUFFIX", wrapperExt.empty() ? "" : "." + wrapperExt},
        {"WRAPPER_NAME", wrapperExt.empty() ? "" : "$(PRODUCT_NAME)$(WRAPPER_SUFFIX)"},
        {"FULL_PRODUCT_NAME", wrapperExt.empty() ? "lib$(PRODUCT_NAME).a" : "$(WRAPPER_NAME)"},
        {"EXECUTABLE_NAME", wrapperExt.empty() ? "lib$(PRODUCT_NAME).a" : "$(PRODUCT_NAME)"},
        {"EXECUTABLE_FOLDER_PATH", "$(WRAPPER_NAME)"},
        {"CONTENTS_FOLDER_PATH", "$(WRAPPER_NAME)"},
        {"EXECUTABLE_PATH", wrapperExt.empty() ? "$(EXECUTABLE_NAME)" : "$(WRAPPER_NAME)/$(EXECUTABLE_NAME)"},
        {"UNLOCALIZED_RESOURCES_FOLDER_PATH", "$(WRAPPER_NAME)"},
        {"INFOPLIST_PATH", "$(WRAPPER_NAME)/Info.plist"},
        {"MACH_O_TYPE", app ? "mh_execute" : framework ? "mh_dylib" : "staticlib"},
        {"PRODUCT_BUNDLE_PACKAGE_TYPE", app ? "APPL" : framework ? "FMWK" : "BNDL"},
        {"SWIFT_OPTIMIZATION_LEVEL", "-Onone"},
        {"SWIFT_COMPILATION_MODE", "singlefile"},
        {"GENERATE_INFOPLIST_FILE", "NO"},
        {"DEVELOPER_DIR", ""},
        {"DEBUG_INFORMATION_FORMAT", "dwarf"},
        {"MARKETING_VERSION", ""},
        {"CURRENT_PROJECT_VERSION", ""},
        {"DEVELOPMENT_LANGUAGE", "en"},
    };
    if (const char* dev = std::getenv("DEVELOPER_DIR")) d["DEVELOPER_DIR"] = dev;
    // The live tests start from a fresh home hundreds of times: one cache of the SDK's compiled C
    // modules serves them all, as one home's builds share theirs. Build settings still win.
    if (const char* cache = std::getenv("PEVRA_STANDIN_MODULE_CACHE"); cache && *cache) d["MODULE_CACHE_DIR"] = cache;
    // The index is the rank, so the order of these four pushes decides which setting wins.
    levels_.push_back(std::move(d));
    levels_.push_back(project.projectSettings(configuration));
    levels_.push_back(project.targetSettings(target, configuration));
    levels_.push_back(commandLine);
    // The platform list follows the SDK the target names, as the real tool works it out.
    std::string sdk = get("SDKROOT");
    // Works on the resolved SDKROOT, so the four levels must be in place before. With no setting
    // for it the default iphoneos leads to the first case.
    std::string platforms = Text::startsWith(sdk, "iphone")   ? "iphoneos iphonesimulator"
                            : Text::startsWith(sdk, "watch")  ? "watchos watchsimulator"
                            : Text::startsWith(sdk, "appletv") ? "appletvos appletvsimulator"
                            : Text::startsWith(sdk, "xr")      ? "xros xrsimulator"
                            : Text::startsWith(sdk, "macos")   ? "macosx"
                                                               : "iphoneos iphonesimulator";
    // Written into the defaults, level 0, so a project's own SUPPORTED_PLATFORMS still wins. d was
    // moved from and can't be used for this.
    levels_[0]["SUPPORTED_PLATFORMS"] = platforms;
}

// Searches from the strongest level down. An unset name gives an empty string, the same as one set
// to nothing.
std::string SettingsResolver::get(const std::string& name) const {
    return lookup(name, int(levels_.size()) - 1, 0);
}

bool SettingsResolver::yes(const std::string& name) const {
    std::string v = Text::lowercased(get(name));
    return v == "yes" || v == "true" || v == "1";
}

// Collects the names from the levels first and then resolves each through get(), so the values are
// the same as single lookups give.
Settings SettingsResolver::all() const {
    Settings out;
    for (const auto& level : levels_)
        for (const auto& [k, v] : level) out[k];
    for (auto& [k, v] : out) v = get(k);
    return out;
}

// Finds the nearest level at or under `below` that has the name and expands the raw value there.
// expand() calls back with level - 1 for $(inherited); from the defaults that is -1, the loop
// doesn't run and the result is empty.
std::string SettingsResolver::lookup(const std::string& name, int below, int depth) const {
    // Ends references that lead back to themselves, such as A = $(A), which would otherwise
    // recurse without end.
    if (depth > 40) return {};
    for (int l = below; l >= 0; --l) {
        auto it = levels_[size_t(l)].find(name);
        // An empty value counts as found, so a stronger level can blank out a weaker one.
        if (it != levels_[size_t(l)].end()) return expand(it->second, name, l, depth + 1);
    }
    return {};
}

// Replaces $(NAME) and ${NAME} in one pass. With OTHER_LDFLAGS = -la in the project and
// $(inherited) -lb in the target, the target's level 2 asks lookup() from level 1, gets -la, and
// the result is -la -lb.
std::string SettingsResolver::expand(const std::string& value, const std::string& name, int level, int depth) const {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        // A $ without a bracket after it is ordinary text, so $HOME stays as it is.
        if (c != '$' || i + 1 >= value.size() || (value[i + 1] != '(' && value[i + 1] != '{')) {
            out += c;
            continue;
        }
        char close = value[i + 1] == '(' ? ')' : '}';
        auto end = value.find(close, i + 2);
        // An unclosed reference is copied as it stands, up to the end.
        if (end == std::string::npos) {
            out += value.substr(i);
            break;
        }
        std::string ref = value.substr(i + 2, end - i - 2);
        std::string modifier;
        if (auto colon = ref.find(':'); colon != std::string::npos) {
            modifier = ref.substr(colon + 1);
            ref = ref.substr(0, colon);
        }
        // inherited continues one level lower with the same name, while other names start again
        // from the top, so a default that mentions PRODUCT_NAME sees a command-line value.
        std::string v = ref == "inherited" ? lookup(name, level - 1, depth) : lookup(ref, int(levels_.size()) - 1, depth);
        // Makes a C identifier: My App becomes My_App and 3D becomes _3D. The cast matters, as
        // isalnum and isdigit are undefined for negative char values.
        if (modifier == "c99extidentifier" || modifier == "identifier") {
            for (auto& ch : v)
                if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '_') ch = '_';
            if (!v.empty() && std::isdigit(static_cast<unsigned char>(v[0]))) v = "_" + v;
        } else if (modifier == "rfc1034identifier") {
            // Dots and hyphens stay, as a bundle identifier may hold them: My_App becomes My-App.
            for (auto& ch : v)
                if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '-' && ch != '.') ch = '-';
        } else if (modifier == "lower") {
            v = Text::lowercased(v);
        } else if (modifier == "upper") {
            v = Text::uppercased(v);
        } else if (modifier == "base") {
            v = baseName(v);
        } else if (modifier == "file") {
            v = Files::lastComponent(v);
        } else if (modifier == "dir") {
            v = Files::deletingLastComponent(v);
        }
        out += v;
        // Lands on the closing bracket, and the loop's ++i steps past it. The inserted text is not
        // scanned again, since lookup() has already expanded it.
        i = end;
    }
    // "$(inherited)" of nothing leaves a stray blank at the front.
    return std::string(Text::trim(out, " "));
}

}  // namespace standin
