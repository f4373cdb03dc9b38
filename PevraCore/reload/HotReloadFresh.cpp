// A SwiftUI view whose stored properties changed cannot take the new layout in its live
// instances: compile a copy of the new view under a fresh name and have everything that builds
// the view (its own body where it can, the members that mention it) build the copy instead.
#include <algorithm>
#include <set>

#include "compile/FileInjection.h"
#include "session/Session.h"
#include "source/EditPlanner.h"
#include "source/ThunkEmitter.h"
#include "support/Files.h"
#include "support/Text.h"

namespace pevra {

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

}  // namespace

std::variant<Session::FilePlans, std::string> Session::freshViewPlans(const FilePlans& plans,
                                                                     const ModuleCompileInfo& module, int64_t ids) {
    const std::string M = module.moduleName;
    // Every readable file of the module, once per canonical path, in the order listed.
    std::vector<std::string> order;
    Models models;
    std::vector<std::string> listed;
    try {
        listed = FileInjection::moduleFiles(module, thunksDir() + "/warmup");
    } catch (...) {
    }
    if (auto adopted = adoptedFiles.find(M); adopted != adoptedFiles.end())
        listed.insert(listed.end(), adopted->second.begin(), adopted->second.end());
    for (const auto& file : listed) {
        const std::string c = canon(file);
        if (models.count(c)) continue;
        auto text = readSource(file);
        if (!text) continue;
        models[c] = std::make_shared<SourceModel>(*text, c);
        order.push_back(c);
    }

    std::map<std::string, std::string> extra;
    std::map<std::string, std::set<std::string>> rerender;
    std::vector<std::string> notes;
    auto typePaths = [](const std::vector<DeclInfo>& decls, std::set<std::string>& into) {
        for (const auto& d : decls)
            if (!d.typePath.empty()) into.insert(d.typePath);
    };

    for (const auto& [path, plan] : plans) {
        const std::string c = canon(path);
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
            if (!mentioned.empty()) text += "\n\n" + emitter.members(mentioned, {});
            if (!emitter.storedMentions(view).empty()) return view + " is stored in another type, whose layout changes with it";
            extra[c] += text + "\n\n";
            typePaths(mentioned, rerender[c]);

            // The old view's own body builds the copy, unless the view is generic: its body's new
            // type is then resolved again only for a non-generic view.
            bool handsOver = false;
            if (plainView(view, {{c, found->second}})) {
                if (auto snap = snapshot(path); snap && snap->source) {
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
                std::string text2 = Text::joined(exts2, "\n\n");
                if (!mentions2.empty()) {
                    if (!text2.empty()) text2 += "\n\n";
                    text2 += e2.members(mentions2, {});
                }
                extra[c2] += text2 + "\n\n";
                typePaths(mentions2, rerender[c2]);
            }
        }
    }

    FilePlans out;
    for (auto [path, plan] : plans) {
        const std::string c = canon(path);
        if (auto e = extra.find(c); e != extra.end() && models.count(c)) {
            plan.thunkSource = plan.thunkSource.value_or(ThunkEmitter(*models[c], M).header()) + e->second;
            extra.erase(e);
        }
        if (auto r = rerender.find(c); r != rerender.end() && !r->second.empty()) {
            std::set<std::string> all(plan.replacedTypes.begin(), plan.replacedTypes.end());
            all.insert(r->second.begin(), r->second.end());
            plan.replacedTypes.assign(all.begin(), all.end());
        }
        out.push_back({path, plan});
    }
    size_t others = 0;
    for (const auto& [c2, text] : extra) {
        if (!models.count(c2)) continue;
        ++others;
        EditPlan plan;
        plan.outcome = EditPlan::Outcome::hot;
        plan.thunkSource = ThunkEmitter(*models[c2], M).header() + text;
        const auto& types = rerender[c2];
        plan.replacedTypes.assign(types.begin(), types.end());
        for (const auto& t : types) plan.replaced.push_back(t + " (uses the fresh view)");
        out.push_back({c2, plan});
    }
    send(Event::info("fresh view copies: " + Text::joined(notes, ", ") + "; " + std::to_string(others) +
                     " other file(s) re-rendered"));
    return out;
}

}  // namespace pevra
