#pragma once
#include "shell/AppDefaults.h"
#include "model/AppModel.h"
#include "StoreTestKit.h"
#include "support/Clock.h"

#include <QThread>

#include <future>

namespace pevra::modeltest {

using namespace pevra::tasktest;

/// A run that holds an engine session object (never started), so control requests can name it.
class SessionRunner : public ScriptedRunner {
public:
    std::shared_ptr<Session> session() const override { return held; }
    std::shared_future<void> stopping() const override { return stops; }
    std::shared_ptr<Session> held;
    std::shared_future<void> stops;
};

/// The model over real stores in a private home: scripted runs and conversations, a manual clock,
/// no control server unless a test starts one.
struct ModelHarness : Harness {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::unique_ptr<AppDefaults> defaults;
    std::map<std::string, SessionRunner*> runs;  // by task folder, the latest made
    std::vector<std::string> housekeeping;
    std::unique_ptr<AppModel> model;

    ModelHarness() {
        Clock::setCurrent(clock);
        defaults = std::make_unique<AppDefaults>("dev.pevra.ModelTest");
    }
    ~ModelHarness() {
        model.reset();
        QCoreApplication::processEvents();
        Clock::setCurrent(nullptr);
    }

    AppModel::Options options() {
        AppModel::Options o;
        o.defaults = defaults.get();
        o.services = services();
        o.services.app = nullptr;  // the model itself
        o.services.makeRunner = [this](const std::string& folder) {
            auto r = std::make_unique<SessionRunner>();
            runs[folder] = r.get();
            return r;
        };
        o.controlServer = false;
        o.lookUpEnvironment = false;
        o.bringToFront = [] {};
        auto note = [this](const char* what) { return [this, what] { housekeeping.push_back(what); }; };
        o.housekeeping = {note("environment"), note("sweep"), note("rest"), note("prune"), note("visibility")};
        return o;
    }

    AppModel& make(AppModel::Options o) {
        model = std::make_unique<AppModel>(std::move(o));
        EXPECT_TRUE(pump([&] { return model->control().started(); }));
        return *model;
    }
    AppModel& make() { return make(options()); }

    /// Every open store loaded.
    bool loaded() {
        return pump([&] {
            for (auto* p : model->projects().stores())
                if (!p->loaded()) return false;
            return true;
        });
    }

    /// A control request on a thread of its own, the GUI thread handling events meanwhile.
    JSONValue ask(JSONValue request) {
        auto reply = std::async(std::launch::async, [&, request] { return model->registry().handle(request); });
        EXPECT_TRUE(pump([&] { return reply.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }))
            << request.dump();
        return reply.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready ? reply.get() : JSONValue();
    }

    /// A repository folder with the given saved tasks.
    std::string project(const std::string& name, const std::vector<TaskRecord>& records = {}) {
        std::string folder = dir / name;
        makeRepository(folder);
        if (!records.empty()) Files::writeAtomically(TasksFile::path(folder), *TasksFile::encode(records));
        return folder;
    }

    /// Gives the task's run an engine session held by the registry; the session object.
    std::shared_ptr<Session> live(TaskVM& task) {
        auto& run = static_cast<SessionRunner&>(task.runner());
        run.held = Session::create(Session::Config(task.folder(), std::nullopt, std::nullopt, ""));
        model->registry().add(run.held);
        return run.held;
    }
};

/// The folders of the model's projects, in its order.
inline std::vector<std::string> folders(const AppModel& m) {
    std::vector<std::string> out;
    for (auto* p : m.projects().stores()) out.push_back(p->folder());
    return out;
}

/// The selected task's title, or nothing.
inline std::string selectedTitle(const AppModel& m) {
    return m.projects().task() ? m.projects().task()->record().title : "";
}

}  // namespace pevra::modeltest
