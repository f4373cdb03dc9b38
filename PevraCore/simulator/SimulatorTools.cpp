/*
 * Runs simctl commands against one device and answers most of them with a short sentence. Most
 * methods pass their arguments to run, which throws on a non-zero status, so the sentence after it
 * is reached only on success. The clipboard works differently: its text goes in through a child's
 * standard input, so it spawns the process itself and shares one deadline between writing and
 * waiting. The push payload goes through a temporary file that has to exist until simctl returns.
 */
#include "simulator/SimulatorTools.h"

#include "platform/Paths.h"
#include "support/Files.h"
#include "support/PevraError.h"
#include "platform/Shell.h"
#include "platform/Subprocess.h"
#include "support/Text.h"

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <fmt/format.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace pevra {

namespace {

/// Writes to a pipe until `deadline`, without dying of SIGPIPE when the reader has gone. Gives
/// false when the time ran out; other write errors are dropped.
bool writeQuietly(int fd, std::string_view data, std::chrono::steady_clock::time_point deadline) {
    // SIGPIPE would by default end the whole process once the reader has gone. Blocked on this
    // thread, it stays pending and write fails with EPIPE instead, so the mask must be in place
    // before the first write.
    sigset_t pipe, old;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &old);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    bool inTime = true;
    while (!data.empty()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            inTime = false;
            break;
        }
        pollfd p{fd, POLLOUT, 0};
        // Waits at most a second at a time, which keeps the value within int and brings the loop
        // back to the deadline check. The descriptor is non-blocking, so the write below takes
        // what fits and doesn't hang on a full pipe.
        int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        if (ready == 0) continue;
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        data.remove_prefix(static_cast<size_t>(n));
    }
    // Takes a pending SIGPIPE off the thread before the old mask returns; left there, it would be
    // delivered as soon as the signal is unblocked.
    timespec zero{0, 0};
    while (sigtimedwait(&pipe, nullptr, &zero) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return inTime;
}

}  // namespace

// Makes whole numbers look like decimals: 52.0 is formatted as "52" and becomes "52.0", while
// "52.5" and "1e+20" already hold a point or an exponent and stay. The n in the search set leaves
// "nan" and "inf" alone too.
std::string SimulatorTools::number(double value) {
    std::string s = fmt::format("{}", value);
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
}

std::string SimulatorTools::run(const std::vector<std::string>& arguments) const {
    std::vector<std::string> args{"simctl"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    Shell::Options o;
    o.timeout = 120;
    auto r = Shell::xcrun(args, o);
    // Standard output stands in when standard error is empty, so a tool that complains there still
    // gives the exception its text.
    if (r.status != 0) throw PevraError(r.err.empty() ? r.out : r.err);
    return r.out;
}

// Takes the last line that isn't empty, so notices printed before the value don't get in its way.
// Failures give nullopt instead of an exception.
std::optional<std::string> SimulatorTools::currentContentSize() const {
    try {
        auto lines = Text::split(std::string(Text::trim(run({"ui", device.udid, "content_size"}))), '\n');
        std::erase_if(lines, [](const std::string& l) { return l.empty(); });
        if (lines.empty()) return std::nullopt;
        return lines.back();
    } catch (...) {
        return std::nullopt;
    }
}

std::string SimulatorTools::contentSize(const std::string& size) const {
    run({"ui", device.udid, "content_size", size});
    return "content size " + size;
}

std::string SimulatorTools::increaseContrast(bool on) const {
    run({"ui", device.udid, "increase_contrast", on ? "enabled" : "disabled"});
    return std::string("increase contrast ") + (on ? "on" : "off");
}

// The action is checked before anything runs. The service isn't, so a wrong one comes back as
// simctl's own error.
std::string SimulatorTools::permission(const std::string& action, const std::string& service, const std::optional<std::string>& bundle) const {
    if (action != "grant" && action != "revoke" && action != "reset") throw PevraError("action must be grant, revoke or reset");
    std::string target = bundle.value_or(bundleID);
    run({"privacy", device.udid, action, service, target});
    return action + " " + service + " for " + target;
}

std::string SimulatorTools::location(double latitude, double longitude) const {
    std::string where = number(latitude) + "," + number(longitude);
    run({"location", device.udid, "set", where});
    return "location set to " + where;
}

std::string SimulatorTools::clearLocation() const {
    run({"location", device.udid, "clear"});
    return "location cleared";
}

// Takes three shapes. An object with "aps" is kept, an object without it becomes the value of
// "aps", so {"alert": "hi"} turns into {"aps": {"alert": "hi"}}, and anything else becomes the
// body of an alert titled Pevra. The target bundle is set last and replaces one given in the
// payload.
JSONValue SimulatorTools::pushPayload(const JSONValue& payload, const std::string& bundle) {
    JSONValue note;
    if (payload.is_object()) {
        note = payload;
    } else {
        std::string body = payload.is_string() ? payload.get<std::string>() : Json::dump(payload);
        note = {{"aps", {{"alert", {{"title", "Pevra"}, {"body", body}}}, {"sound", "default"}}}};
    }
    if (note.empty() || !note.contains("aps")) note = JSONValue{{"aps", note}};
    note["Simulator Target Bundle"] = bundle;
    return note;
}

std::string SimulatorTools::push(const JSONValue& payload, const std::optional<std::string>& bundle) const {
    std::string target = bundle.value_or(bundleID);
    std::string text = Json::dump(pushPayload(payload, target));
    // A private file in a private folder, gone after the push.
    std::string folder = Files::makeTemporaryDirectory("pevra-push");
    // mkstemp replaces the six X's in place, so path must be writable and holds the real file name
    // afterwards.
    std::string path = folder + "/pevra-push-XXXXXX";
    int fd = ::mkstemp(path.data());
    if (fd < 0) {
        Files::removeAll(folder);
        throw PevraError("couldn't write the push payload: " + std::string(std::strerror(errno)));
    }
    std::string_view rest = text;
    bool written = true;
    // A write may take only part of the text, so the loop goes on with the rest until nothing is
    // left.
    while (!rest.empty()) {
        ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            written = false;
            break;
        }
        rest.remove_prefix(static_cast<size_t>(n));
    }
    ::close(fd);
    // Removes the folder on each way out from here, whether by return or by exception. It must
    // live until run has returned, because simctl opens the file by its path. The mkstemp failure
    // above comes before this guard exists and so removes the folder itself.
    struct Cleanup {
        std::string folder;
        ~Cleanup() { Files::removeAll(folder); }
    } cleanup{folder};
    if (!written) throw PevraError("couldn't write the push payload");
    try {
        run({"push", device.udid, path});
    } catch (const PevraError& e) {
        // Swaps simctl's bare refusal for the steps that lift it; other errors pass through
        // unchanged.
        if (Text::contains(e.what(), "not authorized"))
            throw PevraError(target + " isn't allowed to show notifications yet, so the simulator turns the push away. Have the app ask "
                                      "(UNUserNotificationCenter.requestAuthorization), allow it on the phone, then push again.");
        throw;
    }
    return "push delivered to " + target;
}

// With clear set, the other arguments are ignored. Otherwise mode and bars are set as a pair for
// each radio, so one that is off also shows zero bars. The battery state is "charged" at whatever
// level is given.
std::string SimulatorTools::statusBar(bool clear, const std::string& time, int battery, bool wifi, bool cellular) const {
    if (clear) {
        run({"status_bar", device.udid, "clear"});
        return "status bar restored";
    }
    run({"status_bar", device.udid, "override", "--time", time, "--batteryState", "charged", "--batteryLevel", std::to_string(battery),
         "--wifiMode", wifi ? "active" : "failed", "--wifiBars", wifi ? "3" : "0", "--cellularMode", cellular ? "active" : "notSupported",
         "--cellularBars", cellular ? "4" : "0"});
    return "status bar overridden";
}

std::string SimulatorTools::addMedia(const std::vector<std::string>& paths) const {
    if (paths.empty()) throw PevraError("paths: the image, video or .vcf files to add");
    std::vector<std::string> expanded, names;
    for (const auto& p : paths) {
        std::string e = p;
        // No shell expands these paths, so it is done here: "~/a.png" becomes the home folder plus
        // "/a.png", while "~name/a.png" stays as typed.
        if (e == "~" || Text::startsWith(e, "~/")) e = Paths::home() + e.substr(1);
        expanded.push_back(e);
    }
    // All paths are checked before simctl runs, so one missing file means that nothing is added.
    for (const auto& e : expanded)
        if (!Files::exists(e)) throw PevraError("no such file " + e);
    std::vector<std::string> args{"addmedia", device.udid};
    for (const auto& e : expanded) {
        args.push_back(e);
        names.push_back(Files::lastComponent(e));
    }
    run(args);
    size_t n = expanded.size();
    return fmt::format("added {} file{} to the simulator's library: {}", n, n == 1 ? "" : "s", Text::joined(names, ", "));
}

// Any kind other than "touch" counts as Face ID. Enrolment is a lasting state, so notifyutil first
// sets it with -s and then posts the same name with -p to make listeners look. A match is a single
// event and is only posted.
std::string SimulatorTools::biometrics(const std::string& kind, const std::string& action) const {
    bool touch = kind == "touch";
    std::string key = touch ? "fingerTouch" : "pearl", name = touch ? "Touch ID" : "Face ID", noun = touch ? "finger" : "face";
    std::string base = "com.apple.BiometricKit_Sim." + key;
    if (action == "enroll" || action == "unenroll") {
        bool on = action == "enroll";
        run({"spawn", device.udid, "notifyutil", "-s", base + ".enrollment", on ? "1" : "0", "-p", base + ".enrollment"});
        return name + (on ? " enrolled" : " not enrolled");
    }
    if (action == "match" || action == "nomatch") {
        run({"spawn", device.udid, "notifyutil", "-p", base + "." + action});
        return std::string(action == "match" ? "matching " : "non-matching ") + noun + " presented";
    }
    throw PevraError("action must be enroll, unenroll, match or nomatch");
}

std::string SimulatorTools::clipboard(const std::string& text) const {
    Subprocess::Options o;
    o.executable = "/usr/bin/xcrun";
    o.arguments = {"simctl", "pbcopy", device.udid};
    o.environment = Shell::environment();
    o.stdinPipe = true;
    o.mergeStderr = true;
    auto child = Subprocess::spawn(o);
    // Drain the tool's output so it can never block on a full pipe while we wait for it.
    int out = child->takeStdout();
    std::thread drain([out] {
        Simulator::LineSplitter([](const std::string&) {}).drain(out);
        ::close(out);
    });
    // One limit for the whole exchange: a tool that never reads cannot block the write either.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                            std::chrono::duration<double>(pasteboardTimeout));
    bool written = writeQuietly(child->stdinFd(), text, deadline);
    // End of input is what tells pbcopy that the text is complete; with the pipe still open, the
    // wait below would use up its whole limit.
    child->closeStdin();
    std::optional<int> status;
    if (written) {
        double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
        // Only the time the write left over is spent here: with a limit of 10 seconds and 3 used
        // for writing, 7 remain. It is held at zero so that a deadline just passed doesn't give a
        // negative wait.
        status = child->waitFor(std::max(0.0, left));
    }
    // No status means that the write or the wait ran out of time. The child has to be ended before
    // the join, because the drain thread reads until the child's output closes.
    if (!status) {
        child->terminateThenKill();
        child->wait();
    }
    drain.join();
    if (!status || *status != 0) throw PevraError("pbcopy failed");
    // Counts graphemes rather than bytes, so an emoji built from several code points is one
    // character.
    return fmt::format("copied {} characters to the simulator clipboard", Text::graphemes(text).size());
}

std::string SimulatorTools::launch(const std::string& bundle) const {
    run({"launch", device.udid, bundle});
    return "launched " + bundle;
}

std::string SimulatorTools::terminate(const std::string& bundle) const {
    try {
        run({"terminate", device.udid, bundle});
    } catch (...) {
        // An app that is not running is as terminated as asked.
    }
    return "terminated " + bundle;
}

// Does one of two separate things. With keychain set, the keychain of the whole device is reset
// and the app stays installed; otherwise only the app is uninstalled.
std::string SimulatorTools::erase(bool keychain) const {
    if (keychain) {
        run({"keychain", device.udid, "reset"});
        return "keychain reset";
    }
    run({"uninstall", device.udid, bundleID});
    return "uninstalled " + bundleID;
}

}  // namespace pevra
