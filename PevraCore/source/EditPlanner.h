#pragma once
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "source/EditPlan.h"
#include "source/FileSnapshot.h"
#include "source/SourceModel.h"

/// Decides how one saved Swift file's edit reaches the running app: nothing, hot (dynamic
/// replacement through a generated thunk), inject (whole-file injection) or rebuild, with the
/// reasons a person reads. Compares the file's new model with its build-time snapshot and takes
/// into account what earlier reloads of the session already did to the app. Pure: no state, no
/// errors.
namespace pevra {

/// What earlier reloads of the session did to one file in the running app: the planner's read-only
/// view of the session's record of the file.
struct LiveFile {
    std::set<std::string> replaced;  // keys whose code runs from a reload
    std::set<std::string> removed;   // keys a reload took out of the app
    std::set<std::string> sideKeys;  // stored properties kept beside their instances
    std::map<std::string, std::string> sideHashes;
    bool operator==(const LiveFile&) const = default;
};

struct EditPlanner {
    /// The UIKit classes whose subclasses cannot take a new layout in place.
    static const std::set<std::string>& uiKitBases();

    /// `snapshot` may be null (a file without one). The live sets say what earlier reloads of this
    /// session did; `keepBeside` keeps new stored properties and plain new methods of UIKit classes
    /// beside their instances instead of forcing fresh instances.
    static EditPlan plan(const SourceModel& model, const FileSnapshot* snapshot, const std::string& moduleName,
                         const std::set<std::string>& liveReplaced = {}, const std::set<std::string>& liveRemoved = {},
                         const std::set<std::string>& uiTypes = {}, const std::set<std::string>& sideLive = {},
                         const std::map<std::string, std::string>& sideLiveHashes = {}, bool keepBeside = false);
    /// The same with the file's live facts taken from the session's record.
    static EditPlan plan(const SourceModel& model, const FileSnapshot* snapshot, const std::string& moduleName,
                         const LiveFile& live, const std::set<std::string>& uiTypes, bool keepBeside);

    // Questions about the file's declarations, answered from this file alone.

    /// The inherited-type texts of a class of this file, by full name; empty otherwise.
    static std::vector<std::string> superclasses(std::string_view name, const SourceModel& model);
    /// Whether the type descends from UIKit, through this file's classes, the UIKit bases and the
    /// caller's set of UIKit-descended names. Follows at most eight names.
    static bool uiKit(std::string_view name, int depth, const SourceModel& model, const std::set<std::string>& uiTypes);
    static bool isClassMember(const DeclInfo& decl, const SourceModel& model);
    static bool isOpenClassMember(const DeclInfo& decl, const SourceModel& model);
    static bool isPublic(const DeclInfo& decl);
    static bool isPrivate(const DeclInfo& decl);
    static bool isSwiftUIView(std::string_view name, const SourceModel& model);
    static std::vector<std::string> inherited(const SyntaxNode& node);
    static std::optional<std::string> headerWithoutInheritance(const SyntaxNode& node);
    /// The type differs from the build only by conformances appended to its inheritance list.
    static bool onlyInheritanceChanged(const DeclInfo& decl, const FileSnapshot* snapshot);
    /// The same against the declaration as it was built (a plan parses the snapshot's text once).
    static bool onlyInheritanceChanged(const DeclInfo& decl, const DeclInfo& before);
    /// The non-private members that reach `decl` through private ones.
    static std::vector<DeclInfo> reachingMembers(const DeclInfo& decl, const SourceModel& model);
    /// The type that owned a removed member, from the name part of its key.
    static std::optional<std::string> removedOwner(std::string_view name, const SourceModel& model);
    /// " in Type", or "" at file level.
    static std::string loc(const DeclInfo& decl);
    /// Whether a new declaration of this kind can live in an overlay library.
    static bool isOverlayable(const DeclInfo& decl);
};

}  // namespace pevra
