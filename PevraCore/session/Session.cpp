#include "session/Session.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <future>

#include <fmt/format.h>

#include "platform/Paths.h"
#include "reload/HotReload.h"
#include "session/SessionReloadHost.h"
#include "link/RuntimeLinkWire.h"
#include "support/Files.h"
#include "support/PevraError.h"
#include "support/Text.h"
#include "xcode/RecordJSON.h"

#include <unistd.h>

namespace pevra {

// The session's own value types and helpers, named as its members name them.
using namespace SessionTypes;
using namespace BuildSupport;
using namespace RebuildSupport;

// --- Creation ---

std::shared_ptr<Session> Session::create(Config config) { return create(std::move(config), Limits{}); }

std::shared_ptr<Session> Session::create(Config config, Limits limits) {
    std::shared_ptr<Session> session(new Session(std::move(config), limits));
    session->values_.owner = session;
    return session;
}

Session::Session(Config config, Limits limits)
    : limits(limits),
      link(RuntimeLink::create(limits.link)),
      workQueue(SerialQueue::create("pevra.session")),
      buildHandle(RunHandle::make()),
      values_(std::move(config), workQueue),
      snapshots_(values_, [this](std::vector<std::string> saved) { reloadNow(std::move(saved)); }),
      records_(values_.stateDir()),
      imports_(records_, files_, snapshots_),
      builder_(values_, files_, snapshots_, records_, imports_, buildHandle),
      drivers_(DriverSettling::Hooks{
          [this](const Event& event) { send(event); },
          [this](Date date) { builder_.stampBuild(date); },
          [this](const PendingDriver& p) { records_.copyEmittedInterface(p.module, *p.modulePath, p.searchPaths); },
          [this](const PendingDriver& p) {
              if (p.run->process()) buildHandle->detach(p.run->process().get());
          },
          [this] { assertLocked(); }}),
      device_(values_, link),
      installer_(values_, this->limits, builder_, stepLog_),
      launcher_(values_, this->limits, link, buildHandle, builder_, installer_, files_, stepLog_, device_),
      warmUp_(values_, records_, buildHandle, limits.warmUp),
      reloadHost_(std::make_unique<SessionReloadHost>(*this)),
      reload_(std::make_unique<HotReload>(*reloadHost_, drivers_)),
      holds_(values_, Holds::Hooks{
          [this](std::vector<std::string> files) { reload_->handleChanges(std::move(files), /*forced=*/true, 0); },
          [this] { rebuildWaitingOrStandInLocked(); },
          [this](Date savedAt) {
              std::weak_ptr<Session> weak = weak_from_this();
              workQueue->asyncAfter(this->limits.holdCheck, [weak, savedAt] { holdCheck(weak, savedAt); });
          }}),
      rebuildHost_(values_),
      fastRebuild_({rebuildHost_, builder_, files_, records_, snapshots_, imports_, stepLog_, drivers_, *reload_,
                    rebuildTimings, buildHandle, limits.stepLimit}) {
    builder_.beforeBuild = [this] {
        fastRebuild_.compileAhead().group.wait();
        drivers_.settle(false);
    };
    values_.afterStateChange = [this] { replayQueuedChanges(); };
    // A plain launch would bring the app back without the runtime library and without the edits
    // made since the build; the session's own relaunch brings both. An app whose last launch never
    // connected is left alone: it would not answer this time either, and the ready that follows each
    // relaunch asks again, so an app that quits at launch would be relaunched for ever.
    device_.relaunchExitedApp = [this](double seconds) {
        std::weak_ptr<Session> weak = weak_from_this();
        auto again = [weak] {
            auto self = weak.lock();
            if (self && self->state() == State::appExited && self->launcher_.launchFailures == 0) self->relaunchNow(false);
        };
        if (workQueue->isCurrent()) return again();
        auto done = std::make_shared<std::promise<void>>();
        auto finished = done->get_future();
        workQueue->async([again, done] {
            again();
            done->set_value();
        });
        // As long as the caller may wait; the resend then tells how it went.
        finished.wait_for(std::chrono::duration<double>(seconds));
    };
    try {
        Files::createDirectories(stateDir() + "/thunks");
    } catch (...) {
        // The first hot reload reports it if the folder is still missing.
    }
}

Session::~Session() {
    link->stop();
}

// --- Observable face ---

void Session::handleChanges(std::vector<std::string> files, bool forced, int settling) {
    reload_->handleChanges(std::move(files), forced, settling);
}

void Session::reloadNow(std::optional<std::vector<std::string>> files) {
    changes_.addPending();
    std::weak_ptr<Session> weak = weak_from_this();
    workQueue->async([weak, files = std::move(files)] {
        auto self = weak.lock();
        if (!self) return;
        std::vector<std::string> list;
        if (files) {
            list = *files;
        } else {
            for (const auto& m : self->modules()) list.insert(list.end(), m.sourceFiles.begin(), m.sourceFiles.end());
        }
        self->handleChanges(std::move(list), /*forced=*/true, 1);
    });
}

void Session::replayQueuedChanges() {
    State s = state();
    if (s != State::ready && s != State::failed && s != State::appExited) return;
    auto queued = changes_.takeQueued();
    std::vector<std::string> files(queued.files.begin(), queued.files.end());
    const int batches = queued.batches;
    const bool forced = queued.forced;
    if (files.empty()) return;
    send(Event::info("reloading " + std::to_string(files.size()) + " file(s) saved during the build"));
    std::weak_ptr<Session> weak = weak_from_this();
    workQueue->async([weak, files = std::move(files), forced, batches] {
        if (auto self = weak.lock()) self->handleChanges(files, forced, batches);
    });
}


// --- State folder ---

void Session::keepDiagnostics(const std::string& text, ReloadRecord& record) const {
    std::string clipped = SessionBasics::clipDiagnostics(text, 16384);
    record.diagnostics = clipped;
    if (clipped == text) return;
    std::string logs = stateDir() + "/logs";
    try {
        Files::createDirectories(logs);
    } catch (...) {
        // The write below fails as well; the record keeps the clipped text.
    }
    std::string path = logs + "/reload-" + std::to_string(record.id) + ".txt";
    try {
        Files::writeAtomically(path, text);
        record.logPath = path;
    } catch (...) {
        // The record keeps the clipped text, without a path to the whole.
    }
    auto names = Files::list(logs);
    if (!names || names->size() < 51) return;
    auto idOf = [](const std::string& name) -> int64_t {
        if (name.size() <= 11) return 0;
        std::string middle = name.substr(7, name.size() - 11);
        try {
            size_t used = 0;
            int64_t id = std::stoll(middle, &used);
            return used == middle.size() ? id : 0;
        } catch (...) {
            return 0;
        }
    };
    std::stable_sort(names->begin(), names->end(),
                     [&](const std::string& a, const std::string& b) { return idOf(a) < idOf(b); });
    for (size_t i = 0; i + 50 < names->size(); ++i) ::unlink((logs + "/" + (*names)[i]).c_str());
}



}  // namespace pevra
