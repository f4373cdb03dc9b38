#include <algorithm>

#include <fmt/format.h>

#include "compile/DirectJobs.h"
#include "compile/FileInjection.h"
#include "reload/InjectVerdicts.h"
#include "session/RuntimeLinkWire.h"
#include "session/Session.h"
#include "support/Files.h"
#include "platform/Shell.h"
#include "support/Text.h"

namespace pevra {

namespace {
using Plans = std::vector<std::pair<std::string, EditPlan>>;

bool okReply(const JSONValue& reply) {
    return reply.is_object() && reply.contains("ok") && reply["ok"].is_boolean() && reply["ok"].get<bool>();
}

// The reply's error as text: a string as it is, any other value as it prints; "?" when absent.
std::string errorText(const JSONValue& reply) {
    if (!reply.is_object() || !reply.contains("error")) return "?";
    const auto& e = reply["error"];
    return e.is_string() ? e.get<std::string>() : e.dump();
}

// A number as the reply holds it; 0 when absent or not a number.
std::string numberText(const JSONValue& reply, const char* key) {
    if (!reply.is_object() || !reply.contains(key) || !reply[key].is_number()) return "0";
    return reply[key].dump();
}

std::string withoutExtension(const std::string& path) {
    auto slash = path.rfind('/');
    auto dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
    return path.substr(0, dot);
}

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
            std::vector<std::string> pieces;
            for (auto& p : Text::split(key, '|'))
                if (!p.empty()) pieces.push_back(p);
            if (pieces.size() >= 3) names.push_back(pieces[2]);
        }
    return names;
}
}  // namespace

void Session::injectReload(const Plans& plans, const ModuleCompileInfo& module, ReloadRecord& record) try {
    using Outcome = ReloadRecord::Outcome;
    const std::string M = module.moduleName;
    const int64_t planMs =
        std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now() - record.date).count());
    const std::string folder = thunksDir() + "/" + std::to_string(record.id);
    const std::string warmup = thunksDir() + "/warmup";
    auto fail = [&](const std::string& detail) {
        record.outcome = Outcome::failed;
        record.detail = detail;
    };

    InjectLists lists;
    std::vector<std::string> planned;
    for (const auto& [path, plan] : plans) {
        planned.push_back(path);
        lists.types.insert(lists.types.end(), plan.replacedTypes.begin(), plan.replacedTypes.end());
        lists.types.insert(lists.types.end(), plan.layoutTypes.begin(), plan.layoutTypes.end());
        lists.contexts.insert(lists.contexts.end(), plan.injectContexts.begin(), plan.injectContexts.end());
        for (const auto& t : plan.layoutTypes) lists.layout.push_back(M + "." + t);
        record.replaced.insert(record.replaced.end(), plan.replaced.begin(), plan.replaced.end());
        record.added.insert(record.added.end(), plan.added.begin(), plan.added.end());
    }
    lists.files = planned;
    auto addFile = [&](const std::string& path) {
        if (std::find(lists.files.begin(), lists.files.end(), path) == lists.files.end() && Files::exists(path))
            lists.files.push_back(path);
    };
    if (auto adopted = adoptedFiles.find(M); adopted != adoptedFiles.end())
        for (const auto& path : adopted->second) addFile(path);
    if (auto added = liveAdded.find(M); added != liveAdded.end())
        for (const auto& [path, _] : added->second) addFile(path);

    if (!lists.layout.empty()) {
        auto decision = layoutStep(plans, module, record, lists);
        if (decision.replans) {
            injectReload(*decision.replans, module, record);
            return;
        }
        if (decision.deferred) return;
    }

    JSONValue reruns = JSONValue::array();
    std::map<std::string, std::set<std::string>> side;
    for (const auto& [path, file] : fileStates)
        if (!file.live.sideKeys.empty()) side[path] = file.live.sideKeys;
    for (const auto& [path, plan] : plans) {
        for (const auto& r : plan.reruns) reruns.push_back(r.toJSON());
        if (plan.sideStored.empty())
            side.erase(path);
        else
            side[path] = std::set<std::string>(plan.sideStored.begin(), plan.sideStored.end());
    }
    auto substitutions = standIns(side, module, folder);
    std::set<std::string> blamed;
    for (const auto& [_, path] : substitutions) blamed.insert(path);

    for (const auto& [path, plan] : plans) {
        if (!plan.rerunSource) continue;
        const std::string canonical = canon(path);
        auto current = substitutions.find(canonical);
        auto text = Files::read(current == substitutions.end() ? path : current->second);
        if (!text || !Text::isValidUTF8(*text)) continue;
        const std::string dir = folder + "/stand-ins/" + Shell::stableHash64(canonical) + "-rerun";
        try {
            Files::createDirectories(dir);
        } catch (...) {
        }
        const std::string target = dir + "/" + Files::lastComponent(path);
        try {
            Files::writeAtomically(target, *text + "\n\n// Added by Pevra: re-runs the edited methods on live instances.\n" +
                                               *plan.rerunSource);
            substitutions[canonical] = target;
        } catch (...) {
        }
    }
    for (const auto& [path, _] : side)
        if (auto found = substitutions.find(canon(path)); found != substitutions.end()) blamed.insert(found->second);

    std::vector<std::string> texts;
    for (const auto& path : lists.files)
        if (auto text = Files::read(path); text && Text::isValidUTF8(*text)) texts.push_back(*text);
    const auto extraArgs = overlayArguments(texts, M);
    auto request = [&] {
        FileInjection::CompileRequest r;
        r.files = lists.files;
        if (auto adopted = adoptedFiles.find(M); adopted != adoptedFiles.end()) r.adopted = adopted->second;
        r.substitutions = substitutions;
        r.blamed = blamed;
        r.extraArgs = extraArgs;
        if (auto frozen = frozenRewrite(folder)) r.rewrite = [f = *frozen](std::vector<std::string> a) { return f(a); };
        return r;
    };

    // Ends every road of a failed compile.
    auto compileFailed = [&](const std::exception& error) {
        const auto* compile = dynamic_cast<const FileInjection::CompileError*>(&error);
        if (!compile) return fail(failureDetail(error));
        if (!compile->inStandIn && !errorsMention(compile->diagnostics, sideStoredNames(side))) {
            if (auto elsewhere = liveAddedElsewhere(compile->diagnostics, M)) {
                rebuildOrDefer(record, "uses " + elsewhere->name + ", which " + elsewhere->where + " added live",
                               lists.files, planned);
                return;
            }
            fail("compile error");
            keepDiagnostics(compile->diagnostics, record);
            return;
        }
        std::string first;
        for (auto& line : Text::split(compile->diagnostics, '\n'))
            if (!line.empty()) {
                first = line;
                break;
            }
        send(Event::info("the live stand-in for a new stored property doesn't compile here: " + first));
        rebuildOrDefer(record, "a new stored property can't be kept beside its instances here", lists.files, planned);
    };

    std::optional<FileInjection::Result> built;
    try {
        built = FileInjection::compile(request(), module, folder, static_cast<int>(record.id));
    } catch (const FileInjection::CompileError& error) {
        if (!isCacheSetupError(error.diagnostics)) return compileFailed(error);
        std::string first;
        for (auto& line : Text::split(error.diagnostics, '\n'))
            if (!line.empty() && Text::contains(line, "error")) {
                first = line;
                break;
            }
        const bool includeTree = Text::contains(error.diagnostics, "CAS missing expected include-tree");
        if (includeTree || isMissingModuleFile(error.diagnostics)) {
            const auto started = std::chrono::steady_clock::now();
            try {
                int n = FileInjection::buildMissingModules(module, includeTree);
                double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
                send(Event::info(fmt::format("built the {} module file{} live compiles of {} need (a build from the "
                                             "compilation cache names them differently) in {:.1f}s",
                                             n, n == 1 ? "" : "s", M, seconds)));
                record.reasons.push_back(fmt::format("built {} module files once", n));
            } catch (const std::exception& e) {
                send(Event::warning("couldn't build the module files " + M + "'s live compiles need: " + e.what()));
            }
        } else {
            FileInjection::forget(module, stateDir_);
            send(Event::info("the compilation cache no longer has what " + M + "'s kept compile jobs name (" +
                             Text::prefixCharacters(first, 240) + "); planning them again"));
        }
        try {
            built = FileInjection::compile(request(), module, folder, static_cast<int>(record.id));
        } catch (const FileInjection::CompileError& again) {
            if (isCacheSetupError(again.diagnostics)) {
                rebuildOrDefer(record, "the compilation cache no longer has the modules a live compile of " + M + " needs",
                               lists.files, planned);
                return;
            }
            return compileFailed(again);
        } catch (const std::exception& again) {
            return compileFailed(again);
        }
    } catch (const std::exception& error) {
        return compileFailed(error);
    }

    JSONValue message = {{"cmd", linkwire::cmd::injectFile},
                         {"path", built->dylib},
                         {"types", lists.types},
                         {"contexts", lists.contexts},
                         {"layoutTypes", lists.layout},
                         {"ownInits", ownInitClasses()},
                         {"reruns", reruns}};
    JSONValue reply;
    try {
        reply = link->send(message, limits.injectFileSend);
    } catch (const std::exception& first) {
        // A plain launch lacks the runtime library: only a running app is worth another try.
        if (!processLives(helloPid.load())) return fail(failureDetail(first));
        auto dev = device();
        auto app = settings();
        if (dev && app) {
            Shell::Options o;
            o.timeout = 120;
            try {
                Shell::run("/usr/bin/xcrun", {"simctl", "launch", dev->udid, app->bundleIdentifier}, o);
            } catch (...) {
            }
        }
        try {
            reply = link->send(message, limits.injectFileSend);
        } catch (const std::exception& again) {
            return fail(failureDetail(again));
        }
    }

    std::string loaded = built->dylib;
    std::vector<std::string> hidden;
    const std::string stem = withoutExtension(built->dylib);
    if (!okReply(reply) && !built->objects.empty() && RuntimeLink::missingSymbol(reply)) {
        const std::string linked = stem + "-linked.dylib";
        try {
            DirectJobs::relinkWithLibraries(built->objects, module, linked, warmup, true);
            message["path"] = linked;
            reply = link->send(message, limits.injectFileSend);
            loaded = linked;
        } catch (const std::exception& error) {
            return fail(failureDetail(error));
        }
    }
    if (!okReply(reply) && !built->objects.empty() && RuntimeLink::missingSymbol(reply)) {
        std::vector<std::string> missing;
        try {
            JSONValue names = DirectJobs::undefinedSymbols(built->objects);
            auto answer = link->send({{"cmd", linkwire::cmd::unresolved}, {"names", names}}, limits.injectFileSend);
            if (answer.is_object() && answer.contains("missing") && answer["missing"].is_array())
                for (const auto& n : answer["missing"])
                    if (n.is_string()) missing.push_back(n.get<std::string>());
        } catch (const std::exception&) {
        }
        if (!missing.empty()) {
            const std::string hiddenLib = stem + "-hidden.dylib";
            try {
                DirectJobs::relinkWithHidden(built->objects, module, hiddenLib, missing, warmup);
                message["path"] = hiddenLib;
                message["hidden"] = missing;
                reply = link->send(message, limits.injectFileSend);
            } catch (const std::exception& error) {
                return fail(failureDetail(error));
            }
            if (okReply(reply)) {
                loaded = hiddenLib;
                hidden = missing;
                send(Event::info(fmt::format("{} symbol{} the app doesn't export came from its symbol tables",
                                             missing.size(), missing.size() == 1 ? "" : "s")));
            }
        }
    }
    if (!okReply(reply)) {
        const std::string error = errorText(reply);
        send(Event::warning("injection failed (" + error + ")"));
        rebuildOrDefer(record, "injection failed: " + error, lists.files, lists.files);
        return;
    }

    const bool anyLayoutTypes =
        std::any_of(plans.begin(), plans.end(), [](const auto& p) { return !p.second.layoutTypes.empty(); });
    if (auto swappable = InjectVerdicts::nothingSwapped(reply, lists.contexts, lists.layout.empty(), anyLayoutTypes)) {
        send(Event::warning("the injected " + Text::joined(fileNames(lists.files), ", ") + " had nothing under " +
                            Text::joined(*swappable, ", ") + " for the app to swap in; rebuilding instead"));
        rebuildOrDefer(record, "a live reload would have changed nothing in the running app", lists.files, lists.files);
        return;
    }
    if (auto gone = quitAfterLoading()) return fail(*gone);

    for (const auto& [path, plan] : plans) {
        auto& file = fileState(path);
        if (!plan.layoutTypes.empty()) {
            file.live.replaced = std::set<std::string>(plan.injectKeys.begin(), plan.injectKeys.end());
            file.live.removed = std::set<std::string>(plan.removedKeys.begin(), plan.removedKeys.end());
        } else {
            file.live.replaced.insert(plan.injectKeys.begin(), plan.injectKeys.end());
        }
        for (const auto& k : plan.restoredKeys) file.live.replaced.erase(k);
        file.injected = true;
        if (!plan.layoutTypes.empty()) {
            file.injectedKeys = std::set<std::string>{"*"};
        } else {
            if (!file.injectedKeys) file.injectedKeys.emplace();
            file.injectedKeys->insert(plan.injectKeys.begin(), plan.injectKeys.end());
        }
        noteAdded(path, plan, M);
    }

    std::vector<OverlayEntry> overlays;
    for (const auto& [path, plan] : plans) {
        if (plan.overlaySource)
            overlays.push_back({path, *plan.overlaySource, plan.overlayNames, plan.newPublicAPI});
        else if (auto adopted = adoptedOverlay(path, M))
            overlays.push_back(std::move(*adopted));
    }
    registerLoadOverlays(overlays, M, folder, record.id);

    std::string detail;
    if (reply.contains("detail") && reply["detail"].is_string()) detail = reply["detail"].get<std::string>();
    record.outcome = Outcome::hot;
    record.detail = fmt::format("injected {}: plan {}ms, compile {}ms, link {}ms, load {}ms, render {}ms; {}",
                                Text::joined(fileNames(lists.files), ", "), planMs, built->compileMs, built->linkMs,
                                numberText(reply, "loadMs"), numberText(reply, "rerenderMs"), detail);

    const bool anyLaunchValues =
        std::any_of(plans.begin(), plans.end(), [](const auto& p) { return !p.second.launchValues.empty(); });
    const bool onlyPlanned = std::all_of(lists.files.begin(), lists.files.end(), [&](const std::string& f) {
        return std::find(planned.begin(), planned.end(), f) != planned.end();
    });
    if (anyLaunchValues && lists.layout.empty() && substitutions.empty() && onlyPlanned) {
        std::vector<std::string> names;
        for (const auto& [path, plan] : plans) {
            if (plan.launchValues.empty()) continue;
            names.insert(names.end(), plan.launchValues.begin(), plan.launchValues.end());
            // Build products are rewritten by the next build; their images would only go stale.
            if (Text::contains(path, "/DerivedData/") || Text::contains(path, "/Intermediates.noindex/")) continue;
            LaunchImage image;
            image.dylib = loaded;
            image.contexts = lists.contexts;
            image.hidden = hidden;
            image.names = plan.launchValues;
            auto text = Files::read(path);
            image.textHash = text ? textHash(*text) : 0;
            if (auto known = knownFile(path); known && known->injectedKeys) image.keys = *known->injectedKeys;
            image.id = record.id;
            launchImages[path] = image;
            changedSinceLaunch.insert(plan.launchValues.begin(), plan.launchValues.end());
        }
        record.detail += "; " + InjectVerdicts::launchValueSentence(names);
        if (!changedSinceLaunch.empty())
            send(Event::relaunchApplies(std::vector<std::string>(changedSinceLaunch.begin(), changedSinceLaunch.end())));
    }
} catch (const std::exception& error) {
    // Nothing leaves the work queue: an unforeseen failure ends this reload only.
    record.outcome = ReloadRecord::Outcome::failed;
    record.detail = failureDetail(error);
}

std::optional<std::vector<std::string>> InjectVerdicts::nothingSwapped(const JSONValue& reply,
                                                                       const std::vector<std::string>& contexts,
                                                                       bool layoutListEmpty, bool anyLayoutTypes) {
    if (!layoutListEmpty || anyLayoutTypes || !okReply(reply)) return std::nullopt;
    std::vector<std::string> swappable;
    for (const auto& c : contexts)
        if (!Text::endsWith(c, ".$preview")) swappable.push_back(c);
    const bool noSymbols = reply.contains("symbols") && reply["symbols"].is_number_integer() && reply["symbols"] == 0;
    const bool noClasses = !reply.contains("classes") || !reply["classes"].is_array() || reply["classes"].empty();
    if (swappable.empty() || !noSymbols || !noClasses) return std::nullopt;
    if (swappable.size() > 3) swappable.resize(3);
    return swappable;
}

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
