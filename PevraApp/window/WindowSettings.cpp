/*
 * Builds the settings view models the first time a sync finds a settings page open, then keeps
 * pushing the model's state into them. Actions travel the other way, through the hooks that make()
 * hands out, which change the model or call shared services such as the sign-in and the updater.
 * sync() is both the way in and the update step: it asks for the model afresh, calls make() if a
 * page is open, and then copies the page, project, port and account over. The three view models
 * are made together, so screen_ alone tells whether they exist.
 */
#include "window/WindowSettings.h"

#include "shell/AppDefaults.h"
#include "model/AppModel.h"
#include "shell/AppPaths.h"
#include "settings/AppSettingsVM.h"
#include "shell/AppShell.h"
#include "onboarding/Coach.h"
#include "shell/GuiPost.h"
#include "settings/project/ProjectPages.h"
#include "tasks/ProjectStore.h"
#include "settings/SettingsScreen.h"
#include "chat/SignIn.h"
#include "settings/StorageVM.h"
#include "tasks/TaskVM.h"
#include "Theme/Toasts.h"
#include "shell/Updater.h"
#include "agents/DevEnvironment.h"

namespace pevra {

WindowSettings::WindowSettings(std::function<AppModel*()> model, std::function<ProjectStore*()> project, QObject* parent)
    : QObject(parent), model_(std::move(model)), project_(std::move(project)), post_(GuiPost::of(this)) {}

// The Xcode lookup's second step captures this, so what is still posted is cleared before the
// members go.
WindowSettings::~WindowSettings() { post_->clear(); }

QObject* WindowSettings::settingsScreenObject() const { return screen_.get(); }
QObject* WindowSettings::appSettingsObject() const { return appSettings_.get(); }
QObject* WindowSettings::storageObject() const { return storage_.get(); }

// ---- Settings ----

void WindowSettings::make() {
    AppModel* current = model_();
    // An existing screen_ ends this, so closing and reopening settings keeps the same view models
    // and connects the sign-in signals only once.
    if (screen_ || !current) return;
    // The hooks below are kept after this call returns. Through the QPointer they see null once
    // the model is destroyed, which is why they test it before use.
    QPointer<AppModel> model = current;
    const SettingsPage page = current->page().value_or(SettingsPage::of(SettingsPage::Kind::general));
    screen_ = std::make_unique<SettingsScreen>(page, [model](std::optional<SettingsPage> next) {
        if (model) model->setPage(next);
    });
    AppSettingsVM::Hooks hooks;
    // The picker lists the installed Xcodes with their versions, read off the GUI thread; the
    // model reads Claude Code's registration and sign-in again for the Agents page.
    hooks.refreshEnvironment = [this, model] {
        if (model) model->housekeeping().requestEnvironment();
        using Found = std::pair<std::vector<Xcodes::Xcode>, QString>;
        // The first function runs on the worker and captures nothing, so it shares no state with
        // this object; its result reaches the second by value.
        post_->run(
            [] {
                // The list is stored before the active Xcode is asked for. If that second query
                // throws, the picker still gets the installed ones and only the active path stays
                // empty.
                Found found;
                try {
                    found.first = DevEnvironment::installedXcodes();
                    if (auto a = DevEnvironment::activeXcode()) found.second = QString::fromStdString(a->path);
                } catch (const std::exception&) {
                    // What could not be read stays empty in the picker.
                }
                return found;
            },
            [this](Found found) {
                if (!appSettings_) return;
                appSettings_->setXcodes(found.first);
                appSettings_->setActiveXcode(found.second);
            });
    };
    hooks.closeSettings = [model] {
        if (model && model->page()) model->setPage(std::nullopt);
    };
    hooks.dismiss = hooks.closeSettings;
    hooks.checkForUpdates = [] { Updater::shared().check(); };
    hooks.toast = [](Toast t) { Toasts::shared().show(std::move(t)); };
    hooks.startTour = [] { Coach::shared().startTour(); };
    hooks.runSetupAgain = [model] {
        if (model) model->setShowOnboarding(true);
    };
    hooks.signIn = [] { SignIn::shared().start(); };
    hooks.submitCode = [](const QString& code) {
        // The code is stored first because submitCode() takes no argument and works from what the
        // sign-in holds.
        SignIn::shared().setCodeQ(code);
        SignIn::shared().submitCode();
    };
    ProjectPageVM::Hooks pageHooks;
    // Copied here while hooks is still whole; it is moved into AppSettingsVM further down.
    pageHooks.closePage = hooks.closeSettings;
    pageHooks.remove = [model](ProjectStore& project) {
        if (model) model->projects().remove(project);
    };
    pageHooks.deleteAllData = [model](ProjectStore& project) {
        if (model) model->housekeeping().deleteAllData(project);
    };
    ProjectPages::setAppHooks(std::move(pageHooks));
    auto* shell = AppShell::current();
    // Without a current shell the tray counts as unavailable.
    appSettings_ = std::make_unique<AppSettingsVM>(AppDefaults::shared(), shell && shell->trayAvailable(),
                                                   QString::fromStdString(AppPaths::cliPath()), std::move(hooks));
    // The folders are gathered when the function is called, not now, so projects and tasks opened
    // later are included. A destroyed model gives an empty list.
    storage_ = std::make_unique<StorageVM>(
        [model] {
            std::vector<std::string> folders;
            if (model)
                for (auto* p : model->projects().stores()) {
                    folders.push_back(p->folder());
                    for (auto* t : p->tasks()) folders.push_back(t->folder());
                }
            return folders;
        },
        StorageVM::Backend{}, [](Toast t) { Toasts::shared().show(std::move(t)); });
    // The account row follows the shared sign-in; one that ends (signed in or not) reads the
    // status again, so the row reaches "Signed in" or offers "Sign in" once more.
    auto& signIn = SignIn::shared();
    for (auto signal : {&SignIn::needsCodeChanged, &SignIn::errorChanged})
        connect(&signIn, signal, this, &WindowSettings::sync);
    // This fires for a start as well as an end. Both update the row, but only the end asks for the
    // environment again.
    connect(&signIn, &SignIn::runningChanged, this, [this, model] {
        sync();
        if (model && !SignIn::shared().running()) model->housekeeping().requestEnvironment();
    });
    // Emitted last because the three QML properties share this signal, and a binding that reads
    // any of them must find its object.
    emit made();
}

void WindowSettings::sync() {
    AppModel* model = model_();
    if (!model) return;
    // Settings that have never been shown stop at the screen_ test below. Once made, the view
    // models are updated even while settings are closed.
    if (model->page()) make();
    if (!screen_) return;
    // With settings closed the screen keeps its last page, since there is no page to hand over.
    if (model->page()) screen_->setPage(*model->page());
    if (auto* p = project_())
        screen_->setProject(RailProject{QString::fromStdString(p->folder()), QString::fromStdString(p->title()),
                                        p->repository().signable()});
    else
        screen_->setProject(std::nullopt);
    appSettings_->setControlPort(uint16_t(model->control().port()));
    appSettings_->setClaudeConnected(model->housekeeping().claudeConnected());
    const auto& signIn = SignIn::shared();
    AccountState account;
    const QVariantMap auth = model->housekeeping().auth().toMap();
    // Tells a status not read yet from one that says signed out. In both cases loggedIn is false,
    // as an invalid value converts to an empty map, so the row needs this flag too.
    account.authKnown = model->housekeeping().auth().isValid() && !model->housekeeping().auth().isNull();
    account.loggedIn = auth.value("loggedIn").toBool();
    // The name is left unset when the status has no such key, rather than set to an empty string.
    if (auth.contains("account")) account.account = auth.value("account").toString();
    account.running = signIn.running();
    account.needsCode = signIn.needsCode();
    appSettings_->setAccountState(account, signIn.error() ? std::optional(QString::fromStdString(*signIn.error()))
                                                          : std::nullopt);
}

}  // namespace pevra
