/*
 * Works out which live session a control request means and builds the replies that depend on one
 * session. A lookup tries the request's own hints from the most explicit to the vaguest, and falls
 * back to a guess only for a person's request. Sessions and their folders are held in parallel
 * vectors matched by index, so neither may be filtered or reordered alone. Failures come back as
 * sentences or failure replies for the caller to send.
 */
#include "control/SessionRegistry.h"

#include "control/ControlWire.h"

#include <sys/stat.h>

#include <future>

#include "platform/Paths.h"
#include "support/Files.h"
#include "support/Text.h"

namespace pevra {

namespace {

using ControlWire::failure;

constexpr auto stringValue = &ControlWire::string;

size_t characters(const std::string& s) { return Text::graphemes(s).size(); }

/// The session whose canonical folder is the longest among those `matches` accepts; the earlier
/// one on equal lengths.
SessionRegistry::SessionPtr longest(const std::vector<SessionRegistry::SessionPtr>& list,
                                    const std::vector<std::string>& folders,
                                    const std::function<bool(const std::string&)>& matches) {
    SessionRegistry::SessionPtr best;
    size_t bestLength = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        // `folders` must have one entry per session, in the same order as `list`. With sessions at
        // /w/app and /w/app/ios, a path below /w/app/ios matches both and the nested project wins.
        if (!matches(folders[i])) continue;
        size_t length = characters(folders[i]);
        if (!best || length > bestLength) best = list[i], bestLength = length;
    }
    return best;
}

/// The session's last build diagnostics. They belong to its work queue, so they are copied there;
/// a queue busy past the limit gives nothing rather than a torn read.
std::optional<std::string> lastBuildDiagnostics(Session& session, double limit) {
    // The promise is shared because this function may return on a timeout while the block is still
    // queued; the block then fulfils a promise that nobody reads, not a dead one.
    auto promise = std::make_shared<std::promise<std::optional<std::string>>>();
    auto future = promise->get_future();
    // A weak pointer keeps a waiting block from prolonging the session's life. If the session is
    // gone by then, the block still sets an empty value.
    std::weak_ptr<Session> weak = session.weak_from_this();
    session.workQueue->async([weak, promise] {
        auto s = weak.lock();
        promise->set_value(s ? s->lastBuildDiagnostics() : std::nullopt);
    });
    if (future.wait_for(std::chrono::duration<double>(limit)) != std::future_status::ready) return std::nullopt;
    auto text = future.get();
    // Empty text becomes nothing, so that the caller's `value_or` puts its own wording in.
    if (text && text->empty()) return std::nullopt;
    return text;
}

}  // namespace

std::vector<std::string> SessionRegistry::folders() const {
    std::vector<std::string> result;
    for (const auto& s : all()) result.push_back(s->config().folder);
    return result;
}

SessionRegistry::SessionPtr SessionRegistry::session(const JSONValue& request) const {
    return lookup(request).first;
}

std::pair<SessionRegistry::SessionPtr, std::string> SessionRegistry::lookup(const JSONValue& request) const {
    // `all()` returns a copy, so an add or remove during the lookup leaves the indexes below
    // valid, and the shared pointers keep each session alive.
    auto list = all();
    std::vector<std::string> configured;
    for (const auto& s : list) configured.push_back(s->folder());

    auto project = stringValue(request, "project");
    // Two passes let an exact folder win over a folder name, wherever the sessions stand in the
    // list. "app" picks the first session whose last component is "app". A project that matches
    // nothing is no error yet: `cwd` and `files` still get their turn.
    if (project && !project->empty()) {
        for (size_t i = 0; i < list.size(); ++i)
            if (configured[i] == *project) return {list[i], {}};
        for (size_t i = 0; i < list.size(); ++i)
            if (Files::lastComponent(configured[i]) == *project) return {list[i], {}};
    }

    std::vector<std::string> canonical;
    // Resolves the folders on first need, so a request settled by `project` never pays for it.
    // Later calls reuse the stored result.
    auto canonicalFolders = [&] {
        if (canonical.empty())
            for (const auto& f : configured) canonical.push_back(Paths::canonical(f));
        return canonical;
    };

    auto cwdValue = stringValue(request, "cwd");
    std::optional<std::string> cwd;
    if (cwdValue) {
        cwd = Paths::canonical(*cwdValue);
        // The added "/" makes the prefix end at a path component: /w/app accepts /w/app/src but
        // not /w/app2.
        auto found = longest(list, canonicalFolders(), [&](const std::string& f) {
            return *cwd == f || Text::startsWith(*cwd, f + "/");
        });
        if (found) return {found, {}};
    }

    if (auto files = request.is_object() ? request.find("files") : request.end();
        request.is_object() && files != request.end() && files->is_array() && !files->empty()) {
        // One entry that is not a string rules out the whole list, although only the first file
        // decides the session.
        bool allStrings = true;
        for (const auto& f : *files) allStrings = allStrings && f.is_string();
        if (allStrings) {
            std::string first = Paths::canonical(files->front().get<std::string>());
            auto found = longest(list, canonicalFolders(),
                                 [&](const std::string& f) { return Text::startsWith(first, f + "/"); });
            if (found) return {found, {}};
        }
    }

    if (flag(request, "agent")) {
        // An agent's edits must never land in another project: only a lone session inside its
        // working directory stands in for a match.
        if (cwd) {
            // The test runs the other way here: the session must lie below the agent's directory.
            // From /w, a lone session at /w/app is taken; with /w/app and /w/lib the count is 2
            // and the request fails as ambiguous.
            SessionPtr inside;
            int count = 0;
            auto folders = canonicalFolders();
            for (size_t i = 0; i < list.size(); ++i)
                if (Text::startsWith(folders[i], *cwd + "/")) inside = list[i], ++count;
            if (count == 1) return {inside, {}};
        }
        // The sentence quotes the directory as it was sent, not its resolved form, and prefers it
        // to the project name.
        if (cwdValue) return {nullptr, "no project is open in Pevra for " + *cwdValue};
        if (project && !project->empty()) return {nullptr, "no project is open in Pevra for " + *project};
        return {nullptr, "no project is open in Pevra"};
    }

    // Reached only without the agent flag, so a person's request with an unmatched project,
    // directory or file still gets a session if there is one.
    for (const auto& s : list)
        if (s->state() == Session::State::ready || s->state() == Session::State::reloading) return {s, {}};
    if (!list.empty()) return {list.front(), {}};
    return {nullptr, "no project is open in Pevra"};
}

JSONValue SessionRegistry::describe(const Session& session) {
    // Built member by member, each value moved in: a braced list copies every value once more, and
    // this runs for every status and session listing.
    JSONValue d = JSONValue::object();
    // This reference is used up before the next member is added, so it needn't survive later
    // insertions.
    JSONValue& modules = d["modules"] = JSONValue::array();
    for (auto& name : session.moduleNames()) modules.push_back(std::move(name));
    auto device = session.device();
    auto bundle = session.appBundleIdentifier();
    std::string folder = session.folder();
    // The name must be taken before the next statement moves `folder` away.
    d["project"] = Files::lastComponent(folder);
    d["folder"] = std::move(folder);
    d["scheme"] = session.scheme();
    d["state"] = std::string(SessionTypes::rawValue(session.state()));
    // A session without a device or bundle gives empty strings, so the reply has the same keys in
    // every state.
    d["device"] = device ? std::move(device->name) : std::string();
    d["udid"] = device ? std::move(device->udid) : std::string();
    d["bundle"] = bundle ? std::move(*bundle) : std::string();
    d["reloads"] = session.historySize();
    return d;
}

std::optional<JSONValue> SessionRegistry::openedSession(const std::string& realFolder) const {
    for (const auto& s : all()) {
        // The first session with this real path decides, even if a later one shares the folder.
        // While it is neither ready nor failed the result is empty, which means "not yet".
        if (realPath(s->config().folder) != realFolder) continue;
        auto state = s->state();
        if (state == Session::State::failed) {
            std::string error = lastBuildDiagnostics(*s, options_.queueWait).value_or("failed");
            return JSONValue{{"ok", false}, {"error", error}, {"session", describe(*s)}};
        }
        if (state == Session::State::ready) return JSONValue{{"ok", true}, {"session", describe(*s)}};
        return std::nullopt;
    }
    return std::nullopt;
}

void SessionRegistry::noteAgent(const SessionPtr& session, const std::string& op, const JSONValue& request,
                                bool activity) {
    session->send(Session::Event::info("agent · " + agentNoteText(op, request)));
    if (activity) session->send(Session::Event::agentActivity(op));
}

JSONValue SessionRegistry::attach(const SessionPtr& session, const JSONValue& request) {
    auto path = stringValue(request, "path");
    struct stat st {};
    // The checks run from local to remote: the file, the connection, then the project's remote.
    // The first to fail gives the reply.
    if (!path || ::stat(path->c_str(), &st) != 0) return failure("path: a PNG, JPEG, GIF, MP4 or MOV on disk");
    const GitHubAccess& access = gitHub;
    // The hooks are tested before the call because calling an empty `std::function` throws, and
    // they stay empty unless the program sets them.
    if (!access.isConnected || !access.attach || !access.isConnected())
        return failure("GitHub isn't connected in Pevra: project settings → GitHub");
    std::string folder = session->config().folder;
    auto remote = access.remote ? access.remote(folder) : std::nullopt;
    if (!remote) return failure("this project has no GitHub remote");
    std::string name = Files::lastComponent(*path);
    // The default text is the file name without its last extension: "shot.v2.png" gives "shot.v2".
    // A name with no dot, or whose only dot comes first, such as ".png", is kept whole.
    std::string alt = stringValue(request, "alt").value_or(name.substr(0, name.rfind('.') == std::string::npos || name.rfind('.') == 0 ? name.size() : name.rfind('.')));
    // Only media the session made or the project holds may leave the machine.
    std::vector<std::string> allowed = {folder, session->stateDir()};
    const char* tmp = std::getenv("TMPDIR");
    // An unset or empty TMPDIR counts as /tmp.
    allowed.push_back(tmp && *tmp ? tmp : "/tmp");
    // `access.attach` reports failure by throwing; the exception's text becomes the reply's error.
    try {
        auto [url, markdown] = access.attach(*remote, *path, alt, allowed);
        return {{"ok", true}, {"url", url}, {"markdown", markdown}};
    } catch (const std::exception& e) {
        return failure(e.what());
    }
}

}  // namespace pevra
