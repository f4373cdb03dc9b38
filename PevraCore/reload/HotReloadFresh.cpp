// A SwiftUI view whose stored properties changed cannot take the new layout in its live
// instances: compile a copy of the new view under a fresh name and have everything that builds
// the view (its own body where it can, the members that mention it) build the copy instead.
#include <algorithm>
#include <set>

#include "compile/FileInjection.h"
#include "reload/HotReload.h"
#include "livestate/FileTable.h"
#include "livestate/SessionBasics.h"
#include "livestate/BuildSupport.h"
#include "source/EditPlanner.h"
#include "source/ThunkEmitter.h"
#include "support/Files.h"
#include "support/Text.h"

namespace pevra {

using namespace SessionTypes;

namespace {

using Models = std::map<std::string, std::shared_ptr<SourceModel>>;

/// The file-level declaration of a type named `type` in some file, when there is one.
const DeclInfo* typeDeclaration(const std::string& type, const Models& models) {
    for (const auto& [path, model] : models)
        for (const auto& d : model->decls)
            if (d.kind == DeclInfo::Kind::type && d.typePath.empty() && d.name == type) return &d;
    return nullptr;
}

/// Whether `type` is a file-level struct adopting View with no generic parameters, in some file.
bool plainView(const std::string& type, const Models& models) {
    for (const auto& [path, model] : models)
        if (EditPlanner::isSwiftUIView(type, *model)) {
            const DeclInfo* d = typeDeclaration(type, models);
            return d && d->node.genericParameterClause().empty();
        }
    return false;
}

/// Whether members of `type` run where live code resolves their opaque result types again after a
/// reload: file level, or a type of this module with no generic parameters that is not a scene.
bool plainOwner(const std::string& type, const Models& models) {
    if (type.empty()) return true;
    const DeclInfo* d = typeDeclaration(type, models);
    if (!d || !d->node.genericParameterClause().empty()) return false;
    static const std::set<std::string> scenes = {"App", "SwiftUI.App", "Scene", "SwiftUI.Scene"};
    for (const auto& t : EditPlanner::inherited(d->node))
        if (scenes.count(t)) return false;
    for (const auto& [path, model] : models)
        for (const auto& e : model->decls)
            if (e.kind == DeclInfo::Kind::ext && e.name == type)
                for (std::string_view t : e.node.inheritedTypes())
                    if (scenes.count(std::string(t))) return false;
    return true;
}

// A member that returns `some ...` and builds the view changes its opaque result type with the
// copy, and live code resolved that type once: through a conformance (a view's `Body`) or in a
// cache beside each caller. The runtime resolves both again after loading the replacement, but
// only for types without generic parameters (a generic one is resolved per generic arguments, out
// of its reach); a scene's body is never evaluated again. Elsewhere the copy would be read as the
// old view and corrupt memory.
std::optional<std::string> opaqueBuilder(const std::vector<DeclInfo>& members, const Models& models) {
    auto opaque = [](std::string_view type) {
        type = Text::trim(type);
        if (Text::startsWith(type, "->")) type = Text::trim(type.substr(2));
        return Text::startsWith(type, "some ");
    };
    for (const auto& d : members) {
        bool found = false;
        if (d.kind == DeclInfo::Kind::computed) {
            for (const SyntaxBinding& b : d.node.bindings())
                if (b.pattern.text == d.name && opaque(b.type.text)) found = true;
        } else if (opaque(d.node.returnClause().text)) {
            found = true;
        }
        if (found && d.node.genericParameterClause().empty() && plainOwner(d.typePath, models)) found = false;
        if (found) return d.typePath.empty() ? d.name : d.typePath + "." + d.name;
    }
    return std::nullopt;
}

std::string builtInto(const std::string& member) {
    return " is built by " + member + ", whose opaque result type the running app has already resolved";
}

/// Adds `types` to the plan's re-rendered types, each once, in order.
void widen(EditPlan& plan, const std::set<std::string>& types) {
    std::set<std::string> all(plan.replacedTypes.begin(), plan.replacedTypes.end());
    all.insert(types.begin(), types.end());
    plan.replacedTypes.assign(all.begin(), all.end());
}

using Plans = std::vector<std::pair<std::string, EditPlan>>;

/// The batch's plans with what the copies add to their own files (`extra`, by canonical path), then a
/// plan for each other file the copies reach: its live plan carried again where it has one.
/// `others` counts those.
Plans withCopies(const Plans& plans, const std::vector<std::string>& canonical, std::map<std::string, std::string> extra,
                 std::map<std::string, std::set<std::string>> rerender, const std::map<std::string, EditPlan>& carried,
                 const Models& models, const std::map<std::string, std::string>& pathOf, const std::string& M,
                 size_t& others) {
    Plans out;
    for (size_t i = 0; i < plans.size(); ++i) {
        auto [path, plan] = plans[i];
        const std::string& c = canonical[i];
        if (auto e = extra.find(c); e != extra.end() && models.count(c)) {
            plan.thunkSource = plan.thunkSource.value_or(ThunkEmitter(*models.at(c), M).header()) + e->second;
            extra.erase(e);
        }
        if (auto r = rerender.find(c); r != rerender.end()) widen(plan, r->second);
        out.push_back({path, plan});
    }
    for (const auto& [c2, text] : extra) {
        if (!models.count(c2)) continue;
        ++others;
        EditPlan plan;
        plan.outcome = EditPlan::Outcome::hot;
        if (auto live = carried.find(c2); live != carried.end()) plan = live->second;
        plan.thunkSource = plan.thunkSource.value_or(ThunkEmitter(*models.at(c2), M).header()) + text;
        const auto& types = rerender[c2];
        widen(plan, types);
        for (const auto& t : types) plan.replaced.push_back(t + " (uses the fresh view)");
        auto listed = pathOf.find(c2);
        out.push_back({listed == pathOf.end() ? c2 : listed->second, plan});
    }
    return out;
}

// Every readable file of the module, once per canonical path, in the order listed.
struct ModuleTexts {
    std::vector<std::string> order;
    Models models;
    std::map<std::string, std::string> pathOf;  // canonical path -> the path as the module lists it
};

ModuleTexts moduleTexts(FileTable& files, const std::string& warmup, const ModuleCompileInfo& module) {
    ModuleTexts out;
    std::vector<std::string> listed;
    try {
        listed = FileInjection::moduleFiles(module, warmup);
    } catch (const std::exception&) {
        // Without the compile job's list, only the adopted files are looked at below.
    }
    for (const auto& file : files.adoptedIn(module.moduleName)) listed.push_back(file);
    for (const auto& file : listed) {
        const std::string c = files.canon(file);
        if (out.models.count(c)) continue;
        auto text = HotReload::readSource(file);
        if (!text) continue;
        out.models[c] = std::make_shared<SourceModel>(*text, c);
        out.order.push_back(c);
        out.pathOf[c] = file;
    }
    return out;
}

}  // namespace

std::variant<HotReload::FilePlans, std::string> HotReload::freshViewPlans(const FilePlans& plans,
                                                                     const ModuleCompileInfo& module, int64_t ids) {
    const std::string M = module.moduleName;
    auto texts = moduleTexts(host_.files(), thunksDir() + "/warmup", module);
    const auto& order = texts.order;
    auto& models = texts.models;
    auto& pathOf = texts.pathOf;

    // What each file's own plan already declares. A file planned in this batch carries its plan; a
    // file an earlier reload changed live must carry its live members again (the app's code knows
    // none of the members that reload added), so it is planned once more here.
    std::map<std::string, EditPlan> own;
    for (const auto& [path, plan] : plans) own[host_.files().canon(path)] = plan;
    std::map<std::string, EditPlan> carried;
    auto ownPlan = [&](const std::string& c2) -> std::variant<const EditPlan*, std::string> {
        if (auto p = own.find(c2); p != own.end()) return &p->second;
        auto listedPath = pathOf.find(c2);
        if (listedPath == pathOf.end()) return nullptr;
        auto known = host_.files().knownFile(listedPath->second);
        if (!known || !known->reloadedText) return nullptr;
        const std::string name = Files::lastComponent(c2);
        if (known->injected) return name + " went live by whole-file injection";
        EditPlan again = planFile(*models[c2], listedPath->second, M);
        if (again.outcome == EditPlan::Outcome::nothing) return nullptr;
        if (again.outcome != EditPlan::Outcome::hot || !again.freshViews.empty())
            return name + " changed live in a way this reload cannot carry again";
        own[c2] = again;
        carried[c2] = std::move(again);
        return &own[c2];
    };
    // Members the file's own plan replaces or adds are declared there once; a second declaration
    // would not compile.
    auto notDeclaredBy = [&](const std::string& c2, std::vector<DeclInfo> members) -> std::variant<std::vector<DeclInfo>, std::string> {
        auto found = ownPlan(c2);
        if (auto* refusal = std::get_if<std::string>(&found)) return *refusal;
        const EditPlan* plan = std::get<const EditPlan*>(found);
        if (!plan) return members;
        std::set<std::string> replaced(plan->replacedKeys.begin(), plan->replacedKeys.end());
        auto snap = host_.snapshot(pathOf.count(c2) ? pathOf[c2] : c2);
        std::erase_if(members, [&](const DeclInfo& d) {
            return replaced.count(d.key) || (snap && !snap->decls.count(d.key));
        });
        return members;
    };

    std::map<std::string, std::string> extra;
    std::map<std::string, std::set<std::string>> rerender;
    std::vector<std::string> notes;
    auto typePaths = [](const std::vector<DeclInfo>& decls, std::set<std::string>& into) {
        for (const auto& d : decls)
            if (!d.typePath.empty()) into.insert(d.typePath);
    };

    for (const auto& [path, plan] : plans) {
        const std::string c = host_.files().canon(path);
        for (const auto& view : plan.freshViews) {  // a set: ascending
            auto found = models.find(c);
            if (found == models.end()) return view + ": its file could not be read";
            const SourceModel& model = *found->second;
            ThunkEmitter emitter(model, M);
            const std::string copy = view + "__pevra" + std::to_string(ids);
            auto copied = emitter.freshCopy(view, copy);
            if (!copied) return view + " is not a struct a copy can stand in for";
            notes.push_back(view + " \u2192 " + copy);
            std::string text = *copied;
            auto exts = emitter.extensions(view);
            if (!exts.empty()) text += "\n\n" + Text::joined(exts, "\n\n");
            auto mentioned = emitter.mentions(view);
            if (auto member = opaqueBuilder(mentioned, models)) return view + builtInto(*member);
            typePaths(mentioned, rerender[c]);
            auto mentionedOr = notDeclaredBy(c, std::move(mentioned));
            if (auto* refusal = std::get_if<std::string>(&mentionedOr)) return view + " is built in " + *refusal;
            mentioned = std::get<std::vector<DeclInfo>>(mentionedOr);
            if (!mentioned.empty()) text += "\n\n" + emitter.members(mentioned, {});
            if (!emitter.storedMentions(view).empty()) return view + " is stored in another type, whose layout changes with it";
            extra[c] += text + "\n\n";

            // The old view's own body builds the copy, unless the view is generic: its body's new
            // type is then resolved again only for a non-generic view.
            bool handsOver = false;
            if (plainView(view, {{c, found->second}})) {
                if (auto snap = host_.snapshot(path); snap && snap->source) {
                    SourceModel old(*snap->source, c);
                    if (auto body = emitter.delegatingBody(view, copy, old)) {
                        extra[c] += *body + "\n\n";
                        notes.push_back(view + " hands over from its own body");
                        handsOver = true;
                    }
                }
            }

            for (const auto& c2 : order) {
                if (c2 == c) continue;
                const SourceModel& other = *models[c2];
                ThunkEmitter e2(other, M);
                if (!e2.storedMentions(view).empty())
                    return view + " is stored in " + Files::lastComponent(c2) + ", whose layout changes with it";
                auto exts2 = e2.extensions(view);
                auto mentions2 = e2.mentions(view);
                bool inApp = false;
                for (const auto& m : mentions2)
                    for (const auto& d : other.decls)
                        if (d.kind == DeclInfo::Kind::type && d.name == m.typePath) {
                            auto bases = EditPlanner::inherited(d.node);
                            if (std::count(bases.begin(), bases.end(), "App") ||
                                std::count(bases.begin(), bases.end(), "SwiftUI.App"))
                                inApp = true;
                        }
                if (inApp) {
                    if (!handsOver) return view + " is the app's root view; the scene body is not re-evaluated live";
                    continue;
                }
                if (auto member = opaqueBuilder(mentions2, models)) return view + builtInto(*member);
                if (exts2.empty() && mentions2.empty()) continue;
                typePaths(mentions2, rerender[c2]);
                auto left = notDeclaredBy(c2, std::move(mentions2));
                if (auto* refusal = std::get_if<std::string>(&left)) return view + " is built in " + *refusal;
                mentions2 = std::get<std::vector<DeclInfo>>(left);
                std::string text2 = Text::joined(exts2, "\n\n");
                if (!mentions2.empty()) {
                    if (!text2.empty()) text2 += "\n\n";
                    text2 += e2.members(mentions2, {});
                }
                extra[c2] += text2 + "\n\n";
            }
        }
    }

    std::vector<std::string> canonical;
    for (const auto& [path, _] : plans) canonical.push_back(host_.files().canon(path));
    size_t others = 0;
    FilePlans out = withCopies(plans, canonical, std::move(extra), std::move(rerender), carried, models, pathOf, M, others);
    host_.send(Event::info("fresh view copies: " + Text::joined(notes, ", ") + "; " + std::to_string(others) +
                     " other file(s) re-rendered"));
    return out;
}

}  // namespace pevra
