#pragma once
// An X server of a test's own (Xvfb), on a display number nobody else starts from.
#include "LiveRun.h"
#include "TestKit.h"
#include "support/Files.h"

#include <csignal>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace pevra::testkit {

/// Xvfb on a display number of its own, picked at random far above the ones xvfb-run -a and
/// -displayfd start from: a server that fails to start on a taken number can remove the socket of
/// the one that holds it. It never resets between its clients, as a person's desktop does not: a
/// program started while the last one leaves would find no server to connect to. `name` stays
/// empty when no server came up.
struct LiveDisplay {
    std::unique_ptr<LiveRun> server;
    std::string name;
    explicit LiveDisplay(const std::string& screen = "1600x1000x24") {
        for (int attempt = 0; attempt < 8 && name.empty(); ++attempt) {
            const int number = 1200 + int(std::random_device{}() % 8000);
            if (Files::exists("/tmp/.X" + std::to_string(number) + "-lock")) continue;
            auto run = std::make_unique<LiveRun>(
                "/usr/bin/Xvfb",
                std::vector<std::string>{":" + std::to_string(number), "-screen", "0", screen, "-nolisten", "tcp", "-noreset"});
            // The socket appears before the server answers: a program started then cannot connect.
            const std::string display = ":" + std::to_string(number);
            auto answers = [&] {
                LiveRun ask("/usr/bin/env", {"DISPLAY=" + display, "/usr/bin/xdotool", "getdisplaygeometry"});
                return ask.finish(waitSeconds(20)) == 0;
            };
            if (eventually([&] { return Files::exists("/tmp/.X11-unix/X" + std::to_string(number)) && answers(); },
                           waitSeconds(20))) {
                server = std::move(run);
                name = display;
            }
        }
    }
    /// Ended as a person's server is, so that it takes its lock file and socket with it: killed, it
    /// left them in /tmp, a thousand after a few hundred runs of the suite.
    ~LiveDisplay() {
        if (!server) return;
        server->signal(SIGTERM);
        server->finish(waitSeconds(10));
    }
};

}  // namespace pevra::testkit
