#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "livestate/SessionTypes.h"
#include "source/EditPlan.h"
#include "source/SourceModel.h"
#include "support/Json.h"
#include "xcode/ModuleCompileInfo.h"

namespace pevra {

/// The value types and pure helpers of hot reload: module inference, overlays, the lists of a
/// whole-file injection, the phases a reload's detail names.
struct ReloadSupport {
    using Date = SessionTypes::Date;

    struct Inferred {
        ModuleCompileInfo module;
        int sameFolder = 0;
        int shared = 0;
    };

    /// "the <name> extension" and the like when the module is built into a bundle inside the app.
    static std::optional<std::string> outsideApp(const ModuleCompileInfo& module, const std::optional<std::string>& app);
    /// Why a hot plan must become a whole-file injection, given the keys already live from one.
    static std::optional<std::string> reinjection(const EditPlan& plan, const SourceModel& model,
                                                  const std::set<std::string>& rebound);
    /// Whether the text names `name` as a whole word.
    static bool mentions(std::string_view text, const std::string& name);

    /// Whether `isUI` holds for a name over a table of inheritance.
    static bool isUIType(const std::string& name, const std::map<std::string, std::vector<std::string>>& bases,
                         int depth = 0);
    /// Modules with new public interface first, then by name (a stable order).
    static bool reloadsBefore(const std::string& a, bool aHasAPI, const std::string& b, bool bHasAPI);

    struct NameInFile {
        std::string name;
        std::string where;  // a file, or a module
        bool operator==(const NameInFile&) const = default;
    };

    /// An overlay source to register for a file: the names it adds and the public ones among them.
    struct OverlayEntry {
        std::string file;
        std::string source;
        std::vector<std::string> names;
        std::vector<std::string> api;
    };

    /// Whether a line of the text imports the module (attributes and a declaration kind allowed).
    static bool importsModule(std::string_view text, const std::string& module);
    /// Adds to `files` every candidate that uses a type the files declare, until none is added;
    /// answers the declared type names. Candidates carry their text (none when unreadable).
    static std::vector<std::string> comeAlong(
        std::vector<std::string>& files, const std::vector<std::pair<std::string, std::optional<std::string>>>& candidates,
        const std::function<std::string(const std::string&)>& canonical);

    /// "fresh A, B instances can't be shown here: <why>" over layout entries "Module.Type".
    static std::string freshInstancesReason(const std::vector<std::string>& layout, const std::string& why);
    /// The runtime's reason when a `refreshable` reply says no; nothing when it says yes or is unclear.
    static std::optional<std::string> notRefreshable(const JSONValue& reply);

    /// The working lists of one whole-file injection.
    struct InjectLists {
        std::vector<std::string> files;
        std::vector<std::string> types;
        std::vector<std::string> contexts;
        std::vector<std::string> layout;
    };
    /// What the layout step decided.
    struct LayoutDecision {
        std::optional<std::vector<std::pair<std::string, EditPlan>>> replans;  // inject these instead
        bool deferred = false;
    };

    using FilePlans = std::vector<std::pair<std::string, EditPlan>>;

    /// A file's text when it reads as UTF-8; nothing otherwise.
    static std::optional<std::string> readSource(const std::string& path);
    /// The source with "@testable import <module>" lines right after its first line.
    static std::string withOverlayImports(const std::string& source, const std::vector<std::string>& modules);
    /// The first diagnostics line naming an error, cut to 300 characters; empty when none does.
    static std::string firstErrorLine(std::string_view diagnostics);
    /// The phases of one hot reload that its detail may name.
    struct HotTimes {
        std::optional<int64_t> linkMs;      // direct builds only
        std::optional<int64_t> templateMs;  // direct builds only
        int64_t replyMs = 0;
        int64_t loadMs = 0;
        int64_t rerenderMs = 0;
        std::optional<int64_t> relinkMs;    // after a relink and a second load
    };
    /// The notes of the slow phases, in their fixed order.
    static std::vector<std::string> hotNotes(const HotTimes& times);
    /// "plan …ms, compile …ms, load …ms, render …ms[, notes]; <runtime detail>".
    static std::string hotDetail(int64_t planMs, int64_t compileMs, const JSONValue& reply,
                                 const std::vector<std::string>& notes);
    /// The added names a hot plan's overlay must carry: its overlay and side-stored names it added.
    static std::set<std::string> liveOverlayNames(const EditPlan& plan);

    /// Which saved paths a hold keeps: sources, asset and model catalogs, the project file and
    /// files whose change needs a rebuild.
    static bool holdKeeps(const std::string& path);
};

}  // namespace pevra
