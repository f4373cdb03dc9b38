/*
 * Compiles the changed files whole into one dylib, has the running app load it, and records what
 * came of it. The steps share one Injection and run in a fixed order: gather lists, settle layout
 * changes, prepare substituted texts, compile, load, judge the reply, then note the new live
 * state. A step that returns false has already dealt with the record, either by failing it or by
 * handing it to rebuildOrDefer, so the caller just returns. The file table learns about the
 * injection only after the app has accepted an image and is still running. The InjectVerdicts
 * functions look at nothing but the reply and the plan facts passed to them.
 */
#include <algorithm>

#include <fmt/format.h>

#include "compile/DirectJobs.h"
#include "compile/FileInjection.h"
#include "reload/InjectVerdicts.h"
#include "link/RuntimeLinkWire.h"
#include "reload/HotReload.h"
#include "livestate/FileTable.h"
#include "livestate/SessionBasics.h"
#include "livestate/BuildSupport.h"
#include "livestate/RebuildSupport.h"
#include "support/Files.h"
#include "platform/Shell.h"
#include "support/Text.h"

namespace pevra {

using namespace SessionTypes;

namespace {
using Plans = std::vector<std::pair<std::string, EditPlan>>;

// The type check comes before get<bool>, which throws on a value that is not a boolean. A reply
// with "ok": 1 or "ok": "true" therefore counts as a failure.
bool okReply(const JSONValue& reply) {
    return reply.is_object() && reply.contains("ok") && reply["ok"].is_boolean() && reply["ok"].get<bool>();
}

// The reply's error as text: a string as it is, any other value as it prints; "?" when absent.
std::string errorText(const JSONValue& reply) {
    if (!reply.is_object() || !reply.contains("error")) return "?";
    const auto& e = reply["error"];
    // dump() on a string would put quotes around it and escape its contents, so strings are taken
    // out directly.
    return e.is_string() ? e.get<std::string>() : e.dump();
}

// A number as the reply holds it; 0 when absent or not a number.
std::string numberText(const JSONValue& reply, const char* key) {
    if (!reply.is_object() || !reply.contains(key) || !reply[key].is_number()) return "0";
    return reply[key].dump();
}

// A dot counts only after the last slash: "/a.b/lib.dylib" gives "/a.b/lib", while "/a.b/lib"
// comes back whole.
std::string withoutExtension(const std::string& path) {
    auto slash = path.rfind('/');
    auto dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
    return path.substr(0, dot);
}

// Empty pieces are passed over, so "Config.flag" and "Config.flag." both give "flag". An empty
// name gives an empty string.
std::string lastPiece(const std::string& name) {
    std::string last;
    for (auto& piece : Text::split(name, '.'))
        if (!piece.empty()) last = piece;
    return last;
}

std::vector<std::string> fileNames(const std::vector<std::string>& files) {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(Files::lastComponent(f));
    return out;
}

// The property names of side-storage keys: the third non-empty "|" piece.
std::vector<std::string> sideStoredNames(const std::map<std::string, std::set<std::string>>& keys) {
    std::vector<std::string> names;
    for (const auto& [_, set] : keys)
        for (const auto& key : set) {
            // Empty pieces are dropped before counting, so "a||b|c" and "a|b|c" both give "c". A
            // key with fewer than three pieces adds no name.
            std::vector<std::string> pieces;
            for (auto& p : Text::split(key, '|'))
                if (!p.empty()) pieces.push_back(p);
            if (pieces.size() >= 3) names.push_back(pieces[2]);
        }
    return names;
}

// Whether a file's record of launch-read values (name to declaration hash) holds the value the
// plan gives `name`.
bool holdsPlannedValue(const std::map<std::string, std::string>& values, const EditPlan& plan, const std::string& name) {
    // A matching name is not enough: the hashes must agree too, so a value edited again after it
    // was recorded counts as not held. A name absent from either map is not held.
    auto had = values.find(name);
    auto hash = plan.launchValueHashes.find(name);
    return had != values.end() && hash != plan.launchValueHashes.end() && had->second == hash->second;
}

// Whether the change has values read at launch and an early image of each, at the last launch,
// reached no code of the app: a relaunch would bring none of them.
bool missedEarly(const Plans& plans, const FileTable& files) {
    // Stays false when no plan has launch values, so a batch without them is not reported as
    // having missed.
    bool any = false;
    for (const auto& [path, plan] : plans) {
        if (plan.launchValues.empty()) continue;
        const FileState* known = files.knownFile(path);
        // A file with no record gives no evidence of a miss, and a single value without evidence
        // settles the answer for the whole batch.
        if (!known) return false;
        for (const auto& name : plan.launchValues) {
            if (!holdsPlannedValue(known->earlyMissed, plan, name)) return false;
            any = true;
        }
    }
    return any;
}
}  // namespace

/// The working state of one whole-file injection.
struct HotReload::Injection {
    // Holds references, not copies: the plans, module and record must outlive the injection.
    Injection(const Plans& p, const ModuleCompileInfo& m, ReloadRecord& r) : plans(p), module(m), record(r) {}
    const Plans& plans;
    const ModuleCompileInfo& module;
    ReloadRecord& record;
    std::string M;
    std::string folder;
    std::string warmup;
    int64_t planMs = 0;
    InjectLists lists;
    // The paths that have a plan in this batch. lists.files begins with these and may go on to
    // other files of the module.
    std::vector<std::string> planned;
    JSONValue reruns = JSONValue::array();
    // Keyed by the path as the plans and file records give it, while substitutions is keyed by
    // canonical path. Going from one to the other needs canon().
    std::map<std::string, std::set<std::string>> side;
    std::map<std::string, std::string> substitutions;
    // The substituted texts that hold side storage, given to the compile request. A text that only
    // gained re-run code is left out.
    std::set<std::string> blamed;
    std::optional<FileInjection::Result> built;
    JSONValue reply;
    // The image sent last, which is the built dylib or one of its relinked forms. It is read only
    // once the app has answered ok.
    std::string loaded;
    std::vector<std::string> hidden;

    void fail(const std::string& detail) {
        record.outcome = ReloadRecord::Outcome::failed;
        record.detail = detail;
    }
};

// The function-level try also covers building the Injection. In the handler the locals are gone,
// so it writes to the record parameter directly.
void HotReload::injectReload(const Plans& plans, const ModuleCompileInfo& module, ReloadRecord& record) try {
    Injection in(plans, module, record);
    in.M = module.moduleName;
    // The start is a wall clock time, which can be set back meanwhile; the floor of 0 keeps a
    // negative duration out of the report.
    in.planMs = std::max<int64_t>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now() - record.date).count());
    in.folder = thunksDir() + "/" + std::to_string(record.id);
    in.warmup = thunksDir() + "/warmup";
    gatherInjectLists(in);
    // Settled before any text is prepared or compiled, because this step can swap the plans for
    // others or end the reload here. New plans start over with a fresh Injection but the same
    // record, hence the same folder.
    if (!in.lists.layout.empty()) {
        auto decision = layoutStep(plans, module, record, in.lists);
        if (decision.replans) return injectReload(*decision.replans, module, record);
        if (decision.deferred) return;
    }
    prepareSubstitutions(in);
    if (!compileInjection(in)) return;
    if (!loadInjection(in)) return;
    const bool anyLayoutTypes =
        std::any_of(plans.begin(), plans.end(), [](const auto& p) { return !p.second.layoutTypes.empty(); });
    // An ok reply says only that the image loaded. This asks whether anything in it took effect,
    // since reporting a hot reload that changed nothing would mislead.
    if (auto swappable = InjectVerdicts::nothingSwapped(in.reply, in.lists.contexts, in.lists.layout.empty(), anyLayoutTypes)) {
        host_.send(Event::warning("the injected " + Text::joined(fileNames(in.lists.files), ", ") + " had nothing under " +
                            Text::joined(*swappable, ", ") + " for the app to swap in; rebuilding instead"));
        rebuildOrDefer(record, "a live reload would have changed nothing in the running app", in.lists.files,
                       in.lists.files);
        return;
    }
    std::vector<std::string> launchNames;
    for (const auto& [_, plan] : plans)
        for (const auto& n : plan.launchValues) launchNames.push_back(lastPiece(n));
    // Two separate signs: the first comes from the reply to this load, the second from what the
    // early images did at the last launch. Either one is enough to give up on a relaunch.
    if (InjectVerdicts::launchValuesUnreached(in.reply, !launchNames.empty()) || missedEarly(plans, host_.files())) {
        // A relaunch would load this same image early and reach nothing again.
        const std::string names = Text::joined(launchNames, ", ");
        host_.send(Event::warning("the injected " + Text::joined(fileNames(in.lists.files), ", ") +
                            " reached no code that reads " + names + "; rebuilding instead"));
        rebuildOrDefer(record, "the injected code reached no code that reads " + names, in.lists.files, in.lists.files);
        return;
    }
    // Must come before the bookkeeping, or the file table would list code as live in a process
    // that has ended.
    if (auto gone = quitAfterLoading()) return in.fail(*gone);
    // The order matters: keepLaunchImages copies the injectedKeys extended here and appends to the
    // detail text assigned here.
    noteInjected(in);
    keepLaunchImages(in);
} catch (const std::exception& error) {
    // Nothing leaves the work queue: an unforeseen failure ends this reload only.
    record.outcome = ReloadRecord::Outcome::failed;
    record.detail = failureDetail(error);
}

void HotReload::gatherInjectLists(Injection& in) {
    auto& lists = in.lists;
    for (const auto& [path, plan] : in.plans) {
        in.planned.push_back(path);
        lists.types.insert(lists.types.end(), plan.replacedTypes.begin(), plan.replacedTypes.end());
        lists.types.insert(lists.types.end(), plan.layoutTypes.begin(), plan.layoutTypes.end());
        lists.contexts.insert(lists.contexts.end(), plan.injectContexts.begin(), plan.injectContexts.end());
        // Layout names carry the module while lists.types holds them bare: type "Row" in module
        // "Shop" is "Row" there and "Shop.Row" here.
        for (const auto& t : plan.layoutTypes) lists.layout.push_back(in.M + "." + t);
        in.record.replaced.insert(in.record.replaced.end(), plan.replaced.begin(), plan.replaced.end());
        in.record.added.insert(in.record.added.end(), plan.added.begin(), plan.added.end());
    }
    lists.files = in.planned;
    auto addFile = [&](const std::string& path) {
        // Paths are compared as plain strings, and a file no longer on disk is left out. The
        // planned files were put in beforehand without this check.
        if (std::find(lists.files.begin(), lists.files.end(), path) == lists.files.end() && Files::exists(path))
            lists.files.push_back(path);
    };
    for (const auto& path : host_.files().adoptedIn(in.M)) addFile(path);
    for (const auto& [path, _] : host_.files().liveAddedIn(in.M)) addFile(path);
}

void HotReload::prepareSubstitutions(Injection& in) {
    // Starts from the side storage already live in the app, then lets this batch's plans override
    // it file by file. A planned file with no side storage loses its entry, and a file without a
    // plan keeps what it had.
    for (const auto& [path, file] : host_.files().records())
        if (!file.live.sideKeys.empty()) in.side[path] = file.live.sideKeys;
    for (const auto& [path, plan] : in.plans) {
        for (const auto& r : plan.reruns) in.reruns.push_back(r.toJSON());
        if (plan.sideStored.empty())
            in.side.erase(path);
        else
            in.side[path] = std::set<std::string>(plan.sideStored.begin(), plan.sideStored.end());
    }
    in.substitutions = standIns(in.side, in.module, in.folder);
    for (const auto& [_, path] : in.substitutions) in.blamed.insert(path);

    for (const auto& [path, plan] : in.plans) {
        if (!plan.rerunSource) continue;
        const std::string canonical = host_.files().canon(path);
        auto current = in.substitutions.find(canonical);
        auto text = Files::read(current == in.substitutions.end() ? path : current->second);
        if (!text || !Text::isValidUTF8(*text)) continue;
        // The hash of the canonical path keeps apart two files that share a name in different
        // folders, while the copy itself keeps the original file name.
        const std::string dir = in.folder + "/stand-ins/" + Shell::stableHash64(canonical) + "-rerun";
        const std::string target = dir + "/" + Files::lastComponent(path);
        try {
            Files::createDirectories(dir);
            Files::writeAtomically(target, *text + "\n\n// Added by Pevra: re-runs the edited methods on live instances.\n" +
                                               *plan.rerunSource);
            in.substitutions[canonical] = target;
        } catch (const std::exception&) {
            // Without its re-run source the file is injected as saved: the edit shows at the next render.
        }
    }
    // A second pass is needed because the loop above may have pointed a side-stored file at its
    // re-run copy, and blamed would then know only the path it replaced.
    for (const auto& [path, _] : in.side)
        if (auto found = in.substitutions.find(host_.files().canon(path)); found != in.substitutions.end()) in.blamed.insert(found->second);
}

// Compiles at most twice. Only a cache setup error earns a repair and a second try; any other
// error goes straight to injectionCompileFailed. CompileError has to be caught ahead of
// std::exception, its base, or its diagnostics would never be examined.
bool HotReload::compileInjection(Injection& in) {
    const std::string& M = in.M;
    std::vector<std::string> texts;
    for (const auto& path : in.lists.files)
        if (auto text = Files::read(path); text && Text::isValidUTF8(*text)) texts.push_back(*text);
    const auto extraArgs = overlayArguments(texts, M);
    // Made anew for each attempt, so the second one asks for the frozen rewrite again after the
    // repair.
    auto request = [&] {
        FileInjection::CompileRequest r;
        r.files = in.lists.files;
        r.adopted = host_.files().adoptedIn(M);
        r.substitutions = in.substitutions;
        r.blamed = in.blamed;
        r.extraArgs = extraArgs;
        // The lambda owns a copy of the function, because the optional it came from ends with this
        // statement while the request lives on.
        if (auto frozen = host_.frozenRewrite(in.folder)) r.rewrite = [f = *frozen](std::vector<std::string> a) { return f(a); };
        return r;
    };
    auto compile = [&] { in.built = FileInjection::compile(request(), in.module, in.folder, static_cast<int>(in.record.id)); };
    try {
        compile();
        return true;
    } catch (const FileInjection::CompileError& error) {
        if (!SessionBasics::isCacheSetupError(error.diagnostics)) return injectionCompileFailed(in, error);
        repairCompileCache(in, error.diagnostics);
    } catch (const std::exception& error) {
        return injectionCompileFailed(in, error);
    }
    try {
        compile();
        return true;
    } catch (const FileInjection::CompileError& again) {
        // The same kind of error after a repair means the repair did not help. Handing over to a
        // rebuild here keeps this from looping.
        if (SessionBasics::isCacheSetupError(again.diagnostics)) {
            rebuildOrDefer(in.record, "the compilation cache no longer has the modules a live compile of " + M + " needs",
                           in.lists.files, in.planned);
            return false;
        }
        return injectionCompileFailed(in, again);
    } catch (const std::exception& again) {
        return injectionCompileFailed(in, again);
    }
}

// Picks one of two remedies from the diagnostics: build the module files that are missing, or
// forget the kept compile jobs so that they are planned again. It reports no result, as the
// caller's second compile shows whether it worked.
void HotReload::repairCompileCache(Injection& in, const std::string& diagnostics) {
    const std::string& M = in.M;
    std::string first;
    // Used only in the message below; the choice of remedy looks at the whole diagnostics.
    for (auto& line : Text::split(diagnostics, '\n'))
        if (!line.empty() && Text::contains(line, "error")) {
            first = line;
            break;
        }
    const bool includeTree = Text::contains(diagnostics, "CAS missing expected include-tree");
    if (includeTree || SessionBasics::isMissingModuleFile(diagnostics)) {
        const auto started = std::chrono::steady_clock::now();
        try {
            int n = FileInjection::buildMissingModules(in.module, includeTree);
            double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            host_.send(Event::info(fmt::format("built the {} module file{} live compiles of {} need (a build from the "
                                         "compilation cache names them differently) in {:.1f}s",
                                         n, n == 1 ? "" : "s", M, seconds)));
            in.record.reasons.push_back(fmt::format("built {} module files once", n));
        } catch (const std::exception& e) {
            // A failed module build is only a warning, and the second compile still runs and
            // decides the outcome.
            host_.send(Event::warning("couldn't build the module files " + M + "'s live compiles need: " + e.what()));
        }
    } else {
        FileInjection::forget(in.module, host_.stateDir());
        host_.send(Event::info("the compilation cache no longer has what " + M + "'s kept compile jobs name (" +
                         Text::prefixCharacters(first, 240) + "); planning them again"));
    }
}

// Returns false on every path, so that compileInjection can return its result directly.
bool HotReload::injectionCompileFailed(Injection& in, const std::exception& error) {
    // Other exceptions, such as a failed file operation, carry no diagnostics to sort and simply
    // fail the reload.
    const auto* compile = dynamic_cast<const FileInjection::CompileError*>(&error);
    if (!compile) {
        in.fail(failureDetail(error));
        return false;
    }
    if (!compile->inStandIn && !RebuildSupport::errorsMention(compile->diagnostics, sideStoredNames(in.side))) {
        if (auto elsewhere = liveAddedElsewhere(compile->diagnostics, in.M)) {
            rebuildOrDefer(in.record, "uses " + elsewhere->name + ", which " + elsewhere->where + " added live",
                           in.lists.files, in.planned);
            return false;
        }
        in.fail("compile error");
        host_.keepDiagnostics(compile->diagnostics, in.record);
        return false;
    }
    std::string first;
    for (auto& line : Text::split(compile->diagnostics, '\n'))
        if (!line.empty()) {
            first = line;
            break;
        }
    host_.send(Event::info("the live stand-in for a new stored property doesn't compile here: " + first));
    rebuildOrDefer(in.record, "a new stored property can't be kept beside its instances here", in.lists.files, in.planned);
    return false;
}

// Tries up to three images: as built, relinked with libraries, and relinked with the missing
// symbols hidden. Each later one is tried only if the reply before it reported a missing symbol
// and there are object files to link again. An exception while sending or relinking fails the
// reload, whereas a refusal from the app leads to a rebuild.
bool HotReload::loadInjection(Injection& in) {
    const auto& built = *in.built;
    // Kept for the later attempts, which change the path and, in the last one, add the hidden
    // names; the rest is sent again as it is.
    JSONValue message = {{"cmd", linkwire::cmd::injectFile},
                         {"path", built.dylib},
                         {"types", in.lists.types},
                         {"contexts", in.lists.contexts},
                         {"layoutTypes", in.lists.layout},
                         {"ownInits", ownInitClasses()},
                         {"reruns", in.reruns}};
    try {
        in.reply = sendInject(message, host_.limits().injectFileSend, host_.limits().injectFileSend);
    } catch (const std::exception& error) {
        in.fail(failureDetail(error));
        return false;
    }
    in.loaded = built.dylib;
    const std::string stem = withoutExtension(built.dylib);
    if (!okReply(in.reply) && !built.objects.empty() && RuntimeLink::missingSymbol(in.reply)) {
        // Each relink gets its own file next to the first: "x.dylib" leads to "x-linked.dylib" and
        // then "x-hidden.dylib".
        const std::string linked = stem + "-linked.dylib";
        try {
            DirectJobs::relinkWithLibraries(built.objects, in.module, linked, in.warmup, true);
            message["path"] = linked;
            in.reply = host_.sendToApp(message, host_.limits().injectFileSend);
            in.loaded = linked;
        } catch (const std::exception& error) {
            in.fail(failureDetail(error));
            return false;
        }
    }
    if (!okReply(in.reply) && !built.objects.empty() && RuntimeLink::missingSymbol(in.reply)) {
        std::vector<std::string> missing;
        try {
            // The objects give all the undefined names, and the app answers which of them it
            // cannot find. Only those are hidden in the next link.
            JSONValue names = DirectJobs::undefinedSymbols(built.objects);
            auto answer = host_.sendToApp({{"cmd", linkwire::cmd::unresolved}, {"names", names}}, host_.limits().injectFileSend);
            if (answer.is_object() && answer.contains("missing") && answer["missing"].is_array())
                for (const auto& n : answer["missing"])
                    if (n.is_string()) missing.push_back(n.get<std::string>());
        } catch (const std::exception&) {
            // No names to hide: the reply below reports the missing symbol as it is.
        }
        if (!missing.empty()) {
            const std::string hiddenLib = stem + "-hidden.dylib";
            try {
                DirectJobs::relinkWithHidden(built.objects, in.module, hiddenLib, missing, in.warmup);
                message["path"] = hiddenLib;
                message["hidden"] = missing;
                in.reply = host_.sendToApp(message, host_.limits().injectFileSend);
            } catch (const std::exception& error) {
                in.fail(failureDetail(error));
                return false;
            }
            if (okReply(in.reply)) {
                // Set only on success, so in.hidden stays empty unless the accepted image really
                // depends on these names. A launch image kept later takes the list along.
                in.loaded = hiddenLib;
                in.hidden = missing;
                host_.send(Event::info(fmt::format("{} symbol{} the app doesn't export came from its symbol tables",
                                             missing.size(), missing.size() == 1 ? "" : "s")));
            }
        }
    }
    // The one check for all the attempts: in.reply holds the answer to the last image sent.
    if (!okReply(in.reply)) {
        const std::string error = errorText(in.reply);
        host_.send(Event::warning("injection failed (" + error + ")"));
        rebuildOrDefer(in.record, "injection failed: " + error, in.lists.files, in.lists.files);
        return false;
    }
    return true;
}

void HotReload::noteInjected(Injection& in) {
    for (const auto& [path, plan] : in.plans) {
        auto& file = host_.files().fileState(path);
        // A layout change starts the file's live sets over, while an ordinary edit adds to them:
        // after one reload with key a and another with key b, replaced holds both.
        if (!plan.layoutTypes.empty()) {
            file.live.replaced = std::set<std::string>(plan.injectKeys.begin(), plan.injectKeys.end());
            file.live.removed = std::set<std::string>(plan.removedKeys.begin(), plan.removedKeys.end());
        } else {
            file.live.replaced.insert(plan.injectKeys.begin(), plan.injectKeys.end());
        }
        // Runs after the sets are filled, so a restored key is gone even if this or an earlier
        // reload put it in.
        for (const auto& k : plan.restoredKeys) file.live.replaced.erase(k);
        file.injected = true;
        if (!plan.layoutTypes.empty()) {
            file.injectedKeys = std::set<std::string>{"*"};
        } else {
            // An unset optional differs from an empty set: once injected, a file has a set even
            // when its plan lists no keys.
            if (!file.injectedKeys) file.injectedKeys.emplace();
            file.injectedKeys->insert(plan.injectKeys.begin(), plan.injectKeys.end());
        }
        noteAdded(path, plan, in.M);
    }

    // A planned file without an overlay of its own brings its adopted one along, if it has one, so
    // that the single registration below covers both.
    std::vector<OverlayEntry> overlays;
    for (const auto& [path, plan] : in.plans) {
        if (plan.overlaySource)
            overlays.push_back({path, *plan.overlaySource, plan.overlayNames, plan.newPublicAPI});
        else if (auto adopted = adoptedOverlay(path, in.M))
            overlays.push_back(std::move(*adopted));
    }
    registerLoadOverlays(overlays, in.M, in.folder, in.record.id);

    std::string detail;
    // The type is checked first because get<std::string>() throws on anything else. Without a
    // text, the detail simply ends after the timings.
    if (in.reply.contains("detail") && in.reply["detail"].is_string()) detail = in.reply["detail"].get<std::string>();
    in.record.outcome = ReloadRecord::Outcome::hot;
    in.record.detail = fmt::format("injected {}: plan {}ms, compile {}ms, link {}ms, load {}ms, render {}ms; {}",
                                   Text::joined(fileNames(in.lists.files), ", "), in.planMs, in.built->compileMs,
                                   in.built->linkMs, numberText(in.reply, "loadMs"), numberText(in.reply, "rerenderMs"),
                                   detail);
}

// Saves the loaded image for the next launch, file by file, when the change has launch values, and
// tells the user which values wait for a relaunch.
void HotReload::keepLaunchImages(Injection& in) {
    const auto& plans = in.plans;
    const bool anyLaunchValues =
        std::any_of(plans.begin(), plans.end(), [](const auto& p) { return !p.second.launchValues.empty(); });
    const bool onlyPlanned = std::all_of(in.lists.files.begin(), in.lists.files.end(), [&](const std::string& f) {
        return std::find(in.planned.begin(), in.planned.end(), f) != in.planned.end();
    });
    // An image is kept only if it was compiled from the planned files as saved. A layout change, a
    // substituted text or an extra file in the compile rules it out, and then nothing is said
    // about launch values either.
    if (!(anyLaunchValues && in.lists.layout.empty() && in.substitutions.empty() && onlyPlanned)) return;
    std::vector<std::string> names;
    for (const auto& [path, plan] : plans) {
        if (plan.launchValues.empty()) continue;
        // A value the app already started with (its early image had it) waits for no relaunch.
        const FileState* known = host_.files().knownFile(path);
        std::vector<std::string> changed;
        for (const auto& name : plan.launchValues)
            if (!known || !holdsPlannedValue(known->startedWith, plan, name)) changed.push_back(name);
        // Comes before the build product check, so a value in such a file is still named in the
        // record's detail, though the file gets no launch image.
        names.insert(names.end(), changed.begin(), changed.end());
        // Build products are rewritten by the next build; their images would only go stale.
        if (Text::contains(path, "/DerivedData/") || Text::contains(path, "/Intermediates.noindex/")) continue;
        LaunchImage image;
        image.dylib = in.loaded;
        image.contexts = in.lists.contexts;
        image.hidden = in.hidden;
        // Takes all of the plan's launch values, not just the changed ones, since the file was
        // compiled whole and the image contains them all.
        image.names = plan.launchValues;
        image.values = plan.launchValueHashes;
        auto text = Files::read(path);
        image.textHash = text ? BuildSupport::textHash(*text) : 0;
        // Already includes this reload's keys, because noteInjected ran first.
        if (known && known->injectedKeys) image.keys = *known->injectedKeys;
        image.id = in.record.id;
        host_.files().setLaunchImage(path, image);
        host_.files().noteChangedSinceLaunch(changed);
    }
    if (!names.empty()) in.record.detail += "; " + InjectVerdicts::launchValueSentence(names);
    // Goes by the table and not by the names gathered above, so the event is sent even when this
    // reload changed no value but the table still lists some.
    if (const auto& changed = host_.files().changedSinceLaunch(); !changed.empty())
        host_.send(Event::relaunchApplies(std::vector<std::string>(changed.begin(), changed.end())));
}

// Returns the contexts that should have been swapped when the reply shows that none were, and
// nothing when there is no such proof. Any layout change, or a reply that is not ok, ends the
// check at once.
std::optional<std::vector<std::string>> InjectVerdicts::nothingSwapped(const JSONValue& reply,
                                                                       const std::vector<std::string>& contexts,
                                                                       bool layoutListEmpty, bool anyLayoutTypes) {
    if (!layoutListEmpty || anyLayoutTypes || !okReply(reply)) return std::nullopt;
    std::vector<std::string> swappable;
    // Preview contexts do not count as something the app should swap in, so a change that touches
    // only previews is not held against the reload.
    for (const auto& c : contexts)
        if (!Text::endsWith(c, ".$preview")) swappable.push_back(c);
    // The two fields are read differently: symbols must be present and exactly 0, while a missing
    // or malformed classes list counts as empty. A reply without a symbol count therefore never
    // triggers a rebuild here.
    const bool noSymbols = reply.contains("symbols") && reply["symbols"].is_number_integer() && reply["symbols"] == 0;
    const bool noClasses = !reply.contains("classes") || !reply["classes"].is_array() || reply["classes"].empty();
    if (swappable.empty() || !noSymbols || !noClasses) return std::nullopt;
    // The names only feed a warning, so three are enough: of five contexts the first three are
    // returned.
    if (swappable.size() > 3) swappable.resize(3);
    return swappable;
}

// True only if the reply gives rebound as the integer 0 and lists no classes. Without a rebound
// count the answer is false, so a reply that says nothing about it causes no rebuild.
bool InjectVerdicts::launchValuesUnreached(const JSONValue& reply, bool anyLaunchValues) {
    if (!anyLaunchValues || !okReply(reply)) return false;
    auto rebound = reply.find("rebound");
    if (rebound == reply.end() || !rebound->is_number_integer() || *rebound != 0) return false;
    auto classes = reply.find("classes");
    return classes == reply.end() || !classes->is_array() || classes->empty();
}

// Wording follows the count: "Config.flag" alone gives "flag is a value", and two names give
// "flag, mode are values". The caller skips it for an empty list, which would leave the sentence
// without a subject.
std::string InjectVerdicts::launchValueSentence(const std::vector<std::string>& names) {
    std::vector<std::string> shown;
    for (const auto& n : names) shown.push_back(lastPiece(n));
    const bool one = shown.size() == 1;
    return Text::joined(shown, ", ") + (one ? " is a value" : " are values") +
           " the app sets once, often at launch (a flag, a configuration): code that already read " +
           (one ? "it" : "them") +
           " keeps the old value until a relaunch (pevra_relaunch, seconds, no rebuild), which starts the app with the "
           "new one";
}

}  // namespace pevra
