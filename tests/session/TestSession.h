#pragma once
#include <algorithm>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "TestKit.h"
#include "session/Session.h"
#include "support/Files.h"

/// A session on a fresh project folder under a private home, so its state folder is private too.
struct TestSession {
    pevra::testkit::StandinHome home;
    std::string folder;
    std::shared_ptr<pevra::Session> session;

    explicit TestSession(const std::string& name = "My App", pevra::Session::Limits limits = {})
        : folder(home.home() + "/" + name) {
        pevra::Files::createDirectories(folder);
        session = pevra::Session::create(pevra::Session::Config(folder, std::nullopt, std::nullopt, "/r.so"), limits);
    }
    // Events after the test body would reach handlers that captured its locals.
    ~TestSession() {
        session->setOnEvent(nullptr);
        session->stop(false);
    }
    pevra::Session& operator*() { return *session; }
    pevra::Session* operator->() { return session.get(); }
};

/// The keys replaced live in each file that has any, by path.
inline std::map<std::string, std::set<std::string>> liveReplacedByFile(const pevra::Session& s) {
    std::map<std::string, std::set<std::string>> out;
    for (const auto& [path, file] : s.files().records())
        if (!file.live.replaced.empty()) out[path] = file.live.replaced;
    return out;
}

/// The files that reached the app by whole-file injection.
inline std::set<std::string> injectedFiles(const pevra::Session& s) {
    std::set<std::string> out;
    for (const auto& [path, file] : s.files().records())
        if (file.injected) out.insert(path);
    return out;
}

/// The session's events as "<kind> <text>" lines, from any thread. Console lines and build
/// progress depend on the machine and are left out.
struct EventLines {
    std::mutex lock;
    std::vector<std::string> lines;

    void attach(pevra::Session& s) {
        s.setOnEvent([this](const pevra::Session::Event& e) {
            using K = pevra::Session::Event::Kind;
            std::string line;
            switch (e.kind) {
                case K::info: line = "info " + e.text; break;
                case K::warning: line = "warning " + e.text; break;
                case K::error: line = "error " + e.text; break;
                case K::state: line = "state " + std::string(pevra::SessionTypes::rawValue(e.state)); break;
                case K::progress: line = "progress " + e.text; break;
                case K::relaunchApplies: line = "relaunchApplies"; break;
                default: return;
            }
            std::lock_guard g(lock);
            lines.push_back(std::move(line));
        });
    }
    std::vector<std::string> snapshot() {
        std::lock_guard g(lock);
        return lines;
    }
    std::vector<std::string> take() {
        std::lock_guard g(lock);
        return std::exchange(lines, {});
    }
};
