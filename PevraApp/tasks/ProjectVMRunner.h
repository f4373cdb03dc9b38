/*
 * Adapts a project view model to the interface through which a task controls its run. Calls go
 * straight to the view model or to its setup, status, screen and activity parts, so the answers
 * reflect their current state and nothing is cached here. Events travel the other way, through
 * callbacks the constructor connects. The runner owns the view model, and both end together.
 */
#pragma once
#include "project/ProjectVM.h"
#include "tasks/TaskParts.h"

#include <memory>

namespace pevra {

/// A task's run as the project view model does it: the view model prepares and runs the
/// checkout's session; the task sees it through `TaskRunner`.
class ProjectVMRunner : public TaskRunner {
public:
    ProjectVMRunner(const std::string& folder, SessionRegistry& registry,
                    std::shared_ptr<SessionFactory> factory = SessionFactory::engine(), AppDefaults* defaults = nullptr);
    ~ProjectVMRunner() override;

    // The view model is made in the constructor and kept until destruction; the reference must not
    // outlive the runner.
    ProjectVM& vm() const { return *vm_; }

    Session::State state() const override { return vm_->status()->state(); }
    bool canStart() const override { return vm_->status()->canStart(); }
    bool isRunning() const override { return vm_->status()->isRunning(); }
    bool agentDriving() const override { return vm_->screen()->agentDriving(); }
    std::optional<std::string> lastError() const override { return vm_->status()->lastError(); }
    std::optional<StartFailure::Words> failureWords() const override { return vm_->status()->failureWords(); }
    void startWhenPrepared() override { vm_->startWhenPrepared(); }
    void stop(bool quitting) override { vm_->stop(quitting); }
    void setDeviceName(const std::string& name) override { vm_->setup()->setDeviceName(name); }
    void setDisplayName(const std::string& name) override { vm_->setDisplayName(name); }
    void setScheme(const std::string& scheme) override { vm_->setup()->setScheme(scheme); }
    std::vector<std::string> schemeNames() const override { return vm_->setup()->schemes(); }
    std::string currentScheme() const override { return vm_->setup()->scheme(); }
    void setAutoRebuild(bool on) override { vm_->setup()->setAutoRebuild(on); }
    void settle(bool rebuild) override { vm_->activity()->settle(rebuild); }
    // Gives the engine's session from inside the view model's own session object, or null while
    // there is none.
    std::shared_ptr<Session> session() const override {
        return vm_->session() ? vm_->session()->engine() : nullptr;
    }
    std::shared_future<void> stopping() const override { return vm_->stopping(); }
    // A snapshot: the log rows are copied and their text converted to UTF-8, so later changes do
    // not show in it. Only the number of schemes is given, not their names.
    Facts facts() const override {
        Facts f;
        f.liveStreaming = vm_->screen()->liveStreaming;
        f.prepareError = vm_->status()->prepareError();
        f.schemes = int(vm_->setup()->schemes().size());
        for (const auto& e : vm_->activity()->log().rows()) f.log.emplace_back(e.date, e.text.toStdString());
        return f;
    }
    void note(const std::string& text) override { vm_->activity()->append(LogEntry::Kind::info, QString::fromStdString(text)); }
    std::function<void(const std::string&, int)> screenshotter() const override;

private:
    std::unique_ptr<ProjectVM> vm_;
};

}  // namespace pevra
