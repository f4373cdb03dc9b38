#pragma once
// A person's machine for the real `Pevra`: a fresh home with the stand-in Xcode and claude where a
// person installs them, an X server of its own, and the app started there with a probe folder.
#include "LiveWindow.h"
#include "platform/Defaults.h"
#include "support/Json.h"

#include <QFileInfo>

#include <xcb/xcb.h>

#include <unistd.h>

namespace pevra::apptest {

struct LiveApp {
    LiveDisplay display;
    testkit::LiveProject project;  // the sample's folder in the home; HOME and the tool root set
    std::string home = project.home.home();
    testkit::ScopedEnv env;
    Prober probe{home + "/probes"};
    std::unique_ptr<testkit::LiveRun> app;

    /// `scenario` is the stand-in claude's script; `signedIn` whether claude has an account yet.
    LiveApp(const JSONValue& scenario, bool signedIn) : project("Developer/SampleTodos") {
        Files::createDirectories(home + "/.local/bin");
        ::symlink((testkit::binaryDir() + "/standin/agents/claude").c_str(), (home + "/.local/bin/claude").c_str());
        Files::writeAtomically(home + "/.claude.json", signedIn ? R"({"oauthAccount":{"emailAddress":"dev@example.com"}})"
                                                                : "{}");
        play(scenario);
        // The person's own git identity, which their merges carry.
        Files::writeAtomically(home + "/.gitconfig", "[user]\n\tname = Dev Person\n\temail = dev@example.com\n");
        env.set("DISPLAY", display.name);
        env.set("QT_QPA_PLATFORM", "xcb");
        env.set("QT_QUICK_BACKEND", "software");
        env.set("PEVRA_STANDIN_SCENARIO", home + "/scenario.json");
        Files::createDirectories(home + "/tmp");
        env.set("TMPDIR", home + "/tmp");
    }
    /// The stand-in claude's script for the agents started from now on.
    void play(const JSONValue& scenario) const { Files::writeAtomically(home + "/scenario.json", scenario.dump()); }
    static bool canRun() { return QFileInfo::exists("/usr/bin/Xvfb") && QFileInfo::exists("/usr/bin/xdotool"); }

    /// Starts the app; each start has a probe folder of its own (its pictures count from 1 again).
    void launch() {
        if (launches++ > 0) probe = Prober(home + "/probes-" + std::to_string(launches));
        app = std::make_unique<testkit::LiveRun>(PEVRA_APP_BINARY, std::vector<std::string>{"--probe-dir", probe.dir()});
    }
    int launches = 0;
    /// Ends the app as Quit does; its status.
    int quit(double limit = testkit::waitSeconds(120)) {
        if (!app) return -1;
        app->signal(SIGTERM);
        return app->finish(limit).value_or(-1);
    }

    /// The window's picture from the app's own "appshot" (what `pevra ctl appshot` writes); a
    /// null picture when the app did not answer.
    QImage windowShot() {
        const std::string path = home + "/appshot-" + std::to_string(++shots) + ".png";
        return runProgram(project.pevra, {"ctl", "appshot", "path=" + path}, project.folder) == 0
                   ? QImage(QString::fromStdString(path))
                   : QImage();
    }
    int shots = 0;

    std::string defaultsFile() const { return home + "/Library/Preferences/" + Defaults::standardDomain + ".json"; }
    JSONValue defaults() const {
        auto all = Json::parse(Files::read(defaultsFile()).value_or("{}")).value_or(JSONValue::object());
        return all.is_object() ? all : JSONValue::object();
    }
    /// Writes one key of the app's defaults as another program would; the app follows the file.
    void setDefault(const std::string& key, const JSONValue& value) const {
        auto all = defaults();
        all[key] = value;
        Files::createDirectories(home + "/Library/Preferences");
        Files::writeAtomically(defaultsFile(), all.dump());
    }
    /// The probe's text plus the app's output, for failure messages.
    std::string shown(const std::optional<Probe>& pr) const {
        return (pr ? pr->dump() : std::string("no probe")) + (app ? app->output() : std::string());
    }
};

/// Takes the keyboard from every window of `display`, as when the person last clicked another
/// program's window: only the app's own doing can bring it back, where no window manager runs.
inline void dropKeyboard(const std::string& display) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    if (!xcb_connection_has_error(c)) {
        xcb_set_input_focus(c, XCB_INPUT_FOCUS_NONE, XCB_NONE, XCB_CURRENT_TIME);
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // a round trip: done
    }
    xcb_disconnect(c);
}

/// The mean brightness of a picture (0 to 255), sampled.
inline int brightness(const QImage& image) {
    long sum = 0, n = 0;
    for (int y = 0; y < image.height(); y += 7)
        for (int x = 0; x < image.width(); x += 7, ++n) sum += qGray(image.pixel(x, y));
    return n ? int(sum / n) : 0;
}

}  // namespace pevra::apptest
