// The engine's areas include only their own and lower areas' headers, so the picture of the layers
// stays true as code moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/Files.h"
#include "support/Text.h"
#include "TestKit.h"

namespace {

// Bottom to top; areas of one rank may include each other.
const std::map<std::string, int> ranks = {
    {"support", 0}, {"platform", 1}, {"xcode", 2},  {"simulator", 3}, {"simbridge", 3},
    {"storage", 4}, {"source", 5},   {"compile", 6}, {"link", 7},     {"livestate", 8},
    {"reload", 9},  {"rebuild", 9},  {"session", 10}, {"control", 11}, {"agents", 12},
    {"git", 13},
};

namespace fs = std::filesystem;

bool isSource(const fs::path& file) {
    auto ext = file.extension();
    return ext == ".h" || ext == ".cpp" || ext == ".c";
}

std::vector<std::string> quotedIncludes(const fs::path& file) {
    static const std::regex include(R"re(#include\s+"([^"]+)")re");
    const std::string text = pevra::Files::read(file).value_or("");
    std::vector<std::string> out;
    for (std::sregex_iterator it(text.begin(), text.end(), include), end; it != end; ++it) out.push_back((*it)[1]);
    return out;
}

/// The files of one folder (not its subfolders) that include each other through their headers, as
/// loops of components (a source and its header are one, named by their stem), each "A -> B -> A".
std::vector<std::string> includeCycles(const fs::path& folder) {
    std::map<std::string, std::set<std::string>> edges;
    for (const auto& file : fs::directory_iterator(folder))
        if (isSource(file.path())) edges[file.path().stem().string()];
    for (const auto& file : fs::directory_iterator(folder)) {
        if (!isSource(file.path())) continue;
        const std::string from = file.path().stem().string();
        for (const auto& included : quotedIncludes(file.path())) {
            const std::string to = fs::path(included).stem().string();
            if (to != from && edges.count(to)) edges[from].insert(to);
        }
    }
    std::vector<std::string> cycles, stack;
    std::map<std::string, int> mark;  // 1: on the stack, 2: done
    std::function<void(const std::string&)> visit = [&](const std::string& node) {
        mark[node] = 1;
        stack.push_back(node);
        for (const auto& next : edges[node]) {
            if (mark[next] == 1) {
                std::string loop;
                for (auto it = std::find(stack.begin(), stack.end(), next); it != stack.end(); ++it) loop += *it + " -> ";
                cycles.push_back(loop + next);
            } else if (mark[next] == 0) {
                visit(next);
            }
        }
        stack.pop_back();
        mark[node] = 2;
    };
    for (const auto& [node, _] : edges)
        if (mark[node] == 0) visit(node);
    return cycles;
}

}  // namespace

TEST(Layers, AreasIncludeOnlyTheirOwnAndLowerAreas) {
    namespace fs = std::filesystem;
    const fs::path core = fs::path(pevra::testkit::sourceDir()) / "PevraCore";
    const std::regex include(R"re(#include\s+"([A-Za-z]+)/[^"]+")re");
    std::vector<std::string> upward, unknown;
    for (const auto& folder : fs::directory_iterator(core)) {
        if (!folder.is_directory()) continue;
        const std::string area = folder.path().filename();
        auto own = ranks.find(area);
        if (own == ranks.end()) {
            unknown.push_back(area);
            continue;
        }
        for (const auto& file : fs::directory_iterator(folder.path())) {
            auto ext = file.path().extension();
            if (ext != ".h" && ext != ".cpp") continue;
            const std::string text = pevra::Files::read(file.path()).value_or("");
            for (std::sregex_iterator it(text.begin(), text.end(), include), end; it != end; ++it) {
                auto to = ranks.find((*it)[1]);
                if (to != ranks.end() && to->second > own->second)
                    upward.push_back(area + "/" + file.path().filename().string() + " includes " + (*it)[0].str());
            }
        }
    }
    EXPECT_TRUE(unknown.empty()) << "areas without a place in the layers: " << testing::PrintToString(unknown);
    EXPECT_TRUE(upward.empty()) << testing::PrintToString(upward);
}

// Hot reload and the direct rebuild see the session only through their hosts (`ReloadHost`,
// `RebuildHost`), so each can be driven without one. What they share with the session lies below
// all three (livestate/), so no header of session/ is theirs to include.
TEST(Layers, ReloadAndRebuildIncludeNotTheSessionButTheirHosts) {
    for (const char* area : {"reload", "rebuild"}) {
        const fs::path folder = fs::path(pevra::testkit::sourceDir()) / "PevraCore" / area;
        std::vector<std::string> found;
        for (const auto& file : fs::directory_iterator(folder)) {
            if (!isSource(file.path())) continue;
            for (const auto& included : quotedIncludes(file.path()))
                if (included.rfind("session/", 0) == 0)
                    found.push_back(file.path().filename().string() + " includes " + included);
        }
        EXPECT_TRUE(found.empty()) << area << ": " << testing::PrintToString(found);
    }
}

// What livestate/ declares it also defines, so the link-time dependency runs downward like the
// includes: no file of a higher area defines a function or a class member that a livestate header
// declares. A higher area may add functions of its own to a livestate namespace in its own header
// (the direct rebuild's steps do).
TEST(Layers, LivestateFunctionsAreDefinedInLivestate) {
    const fs::path core = fs::path(pevra::testkit::sourceDir()) / "PevraCore";
    // "Space::name" for every function, struct and class a livestate header declares in a namespace.
    std::set<std::string> declared;
    const std::regex opens(R"re(^namespace (\w+) \{)re");
    const std::regex member(R"re(^    (?:(?:struct|class) (\w+)\b|[A-Za-z][^/=(]*?\b(\w+)\())re");
    for (const auto& file : fs::directory_iterator(core / "livestate")) {
        if (file.path().extension() != ".h") continue;
        std::string space;
        for (const auto& line : pevra::Text::split(pevra::Files::read(file.path()).value_or(""), '\n')) {
            std::smatch m;
            if (std::regex_search(line, m, opens)) space = m[1];
            else if (pevra::Text::startsWith(line, "}  // namespace")) space.clear();
            else if (!space.empty() && std::regex_search(line, m, member))
                declared.insert(space + "::" + (m[1].matched ? m[1].str() : m[2].str()));
        }
    }
    ASSERT_TRUE(declared.count("SessionBasics::stateDirFor"));
    ASSERT_TRUE(declared.count("RebuildSupport::RebuildTimings"));
    // A definition starts its line: "Type Space::name(" or "Type Space::Class::name(" (a call is
    // indented or follows other text).
    const std::regex defines(R"re(^(?:[A-Za-z].*?\b)?(\w+)::(\w+)(?:::\w+)?\()re");
    std::vector<std::string> found;
    for (const auto& folder : fs::directory_iterator(core)) {
        if (!folder.is_directory()) continue;
        auto rank = ranks.find(folder.path().filename().string());
        if (rank == ranks.end() || rank->second <= ranks.at("livestate")) continue;
        for (const auto& file : fs::directory_iterator(folder.path())) {
            if (file.path().extension() != ".cpp") continue;
            for (const auto& line : pevra::Text::split(pevra::Files::read(file.path()).value_or(""), '\n')) {
                std::smatch m;
                if (pevra::Text::startsWith(line, "using ") || !std::regex_search(line, m, defines)) continue;
                if (declared.count(m[1].str() + "::" + m[2].str()))
                    found.push_back(folder.path().filename().string() + "/" + file.path().filename().string() + ": " + line);
            }
        }
    }
    EXPECT_TRUE(found.empty()) << testing::PrintToString(found);
}

// The desktop app's areas (PevraApp/<area>/, subfolders included), bottom to top. An area includes
// its own headers and those of lower ranks only; areas of one rank stand side by side and include
// none of each other, so no two areas can include each other. The app includes its headers by their
// path from PevraApp/ ("tasks/TaskVM.h"), so an include names its area.
const std::map<std::string, int> appRanks = {
    {"Theme", 0},  {"shell", 1},     {"project", 2},    {"mascot", 2},      {"tasks", 3},
    {"chat", 4},   {"editor", 4},    {"files", 5},      {"model", 6},       {"taskscreen", 7},
    {"simscreen", 8}, {"review", 8}, {"home", 9},       {"settings", 9},    {"onboarding", 9},
    {"window", 10},
};
// The program's own files beside the areas (main.cpp, the QML types' registration) compose them all.
const int appProgramRank = 11;

TEST(Layers, AppAreasIncludeOnlyTheirOwnAndLowerAreas) {
    const fs::path app = fs::path(pevra::testkit::sourceDir()) / "PevraApp";
    auto areaOf = [&](const fs::path& file) {
        auto relative = fs::relative(file, app);
        return relative.has_parent_path() ? relative.begin()->string() : std::string();
    };
    auto rankOf = [&](const std::string& area) {
        if (area.empty()) return appProgramRank;
        auto found = appRanks.find(area);
        return found == appRanks.end() ? -1 : found->second;
    };
    std::vector<fs::path> sources;
    std::map<std::string, std::set<std::string>> holders;  // a header's file name -> the areas holding one
    for (const auto& entry : fs::recursive_directory_iterator(app)) {
        const auto& path = entry.path();
        if (isSource(path)) sources.push_back(path);
        const std::string name = path.filename().string();
        if (path.extension() == ".h") holders[name].insert(areaOf(path));
        if (name.ends_with(".h.in")) holders[path.stem().string()].insert(areaOf(path));  // configured
    }
    std::vector<std::string> upward, ambiguous, unknown;
    for (const auto& [name, areas] : holders)
        if (areas.size() > 1) ambiguous.push_back(name + " in " + testing::PrintToString(areas));
    for (const auto& folder : fs::directory_iterator(app))
        if (folder.is_directory() && !appRanks.count(folder.path().filename().string()))
            unknown.push_back(folder.path().filename().string());
    for (const auto& file : sources) {
        const std::string from = areaOf(file);
        for (const auto& included : quotedIncludes(file)) {
            std::string to;
            if (fs::exists(app / included))
                to = areaOf(app / included);
            else if (auto held = holders.find(included); held != holders.end() && held->second.size() == 1)
                to = *held->second.begin();  // a bare name, refused below but still placed here
            else
                continue;  // the engine's, Qt's or a generated header
            if (to != from && rankOf(to) >= rankOf(from))
                upward.push_back(fs::relative(file, app).string() + " includes \"" + included + "\" of " +
                                 (to.empty() ? "the program" : to));
        }
    }
    EXPECT_TRUE(unknown.empty()) << "app areas without a place in the layers: " << testing::PrintToString(unknown);
    EXPECT_TRUE(ambiguous.empty()) << "headers of one name in several areas: " << testing::PrintToString(ambiguous);
    EXPECT_TRUE(upward.empty()) << testing::PrintToString(upward);
}

// An app source names an app header by its path from PevraApp/, its own area's too: a bare name
// would need that area's folder on the include path and hides which area it reaches. The app's
// tests and benchmarks follow the same rule.
TEST(Layers, AppIncludesAppHeadersByTheirPath) {
    const fs::path source = pevra::testkit::sourceDir();
    const fs::path app = source / "PevraApp";
    std::set<std::string> names;  // the app's header file names
    for (const auto& entry : fs::recursive_directory_iterator(app))
        if (entry.path().extension() == ".h") names.insert(entry.path().filename().string());
    std::vector<std::string> bare;
    for (const auto& top : {app, source / "tests" / "app", source / "bench"}) {
        for (const auto& entry : fs::recursive_directory_iterator(top)) {
            if (!isSource(entry.path())) continue;
            const bool inApp = top == app;
            for (const auto& included : quotedIncludes(entry.path())) {
                if (included.find('/') != std::string::npos || !names.count(included)) continue;
                // A test's or bench's own header beside it is its own business.
                if (!inApp && fs::exists(entry.path().parent_path() / included)) continue;
                if (fs::exists(app / included)) continue;  // the program's own, at the root
                bare.push_back(fs::relative(entry.path(), source).string() + " includes \"" + included + "\"");
            }
        }
    }
    EXPECT_TRUE(bare.empty()) << "bare includes of app headers: " << testing::PrintToString(bare);
}

// The arguments of every call of `function` in `text`, each up to its closing parenthesis.
std::vector<std::string> callsOf(const std::string& text, const std::string& function) {
    std::vector<std::string> calls;
    for (auto at = text.find(function + "("); at != std::string::npos; at = text.find(function + "(", at + 1)) {
        const auto open = at + function.size();
        int depth = 0;
        auto end = open;
        for (; end < text.size(); ++end) {
            if (text[end] == '(') ++depth;
            if (text[end] == ')' && --depth == 0) break;
        }
        calls.push_back(text.substr(open, end - open + 1));
    }
    return calls;
}

// C++ source without its comments, so a comment that names a call is not taken for one. String
// and character literals are kept whole (a "//" in an address is no comment), raw strings too; a
// quote after a digit separates digits.
std::string withoutComments(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if (c == '/' && next == '/') {
            while (i < text.size() && text[i] != '\n') ++i;
        } else if (c == '/' && next == '*') {
            const auto end = text.find("*/", i + 2);
            const auto stop = end == std::string::npos ? text.size() : end + 2;
            out.append(size_t(std::count(text.begin() + long(i), text.begin() + long(stop), '\n')), '\n');
            i = stop;
        } else if (c == 'R' && next == '"' && (i == 0 || !(std::isalnum((unsigned char)text[i - 1]) || text[i - 1] == '_'))) {
            const auto open = text.find('(', i + 2);
            if (open == std::string::npos) {
                out += text.substr(i);
                break;
            }
            const std::string close = ")" + text.substr(i + 2, open - i - 2) + "\"";
            const auto end = text.find(close, open);
            const auto stop = end == std::string::npos ? text.size() : end + close.size();
            out += text.substr(i, stop - i);
            i = stop;
        } else if (c == '"' || (c == '\'' && !(i > 0 && std::isdigit((unsigned char)text[i - 1])))) {
            out += c;
            for (++i; i < text.size() && text[i] != c && text[i] != '\n'; ++i) {
                out += text[i];
                if (text[i] == '\\' && i + 1 < text.size()) out += text[++i];
            }
            if (i < text.size()) out += text[i++];
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

TEST(Layers, ItsSourceScansSkipCommentsButNotStrings) {
    const struct {
        const char* source;
        const char* code;
    } cases[] = {
        {"a(); // QThreadPool here\nb();", "a(); \nb();"},
        {"a(); /* GlobalPool::async(\n x) */ b();", "a(); \n b();"},
        {"open(\"https://x\"); // gone", "open(\"https://x\"); "},
        {"s = \"/* kept */\";", "s = \"/* kept */\";"},
        {"s = \"a\\\" // kept\"; // gone", "s = \"a\\\" // kept\"; "},
        {"c = '\"'; // gone", "c = '\"'; "},
        {"r = R\"re(// \"kept\")re\"; // gone", "r = R\"re(// \"kept\")re\"; "},
        {"x = 1 / 2; /* unclosed", "x = 1 / 2; "},
        {"n = 1'000'000; // gone", "n = 1'000'000; "},
    };
    for (const auto& k : cases) EXPECT_EQ(withoutComments(k.source), k.code) << k.source;
}

// The app's sources outside its one crossing (`GuiPost`) and the design kit, which lies below the
// shell and guards its toast queue's hops itself: path relative to PevraApp, and code without its
// comments.
std::vector<std::pair<std::string, std::string>> appSourcesOutsideTheCrossing() {
    const fs::path app = fs::path(pevra::testkit::sourceDir()) / "PevraApp";
    const std::set<std::string> allowed = {"shell/GuiPost.cpp", "shell/GuiPost.h"};
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& entry : fs::recursive_directory_iterator(app)) {
        if (!isSource(entry.path())) continue;
        std::string relative = fs::relative(entry.path(), app).string();
        if (allowed.count(relative) || relative.starts_with("Theme/")) continue;
        out.emplace_back(std::move(relative), withoutComments(pevra::Files::read(entry.path()).value_or("")));
    }
    return out;
}

// One crossing to the GUI thread: work is queued onto another thread through the shell's
// `GuiPost` only, which checks that the receiver still lives.
TEST(Layers, AppQueuesOntoTheGuiThreadOnlyThroughItsCrossing) {
    std::vector<std::string> found;
    for (const auto& [relative, text] : appSourcesOutsideTheCrossing())
        for (const auto& call : callsOf(text, "invokeMethod"))
            if (call.find("QueuedConnection") != std::string::npos) found.push_back(relative);
    EXPECT_TRUE(found.empty()) << "queued invokeMethod outside GuiPost: " << testing::PrintToString(found);
}

// Work leaves the GUI thread through the crossing too (`GuiPost::run`, or `GuiPost::detach` for
// work with nothing to hand back), so its answer comes back only to a receiver that still lives
// and what it throws is caught: no view model starts Qt's pool or the engine's itself.
TEST(Layers, AppStartsWorkOffTheGuiThreadOnlyThroughItsCrossing) {
    // What a file may still use of the engine's pool, and why.
    const std::map<std::string, std::set<std::string>> allowed = {
        // Composition, not a view model: at quit it waits for the pool to drain before the
        // windows, the model and the process's exit handlers go. It starts nothing there.
        {"shell/AppMain.cpp", {"waitIdle"}},
    };
    static const std::regex pool(R"re(\bGlobalPool\b(?:\s*::\s*(\w+))?)re");
    std::vector<std::string> found;
    for (const auto& [relative, text] : appSourcesOutsideTheCrossing()) {
        for (const char* start : {"QThreadPool", "QtConcurrent"})
            if (text.find(start) != std::string::npos) found.push_back(relative + " uses " + start);
        for (std::sregex_iterator it(text.begin(), text.end(), pool), end; it != end; ++it) {
            const std::string member = (*it)[1];
            if (auto a = allowed.find(relative); a != allowed.end() && a->second.count(member)) continue;
            found.push_back(relative + " uses GlobalPool" + (member.empty() ? "" : "::" + member));
        }
    }
    EXPECT_TRUE(found.empty()) << "work started off the GUI thread outside GuiPost: " << testing::PrintToString(found);
}

// The app's QML types are declared in its views' QML modules only: a type registered by a call is
// known to every engine from the call on, whether or not it imports the module, and a program or
// test that misses the call fails only when a view loads.
TEST(Layers, AppDeclaresItsQmlTypesInItsModules) {
    const fs::path app = fs::path(pevra::testkit::sourceDir()) / "PevraApp";
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(app)) {
        if (!isSource(entry.path())) continue;
        const std::string text = pevra::Files::read(entry.path()).value_or("");
        if (text.find("qmlRegister") != std::string::npos)
            found.push_back(fs::relative(entry.path(), app).string());
    }
    EXPECT_TRUE(found.empty()) << "QML types registered by a call: " << testing::PrintToString(found);
}

// The app's libraries as its CMakeLists.txt files declare them: each one's sources and what it
// links, publicly (what its users get too) and in all.
struct AppLibrary {
    std::vector<fs::path> sources;
    std::set<std::string> publicLinks, allLinks;
};

std::map<std::string, AppLibrary> appLibraries(const fs::path& app) {
    static const std::regex added(R"re(\b(?:qt_)?add_library\(\s*(\w+)([^)]*)\))re");
    static const std::regex linked(R"re(\btarget_link_libraries\(\s*(\w+)([^)]*)\))re");
    static const std::regex word(R"re([^\s]+)re");
    std::map<std::string, AppLibrary> libraries;
    for (const auto& entry : fs::recursive_directory_iterator(app)) {
        if (entry.path().filename() != "CMakeLists.txt") continue;
        std::string text;  // without comments
        std::istringstream lines(pevra::Files::read(entry.path()).value_or(""));
        for (std::string line; std::getline(lines, line);) {
            if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
            text += line + "\n";
        }
        for (std::sregex_iterator it(text.begin(), text.end(), added), end; it != end; ++it) {
            auto& library = libraries[(*it)[1]];
            const std::string args = (*it)[2];
            for (std::sregex_iterator w(args.begin(), args.end(), word); w != std::sregex_iterator(); ++w)
                if (isSource(w->str())) library.sources.push_back(entry.path().parent_path() / w->str());
        }
        for (std::sregex_iterator it(text.begin(), text.end(), linked), end; it != end; ++it) {
            auto& library = libraries[(*it)[1]];
            const std::string args = (*it)[2];
            bool open = true;  // PUBLIC and INTERFACE reach the library's users
            for (std::sregex_iterator w(args.begin(), args.end(), word); w != std::sregex_iterator(); ++w) {
                const std::string name = w->str();
                if (name == "PUBLIC" || name == "INTERFACE" || name == "PRIVATE") {
                    open = name != "PRIVATE";
                    continue;
                }
                library.allLinks.insert(name);
                if (open) library.publicLinks.insert(name);
            }
        }
    }
    return libraries;
}

// View models run in tests with no window: their libraries build on Qt Core and Gui (and the
// kit's state, PevraKit), never on Qt Quick, which only the views' libraries link. A view-model
// library names neither Qt Quick nor the kit's QML module, reaches neither through what it links,
// and none of its sources includes a Qt Quick header.
TEST(Layers, AppViewModelsBuildWithoutQtQuick) {
    const fs::path app = fs::path(pevra::testkit::sourceDir()) / "PevraApp";
    const auto libraries = appLibraries(app);
    // The views' side: QML modules, items and image providers, the program and its start. The
    // mascot, the simulator screen (and the phone column over it) and the review's diff lines
    // still hold their drawn items beside their models.
    const std::set<std::string> viewSide = {
        "Pevra", "PevraTheme", "pevra_app_shellmain",
        "pevra_app_mascot", "pevra_app_simscreen", "pevra_app_phone", "pevra_app_review"};
    auto isViewSide = [&](const std::string& name) {
        return viewSide.count(name) || name.ends_with("views") || name.ends_with("viewsplugin");
    };
    const std::set<std::string> quick = {"Qt6::Quick", "Qt6::QuickPrivate", "PevraTheme"};
    std::map<std::string, bool> reaches;  // what reaches Qt Quick through its public links
    std::function<bool(const std::string&)> reachesQuick = [&](const std::string& name) {
        if (quick.count(name)) return true;
        auto found = libraries.find(name);
        if (found == libraries.end()) return false;
        if (auto known = reaches.find(name); known != reaches.end()) return known->second;
        reaches[name] = false;  // a loop reaches nothing new
        for (const auto& link : found->second.publicLinks)
            if (reachesQuick(link)) return reaches[name] = true;
        return false;
    };
    static const std::regex quickInclude(R"re(#include\s*<(QQuick|QtQuick)[^>]*>)re");
    std::vector<std::string> found;
    for (const auto& [name, library] : libraries) {
        if (isViewSide(name)) continue;
        for (const auto& link : library.allLinks)
            if (reachesQuick(link)) found.push_back(name + " links " + link);
        for (const auto& source : library.sources) {
            const std::string text = pevra::Files::read(source).value_or("");
            std::smatch m;
            if (std::regex_search(text, m, quickInclude))
                found.push_back(name + ": " + fs::relative(source, app).string() + " includes " + m.str());
        }
    }
    EXPECT_GT(libraries.size(), 20u);  // the reading found the app's libraries
    EXPECT_TRUE(found.empty()) << testing::PrintToString(found);
}

// The runtime library is loaded into the person's app: of the engine it shares only the link's wire.
TEST(Layers, TheRuntimeIncludesOnlyTheLinksWireOfTheEngine) {
    namespace fs = std::filesystem;
    const std::regex include(R"re(#include\s+"PevraCore/([^"]+)")re");
    std::vector<std::string> found;
    for (const auto& file : fs::recursive_directory_iterator(fs::path(pevra::testkit::sourceDir()) / "PevraRuntime")) {
        auto ext = file.path().extension();
        if (ext != ".h" && ext != ".cpp") continue;
        const std::string text = pevra::Files::read(file.path()).value_or("");
        for (std::sregex_iterator it(text.begin(), text.end(), include), end; it != end; ++it)
            if ((*it)[1] != "link/RuntimeLinkWire.h") found.push_back(file.path().filename().string() + ": " + (*it)[0].str());
    }
    EXPECT_TRUE(found.empty()) << testing::PrintToString(found);
}

// The stand-ins play the platform on Linux; the engine declares what it needs of the platform itself.
TEST(Layers, TheEngineIncludesNothingOfTheStandins) {
    const fs::path root(pevra::testkit::sourceDir());
    const fs::path core = root / "PevraCore";
    std::vector<std::string> found;
    for (const auto& file : fs::recursive_directory_iterator(core)) {
        const auto& path = file.path();
        const std::string name = path.filename().string();
        if (name == "CMakeLists.txt" || path.extension() == ".cmake") {
            if (pevra::Files::read(path).value_or("").find("standin/") != std::string::npos)
                found.push_back(fs::relative(path, root).string() + " names a stand-in folder");
            continue;
        }
        if (!isSource(path)) continue;
        for (const auto& included : quotedIncludes(path)) {
            const bool engines = fs::exists(core / included) || fs::exists(path.parent_path() / included);
            if (included.find("standin/") != std::string::npos || !engines)
                found.push_back(fs::relative(path, root).string() + " includes \"" + included + "\"");
        }
    }
    EXPECT_TRUE(found.empty()) << testing::PrintToString(found);
}

// The stand-ins are programs apart from the engine, as the real tools are: none links it or reads
// its headers, so a fault of the engine's readers shows in the tests instead of being copied into
// what answers them.
TEST(Layers, TheStandinsUseNothingOfTheEngine) {
    const fs::path root(pevra::testkit::sourceDir());
    const fs::path core = root / "PevraCore";
    std::vector<std::string> found;
    // The stand-in GitHub grew out of the test kit's fake and still reads its JSON and files with
    // the engine's helpers: it is left out until it stands apart too.
    const fs::path github = root / "standin" / "github";
    for (auto it = fs::recursive_directory_iterator(root / "standin"); it != fs::recursive_directory_iterator(); ++it) {
        const auto& path = it->path();
        if (path == github) {
            it.disable_recursion_pending();
            continue;
        }
        const std::string name = path.filename().string();
        if (name == "CMakeLists.txt" || path.extension() == ".cmake") {
            if (pevra::Files::read(path).value_or("").find("PevraCore") != std::string::npos)
                found.push_back(fs::relative(path, root).string() + " links the engine");
            continue;
        }
        if (!isSource(path)) continue;
        for (const auto& included : quotedIncludes(path))
            if (!fs::exists(path.parent_path() / included) &&
                (fs::exists(core / included) || included.find("PevraCore/") != std::string::npos))
                found.push_back(fs::relative(path, root).string() + " includes \"" + included + "\"");
    }
    EXPECT_TRUE(found.empty()) << testing::PrintToString(found);
}

TEST(Layers, TheRuntimeAndTheToolHaveNoIncludeCycles) {
    for (const char* folder : {"PevraRuntime", "PevraRuntime/native", "pevra"}) {
        auto cycles = includeCycles(fs::path(pevra::testkit::sourceDir()) / folder);
        EXPECT_TRUE(cycles.empty()) << folder << ": " << testing::PrintToString(cycles);
    }
}

// Link commands and control verbs are named through their wire's declarations, so renaming one
// cannot leave a caller comparing against the old word.
TEST(Layers, CommandsAndVerbsAreNamedThroughTheirWire) {
    const std::regex literal(R"re(\b(cmd|op)\s*[!=]=\s*"|\{\s*"(cmd|op)"\s*,\s*"[^"]*"\s*\}|\("(cmd|op)"[^;]*?\)\s*[!=]=\s*")re");
    const fs::path root(pevra::testkit::sourceDir());
    std::vector<std::string> found;
    for (const char* folder : {"PevraRuntime", "PevraCore", "pevra"}) {
        for (const auto& file : fs::recursive_directory_iterator(root / folder)) {
            const auto& path = file.path();
            const std::string name = path.filename().string();
            if (!isSource(path) || name == "RuntimeLinkWire.h" || name == "ControlWire.h") continue;
            const std::string text = pevra::Files::read(path).value_or("");
            for (std::sregex_iterator it(text.begin(), text.end(), literal), end; it != end; ++it)
                found.push_back(fs::relative(path, root).string() + ": " + it->str());
        }
    }
    EXPECT_TRUE(found.empty()) << testing::PrintToString(found);
}

// Code without comments, literals' contents and preprocessor lines, for scanning declarations.
std::string bareCode(const std::string& text) {
    const std::string code = withoutComments(text);
    std::string out;
    out.reserve(code.size());
    bool lineStart = true;
    for (size_t i = 0; i < code.size();) {
        const char c = code[i];
        if (lineStart && c == '#') {
            // A directive runs to the end of its line, or on past a trailing backslash.
            while (i < code.size() && !(code[i] == '\n' && code[i - 1] != '\\')) ++i;
            continue;
        }
        if (c == 'R' && i + 1 < code.size() && code[i + 1] == '"' && (i == 0 || !(std::isalnum((unsigned char)code[i - 1]) || code[i - 1] == '_'))) {
            const auto open = code.find('(', i + 2);
            const std::string close = ")" + code.substr(i + 2, open - i - 2) + "\"";
            const auto end = open == std::string::npos ? std::string::npos : code.find(close, open);
            out += "\"\"";
            i = end == std::string::npos ? code.size() : end + close.size();
        } else if (c == '"' || (c == '\'' && !(i > 0 && std::isalnum((unsigned char)code[i - 1])))) {
            for (++i; i < code.size() && code[i] != c && code[i] != '\n'; ++i)
                if (code[i] == '\\') ++i;
            out += "\"\"";
            ++i;
        } else {
            out += c;
            ++i;
        }
        if (c == '\n') lineStart = true;
        else if (!std::isspace((unsigned char)c)) lineStart = false;
    }
    return out;
}

// The identifier that ends `s` (after trailing spaces), or "".
std::string lastWord(std::string_view s) {
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    size_t b = s.size();
    while (b > 0 && (std::isalnum((unsigned char)s[b - 1]) || s[b - 1] == '_')) --b;
    return std::string(s.substr(b));
}

// What one declaration at the top of an anonymous namespace (or static at file scope) names: an
// alias with what it stands for ("Kind = X::Kind"), since two aliases of one type do no harm; a type,
// function or variable by its name alone. Not a macro's use (TEST(...)), a using-directive or an
// assertion.
std::optional<std::string> declaredName(std::string_view s) {
    auto starts = [&](std::string_view p) { return s.substr(0, p.size()) == p; };
    if (starts("template <") || starts("template<")) {
        int depth = 0;
        size_t i = s.find('<');
        for (; i < s.size(); ++i) {
            if (s[i] == '<') ++depth;
            if (s[i] == '>' && --depth == 0) break;
        }
        s = pevra::Text::trim(s.substr(std::min(i + 1, s.size())));
    }
    if (s.empty() || starts("using namespace ") || starts("static_assert") || starts("friend ")) return std::nullopt;
    if (starts("using ") || starts("namespace ")) {
        const auto eq = s.find('=');
        if (eq == std::string_view::npos) return std::nullopt;
        return lastWord(s.substr(0, eq)) + " = " + std::string(pevra::Text::trim(s.substr(eq + 1)));
    }
    for (bool more = true; more;) {
        more = false;
        for (std::string_view q : {"static ", "constexpr ", "inline ", "const ", "thread_local "})
            if (starts(q)) s.remove_prefix(q.size()), more = true;
        if (starts("[[")) {
            const auto close = s.find("]] ");
            if (close != std::string_view::npos) s.remove_prefix(close + 3), more = true;
        }
    }
    for (std::string_view kind : {"struct ", "class ", "union ", "enum class ", "enum "})
        if (starts(kind)) {
            std::string_view rest = s.substr(kind.size());
            return lastWord(rest.substr(0, std::min(rest.find_first_of(" :{"), rest.size())));
        }
    const auto paren = s.find('('), eq = s.find('=');
    std::string name;
    if (paren != std::string_view::npos && (eq == std::string_view::npos || paren < eq)) name = lastWord(s.substr(0, paren));
    else name = lastWord(s.substr(0, std::min({eq, s.find('{'), s.find('['), s.size()})));
    // A macro's use (TEST, TEST_F, ...) declares what it expands to, not its own name.
    const bool macro = std::all_of(name.begin(), name.end(), [](char c) { return std::isupper((unsigned char)c) || std::isdigit((unsigned char)c) || c == '_'; });
    if (name.empty() || macro || name == "operator") return std::nullopt;
    return name;
}

// The names a source keeps to itself, each with the named namespaces around it ("pevra::Case"):
// declared at the top of an anonymous namespace, or static at file scope.
std::set<std::string> fileLocalNames(const std::string& text) {
    const std::string code = bareCode(text);
    struct Scope {
        enum { anon, named, other } kind;
        std::string name;
    };
    std::vector<Scope> scopes;
    std::set<std::string> names;
    std::string statement;
    bool space = false;
    for (char c : code) {
        if (c != '{' && c != '}' && c != ';') {
            if (!scopes.empty() && scopes.back().kind == Scope::other) continue;
            if (std::isspace((unsigned char)c)) {
                space = !statement.empty();
            } else {
                if (space) statement += ' ';
                space = false;
                statement += c;
            }
            continue;
        }
        const std::string s = statement;
        statement.clear();
        space = false;
        if (c == '}') {
            if (!scopes.empty()) scopes.pop_back();
            continue;
        }
        if (c == '{' && (s == "namespace" || s == "inline namespace")) {
            scopes.push_back({Scope::anon, ""});
            continue;
        }
        if (c == '{' && (s.rfind("namespace ", 0) == 0 || s.rfind("extern \"\"", 0) == 0)) {
            scopes.push_back({Scope::named, s.rfind("namespace ", 0) == 0 ? s.substr(10) : ""});
            continue;
        }
        bool inAnon = false, inside = false;
        std::string path;
        for (const auto& k : scopes) {
            inside = inside || k.kind == Scope::other;
            inAnon = inAnon || k.kind == Scope::anon;
            if (!k.name.empty()) path += k.name + "::";
        }
        if (!inside && (inAnon || s.rfind("static ", 0) == 0))
            if (auto name = declaredName(s)) names.insert(path + *name);
        if (c == '{') scopes.push_back({Scope::other, ""});
    }
    return names;
}

TEST(Layers, ItsFileLocalScanFindsWhatASourceKeepsToItself) {
    const struct {
        const char* source;
        std::set<std::string> names;
    } cases[] = {
        {"namespace {\nstruct Case { int a; };\nstd::string git(const std::string& r) { return \"{\"; }\n}", {"Case", "git"}},
        {"namespace pevra {\nnamespace {\nconst std::string ready = \"x;\";\nusing Kind = X::Kind;\n}\n}", {"pevra::ready", "pevra::Kind = X::Kind"}},
        {"static int counter = 0;\nstatic void tick() {}\nvoid shared() {}\nusing Json = nlohmann::json;", {"counter", "tick"}},
        {"#define F(x) { x; }\nnamespace {\ntemplate <class T> bool pump(T c, double limit = 1) { return c(); }\n}", {"pump"}},
        {"namespace {\nclass A : B {\n    int member() { return 1; }\n};\nTEST(A, B) { int local = 1; }\n}", {"A"}},
        {"namespace {\n[[maybe_unused]] static constexpr int kLimit = 3;\ntemplate <typename T> struct Box;\n}", {"kLimit", "Box"}},
    };
    for (const auto& k : cases) EXPECT_EQ(fileLocalNames(k.source), k.names) << k.source;
}

// Each unity unit of the build (the engine's, the app's and the tests', several sources compiled as
// one) holds no two sources declaring one file-local name: two such types stop the build, but two
// helpers of one name would silently overload each other. A source that cannot share its unit's
// names is listed to build alone (the *_UNITY_ALONE lists).
TEST(Layers, SourcesOfOneUnitKeepTheirFileLocalNamesApart) {
    const fs::path build(pevra::testkit::binaryDir());
    static const std::regex include(R"re(#include\s+"([^"]+)")re");
    std::vector<std::string> found;
    int units = 0;
    for (auto it = fs::recursive_directory_iterator(build, fs::directory_options::skip_permission_denied);
         it != fs::recursive_directory_iterator(); ++it) {
        const auto& path = it->path();
        if (it->is_directory() && (path.filename() == "_deps" || path.filename() == "standin")) {
            it.disable_recursion_pending();
            continue;
        }
        if (path.parent_path().filename() != "Unity" || path.filename().string().rfind("unity_", 0) != 0) continue;
        ++units;
        const std::string unit = pevra::Files::read(path).value_or("");
        std::map<std::string, std::vector<std::string>> owners;
        for (std::sregex_iterator m(unit.begin(), unit.end(), include), end; m != end; ++m) {
            const std::string source = (*m)[1];
            if (source.find("/.rcc/") != std::string::npos || source.find("_autogen/") != std::string::npos) continue;
            for (const auto& name : fileLocalNames(pevra::Files::read(source).value_or("")))
                owners[name.substr(0, name.find(" = "))].push_back(fs::path(source).filename().string() + " (" + name + ")");
        }
        for (const auto& [name, where] : owners) {
            std::set<std::string> meanings;
            for (const auto& w : where) meanings.insert(w.substr(w.find(" (")));
            // The same alias in two sources names the same thing.
            if (where.size() > 1 && !(meanings.size() == 1 && where.front().find(" = ") != std::string::npos))
                found.push_back(fs::relative(path, build).string() + ": " + name + " in " + testing::PrintToString(where));
        }
    }
    if (units == 0) GTEST_SKIP() << "this build has no unity units";
    EXPECT_TRUE(found.empty()) << testing::PrintToString(found);
}
