// Saved bodies into the running app: the module's replacement sources compiled into one small
// library, which the runtime library loads; the app's functions then enter the new bodies.
#include <algorithm>

#include <fmt/format.h>

#include "compile/DirectJobs.h"
#include "compile/FileInjection.h"
#include "link/RuntimeLinkWire.h"
#include "reload/HotReload.h"
#include "livestate/FileTable.h"
#include "livestate/SessionBasics.h"
#include "livestate/BuildSupport.h"
#include "support/Files.h"
#include "support/PevraError.h"
#include "platform/Shell.h"
#include "platform/Subprocess.h"
#include "support/Text.h"

namespace pevra {

using namespace SessionTypes;

namespace {

// Fractions are cut off, so 1.9 ms counts as 1. Both times come from the wall clock, so the result
// is negative when `to` lies before `from`, for instance after the clock was set back.
int64_t millisecondsBetween(HotReload::Date from, HotReload::Date to) {
    return int64_t(std::chrono::duration<double>(to - from).count() * 1000);
}

// An integer reply value; a missing or non-integer value counts as 0.
int64_t replyInt(const JSONValue& reply, const char* key) {
    if (!reply.is_object()) return 0;
    auto it = reply.find(key);
    return it != reply.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

// Strings come back without their JSON quotes, other values as JSON text: 12 gives "12". An absent
// key, a null value or a reply that is no object gives `missing`.
std::string replyPrinted(const JSONValue& reply, const char* key, const char* missing) {
    if (!reply.is_object()) return missing;
    auto it = reply.find(key);
    if (it == reply.end() || it->is_null()) return missing;
    return it->is_string() ? it->get<std::string>() : it->dump();
}

// Needs the boolean true: a reply with "ok": 1 or "ok": "true" counts as refused, as does one
// without the key.
bool replyOK(const JSONValue& reply) {
    if (!reply.is_object()) return false;
    auto it = reply.find("ok");
    return it != reply.end() && it->is_boolean() && it->get<bool>();
}

// Cuts at the last dot, so "Cell.view.swift" gives "Cell.view". A name whose last dot comes first,
// such as ".swift", stays whole instead of becoming empty.
std::string baseName(const std::string& path) {
    std::string base = Files::lastComponent(path);
    if (auto dot = base.rfind('.'); dot != std::string::npos && dot > 0) base.resize(dot);
    return base;
}

}  // namespace

// Keeps references to both arguments, so the host and the driver settling must outlive this
// object.
HotReload::HotReload(ReloadHost& host, DriverSettling& drivers) : host_(host), drivers_(drivers) {}

// Out of line: the early compile's type is known here only.
HotReload::~HotReload() = default;

// An unreadable file and one that is not valid UTF-8 give the same empty answer, so a caller
// cannot tell them apart.
std::optional<std::string> ReloadSupport::readSource(const std::string& path) {
    auto text = Files::read(path);
    if (!text || !Text::isValidUTF8(*text)) return std::nullopt;
    return text;
}

// The imports go in after the first line, which stays first: "A\nB" with module X becomes
// "A\n@testable import X\nB". A source without a line break is returned unchanged, with no
// imports.
std::string ReloadSupport::withOverlayImports(const std::string& source, const std::vector<std::string>& modules) {
    if (modules.empty()) return source;
    auto newline = source.find('\n');
    if (newline == std::string::npos) return source;
    std::string imports;
    for (const auto& m : modules) imports += "\n@testable import " + m;
    return source.substr(0, newline) + imports + source.substr(newline);
}

// "error:" may stand anywhere in the line, so a file path and position before it are kept. The
// line is cut at 300 characters; without a match the result is empty.
std::string ReloadSupport::firstErrorLine(std::string_view diagnostics) {
    for (const auto& line : Text::split(diagnostics, '\n')) {
        if (line.empty() || !Text::contains(line, "error:")) continue;
        return Text::prefixCharacters(line, 300);
    }
    return "";
}

// The limits are exclusive: a link of 60 ms adds no note, one of 61 ms does. Unset times are
// skipped.
std::vector<std::string> ReloadSupport::hotNotes(const HotTimes& t) {
    std::vector<std::string> notes;
    if (t.linkMs && *t.linkMs > 60) notes.push_back(fmt::format("link {}ms of it", *t.linkMs));
    if (t.templateMs && *t.templateMs > 50) notes.push_back(fmt::format("jobs {}ms", *t.templateMs));
    // What remains of the round trip once the app's own figures are taken off: 400 ms with 150 for
    // loading and 100 for rendering leaves 150, which is noted.
    int64_t more = t.replyMs - t.loadMs - t.rerenderMs;
    if (more > 100) notes.push_back(fmt::format("the app took {}ms more to answer", more));
    if (t.relinkMs)
        notes.push_back(fmt::format("relinked with its libraries and loaded again {}ms", *t.relinkMs));
    return notes;
}

// Load and render are taken from the reply passed in, which after a relink is the second one. The
// notes follow the render time directly, so "link 90ms of it" reads as part of the figures before
// it.
std::string ReloadSupport::hotDetail(int64_t planMs, int64_t compileMs, const JSONValue& reply,
                               const std::vector<std::string>& notes) {
    std::string detail = fmt::format("plan {}ms, compile {}ms, load {}ms, render {}ms", planMs, compileMs,
                                     replyPrinted(reply, "loadMs", "0"), replyPrinted(reply, "rerenderMs", "0"));
    if (!notes.empty()) detail += ", " + Text::joined(notes, ", ");
    return detail + "; " + replyPrinted(reply, "detail", "");
}

// Intersects the names the plan wants in an overlay with those it added, compared by bare name. A
// side storage key "a|b|count" and an added key "Row.count" both come down to "count", so "count"
// is returned. An empty result lets noteHotReloaded drop the file's overlay when there is no new
// public interface either.
std::set<std::string> ReloadSupport::liveOverlayNames(const EditPlan& plan) {
    std::set<std::string> wanted(plan.overlayNames.begin(), plan.overlayNames.end());
    for (const auto& key : plan.sideStored) {
        auto pieces = Text::split(key, '|');
        // The name is the third field; a key with fewer fields adds nothing.
        if (pieces.size() > 2) wanted.insert(pieces[2]);
    }
    std::set<std::string> added;
    for (const auto& key : plan.added) {
        std::vector<std::string> pieces;
        for (auto& p : Text::split(key, '.'))
            if (!p.empty()) pieces.push_back(p);
        // A key that is empty or made of dots alone has no pieces and is kept as it stands, since
        // back() on an empty vector is undefined.
        added.insert(pieces.empty() ? key : pieces.back());
    }
    std::set<std::string> names;
    for (const auto& n : wanted)
        if (added.count(n)) names.insert(n);
    return names;
}

// A good inject reply does not show that the app survived the new code, so this pings it once
// more. It sets `quitInReload` on failure and does not clear it on success.
std::optional<std::string> HotReload::quitAfterLoading() {
    bool answered = false;
    try {
        answered = appRuns() && replyOK(host_.sendToApp(JSONValue{{"cmd", linkwire::cmd::ping}}, host_.limits().aliveCheck));
    } catch (const std::exception&) {
        // No answer: the process is looked at below.
    }
    // The process is checked again because it can exit just after answering the ping.
    if (answered && appRuns()) return std::nullopt;
    quitInReload = true;
    return failureDetail(PevraError("the app did not answer after loading the new code"));
}

JSONValue HotReload::sendInject(const JSONValue& message, double limit, double resendLimit) {
    try {
        return host_.sendToApp(message, limit);
    } catch (const std::exception&) {
        // An app that has exited is relaunched by change intake with its replay, not here.
        if (!appRuns()) throw;
    }
    // The app runs but the command did not get through: bring it to the front once and try again.
    auto dev = host_.device();
    auto bundle = host_.appBundleIdentifier();
    // Without a known device or bundle identifier the launch is skipped, and the second send is
    // still tried.
    if (dev && bundle) {
        Shell::Options o;
        o.timeout = 120;
        try {
            Shell::xcrun({"simctl", "launch", dev->udid, *bundle}, o);
        } catch (const std::exception&) {
            // The second send says whether the app can be reached.
        }
    }
    // A failure here reaches the caller; hotReload turns it into a failed record.
    return host_.sendToApp(message, resendLimit);
}

// The app handle is asked first, then the process id from the app's hello. An id of 0 or below is
// refused, since POSIX process calls read such values as process groups.
bool HotReload::appRuns() {
    if (host_.app() && host_.app()->isRunning()) return true;
    int32_t pid = host_.helloPid();
    return pid > 0 && BuildSupport::processLives(pid);
}

// Compiles and links in a single swiftc run. Rejected sources and a timeout both come back as
// diagnostics, which send the caller on to whole-file injection; an exception from starting the
// run gives nothing, which ends the reload as failed.
std::optional<std::variant<int64_t, std::string>> HotReload::driverThunkLibrary(
    const ModuleCompileInfo& module, const std::string& moduleName, const std::string& library,
    const std::vector<std::string>& sources, std::chrono::steady_clock::time_point compileStart) {
    std::vector<std::string> args = {"swiftc"};
    auto base = module.thunkBaseArgs();
    args.insert(args.end(), base.begin(), base.end());
    for (const char* a : {"-module-name"}) args.push_back(a);
    args.push_back(moduleName);
    for (std::string a : {"-emit-library", "-o"}) args.push_back(a);
    args.push_back(library);
    // With dynamic_lookup the linker accepts symbols the library does not define, and they are
    // resolved when the app loads it. Turning off previous-implementation calls makes a
    // replacement that calls its own function reach the new body, so recursion does not fall back
    // into the old one.
    for (std::string a : {"-Xlinker", "-undefined", "-Xlinker", "dynamic_lookup", "-Xfrontend",
                          "-disable-previous-implementation-calls-in-dynamic-replacements", "-Xfrontend",
                          "-disable-availability-checking", "-suppress-warnings"})
        args.push_back(a);
    args.insert(args.end(), sources.begin(), sources.end());
    Shell::Options options;
    // Relative paths in the recorded arguments resolve against this folder.
    options.cwd = module.workingDirectory;
    // A hung compiler must not hold the work queue (and `stop`) forever.
    options.timeout = host_.limits().driverCompile;
    options.handle = host_.buildHandle();
    options.group = true;  // the driver's frontends and linker end with it
    ShellResult run;
    try {
        run = Shell::xcrun(args, options);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // Counts from the caller's start time, so a direct compile that was tried first is included.
    if (run.ok() && !run.timedOut)
        return int64_t(std::chrono::duration<double>(std::chrono::steady_clock::now() - compileStart).count() * 1000);
    std::string diagnostics = SessionBasics::cleanDiagnostics(run.err);
    if (run.timedOut && diagnostics.empty())
        diagnostics = fmt::format("error: swiftc did not finish in {}s", host_.limits().driverCompile);
    // Returned even when empty: the caller takes the presence of a string, not its content, as the
    // sign of failure.
    return diagnostics;
}

// Live state is noted last, after the app has accepted the library and answered a ping, so a
// reload that fails here leaves the tables of replaced keys and overlays as they were. The
// record's replaced and added lists are filled earlier, before the compile.
void HotReload::hotReload(const std::vector<std::pair<std::string, EditPlan>>& plans, const ModuleCompileInfo& module,
                        ReloadRecord& record) {
    const Date begun = std::chrono::system_clock::now();
    const int64_t planMs = millisecondsBetween(record.date, begun);
    const std::string id = std::to_string(record.id);
    const std::string M = module.moduleName;
    const std::string dir = thunksDir() + "/" + id;
    try {
        Files::createDirectories(dir);
    } catch (...) {
        // The compile below names the sources it could not find.
    }

    // Reads the files anew on each call and leaves out those it cannot read, so the list can be
    // shorter than `plans` and its positions need not match.
    auto plannedTexts = [&] {
        std::vector<std::string> texts;
        for (const auto& [path, _] : plans)
            if (auto text = readSource(path)) texts.push_back(*text);
        return texts;
    };
    // The batch's own files are excluded because their overlays are replaced or dropped once this
    // reload is noted.
    std::set<std::string> planned;
    for (const auto& [path, _] : plans) planned.insert(path);
    const auto same = sameModuleOverlays(plannedTexts(), M, planned);
    std::vector<std::string> sameNames;
    for (const auto& [name, _] : same) sameNames.push_back(name);

    std::vector<std::string> sources;
    std::vector<std::string> types;
    for (const auto& [path, plan] : plans) {
        // A plan without replacement source adds no file and nothing to the record's lists, but
        // its reruns and live keys are still handled further down.
        if (!plan.thunkSource) continue;
        const std::string file = dir + "/" + baseName(path) + ".thunk.swift";
        try {
            Files::writeAtomically(file, withOverlayImports(*plan.thunkSource, sameNames));
        } catch (...) {
            // The compile below names the source it could not find.
        }
        sources.push_back(file);
        types.insert(types.end(), plan.replacedTypes.begin(), plan.replacedTypes.end());
        record.replaced.insert(record.replaced.end(), plan.replaced.begin(), plan.replaced.end());
        record.added.insert(record.added.end(), plan.added.begin(), plan.added.end());
    }

    // The reload id keeps paths and module names of different reloads apart: id 7 and module App
    // give PevraThunk7-App.dylib and module PevraThunk7_App. The module name takes an underscore
    // because a hyphen is not allowed in a Swift identifier.
    const std::string library = dir + "/PevraThunk" + id + "-" + M + ".dylib";
    const std::string moduleName = "PevraThunk" + id + "_" + M;
    const auto compileStart = std::chrono::steady_clock::now();
    const Date compileBegun = std::chrono::system_clock::now();

    std::vector<std::string> extra = overlayArguments(plannedTexts(), M);
    // Without these search paths the imports written into the sources above would not find their
    // modules.
    for (const auto& [_, folder] : same) {
        extra.push_back("-I");
        extra.push_back(folder);
    }
    extra.push_back("-enable-testing");
    DirectJobs::Rewrite rewrite;
    // The lambda holds its own copy, since `r` ends with this statement. Without a rewrite from
    // the host the function stays empty.
    if (auto r = host_.frozenRewrite(dir)) rewrite = [r = *r](std::vector<std::string> args) { return r(args); };

    HotTimes times;
    std::vector<std::string> objects;
    std::optional<std::string> compileDiagnostics;
    // A CompileError means the sources were rejected, so the driver is not tried. Other exceptions
    // mean the direct compile could not run, and swiftc gets its turn.
    try {
        auto built = compileThunks(plannedTexts(), sources, module, moduleName, library, dir, extra, rewrite);
        // Stays empty when the driver builds the library, which rules out the relink below.
        objects = built.objects;
        times.linkMs = built.linkMs;
        times.templateMs = built.templateMs;
        if (reloadTiming) {
            reloadTiming("compile", built.processesBegan);
            reloadTiming("linked", built.processesEnded);
        }
    } catch (const FileInjection::CompileError& e) {
        compileDiagnostics = e.diagnostics;
    } catch (const std::exception& e) {
        host_.send(Event::info(fmt::format("direct compile not possible ({}); using the driver", e.what())));
        auto driven = driverThunkLibrary(module, moduleName, library, sources, compileStart);
        if (!driven) {
            record.outcome = ReloadRecord::Outcome::failed;
            record.detail = "could not run swiftc";
            return;
        }
        // The driver's milliseconds are not kept; `compileMs` below spans both attempts.
        if (auto* diagnostics = std::get_if<std::string>(&*driven)) compileDiagnostics = *diagnostics;
    }

    if (compileDiagnostics) return thunkDidNotCompile(plans, module, record, *compileDiagnostics);
    // On the whole's clock, from this reload's own start: a library compiled while the save's quiet
    // time ran out counts only for the time this reload waited for it, and no part of it for more.
    const int64_t compileMs = millisecondsBetween(compileBegun, std::chrono::system_clock::now());
    // If an early compile linked for 900 ms but this reload waited 40, the link time becomes 40
    // and falls under the limit for a note.
    for (auto* part : {&times.linkMs, &times.templateMs})
        if (*part) **part = std::min(**part, compileMs);

    std::vector<EditPlan::Rerun> reruns;
    for (const auto& [_, plan] : plans) reruns.insert(reruns.end(), plan.reruns.begin(), plan.reruns.end());
    // A function of the path, because a relinked library is sent with the same types and reruns.
    auto message = [&](const std::string& path) {
        JSONValue rerunList = JSONValue::array();
        for (const auto& r : reruns) rerunList.push_back(r.toJSON());
        JSONValue own = JSONValue::array();
        for (const auto& c : ownInitClasses()) own.push_back(c);
        return JSONValue{{"cmd", linkwire::cmd::inject}, {"path", path}, {"types", types}, {"ownInits", own}, {"reruns", rerunList}};
    };

    const auto replyStart = std::chrono::steady_clock::now();
    JSONValue reply;
    try {
        auto m = message(library);
        if (reloadTiming) reloadTiming("inject", std::chrono::steady_clock::now());
        reply = sendInject(std::move(m), host_.limits().injectSend, host_.limits().injectResend);
    } catch (const std::exception& error) {
        record.outcome = ReloadRecord::Outcome::failed;
        record.detail = failureDetail(error);
        return;
    }
    // Taken before any relink, so `replyMs`, `loadMs` and `rerenderMs` all describe the first
    // round trip and their difference stays meaningful.
    times.replyMs = int64_t(std::chrono::duration<double>(std::chrono::steady_clock::now() - replyStart).count() * 1000);
    times.loadMs = replyInt(reply, "loadMs");
    times.rerenderMs = replyInt(reply, "rerenderMs");

    // Relinking helps when the app refused the library over a missing symbol, and it needs the
    // object files of a direct compile. Other refusals go straight to the check below.
    if (!replyOK(reply) && !objects.empty() && RuntimeLink::missingSymbol(reply)) {
        const auto relinkStart = std::chrono::steady_clock::now();
        const std::string linked = dir + "/PevraThunk" + id + "-" + M + "-linked.dylib";
        try {
            DirectJobs::relinkWithLibraries(objects, module, linked, thunksDir() + "/warmup", false);
            // Sent without sendInject's relaunch step, as the app has just answered the first
            // command.
            reply = host_.sendToApp(message(linked), host_.limits().injectResend);
        } catch (const std::exception& e) {
            record.outcome = ReloadRecord::Outcome::failed;
            record.detail = failureDetail(e);
            return;
        }
        times.relinkMs =
            int64_t(std::chrono::duration<double>(std::chrono::steady_clock::now() - relinkStart).count() * 1000);
    }
    // Judges the latest reply, which is the relinked library's if there was one.
    if (!replyOK(reply)) {
        record.outcome = ReloadRecord::Outcome::failed;
        record.detail = "inject failed: " + replyPrinted(reply, "error", "?");
        return;
    }
    if (auto gone = quitAfterLoading()) {
        record.outcome = ReloadRecord::Outcome::failed;
        record.detail = *gone;
        return;
    }

    noteHotReloaded(plans, M, moduleName, dir, sources, record.id);

    record.outcome = ReloadRecord::Outcome::hot;
    record.detail = hotDetail(planMs, compileMs, reply, hotNotes(times));
}

// Ends with the outcome filled in either way: failed at once for views with a changed layout,
// otherwise whatever injectReload decides.
void HotReload::thunkDidNotCompile(const FilePlans& plans, const ModuleCompileInfo& module, ReloadRecord& record,
                                 const std::string& diagnostics) {
    std::set<std::string> views;
    for (const auto& [_, plan] : plans) views.insert(plan.freshViews.begin(), plan.freshViews.end());
    if (!views.empty()) {
        // The app's instances keep the old layout: the view's own code compiled whole would
        // read stored properties they do not have.
        record.outcome = ReloadRecord::Outcome::failed;
        record.detail = "the replacement did not compile; " +
                        Text::joined(std::vector<std::string>(views.begin(), views.end()), ", ") +
                        " changed its stored properties, so its file is not injected whole (" + host_.config().rebuildAction +
                        " takes it)";
        host_.keepDiagnostics(diagnostics, record);
        return;
    }
    host_.send(Event::info(fmt::format("thunk did not compile ({}); trying whole-file injection",
                                 firstErrorLine(diagnostics))));
    injectReload(plans, module, record);
    // The injection's own diagnostics stay unless there are none or they speak of the compile
    // cache or the clang importer. Those say nothing about the saved code, so the replacement's
    // errors are kept instead.
    if (record.outcome == ReloadRecord::Outcome::failed &&
        (!record.diagnostics || Text::contains(*record.diagnostics, "CAS missing") ||
         Text::contains(*record.diagnostics, "clang importer creation failed")))
        host_.keepDiagnostics(diagnostics, record);
}

void HotReload::noteHotReloaded(const FilePlans& plans, const std::string& M, const std::string& moduleName,
                              const std::string& dir, const std::vector<std::string>& sources, int64_t id) {
    for (const auto& [path, plan] : plans) {
        auto& live = host_.files().fileState(path).live.replaced;
        live.insert(plan.replacedKeys.begin(), plan.replacedKeys.end());
        // Erased after the insert, so a key in both lists ends up as not replaced.
        for (const auto& k : plan.restoredKeys) live.erase(k);
        noteAdded(path, plan, M);
    }
    for (const auto& [path, plan] : plans) {
        auto names = liveOverlayNames(plan);
        // With no new public interface and no live name, nothing is left for other code to import,
        // so an overlay from an earlier reload goes too.
        if (plan.newPublicAPI.empty() && names.empty()) {
            host_.files().dropOverlay(path, M);
            continue;
        }
        // The batch's overlays share one module name, folder and source list; they differ in `api`
        // and `names`.
        Overlay overlay;
        overlay.name = moduleName;
        overlay.dir = dir;
        overlay.sources = sources;
        overlay.api = std::set<std::string>(plan.newPublicAPI.begin(), plan.newPublicAPI.end());
        overlay.names = names;
        // Registering builds nothing: readyOverlay does that when another compile needs the
        // overlay.
        overlay.ready = false;
        overlay.load = false;
        host_.files().setOverlay(path, M, overlay);
    }
    // Comes after the loop, so that dropping or setting overlays there cannot undo what is
    // registered here.
    std::vector<OverlayEntry> adopted;
    for (const auto& [path, _] : plans)
        if (auto entry = adoptedOverlay(path, M)) adopted.push_back(*entry);
    registerLoadOverlays(adopted, M, dir, id);
}

}  // namespace pevra
