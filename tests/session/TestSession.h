#pragma once
#include <memory>
#include <string>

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
