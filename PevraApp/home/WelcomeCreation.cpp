/*
 * Creates a project from a description in one background job and reports the result through
 * signals. create takes the name, identifier and parent folder first, so the job works on plain
 * values, then posts the outcome back to the GUI thread. creating_ spans the whole trip and blocks
 * a second start; an empty failure string marks success.
 */
#include "home/WelcomeCreation.h"

#include "shell/AppDefaults.h"
#include "shell/GuiPost.h"
#include "home/Welcome.h"
#include "support/SerialQueue.h"
#include "xcode/ProjectTemplate.h"

#include <QDir>
#include <filesystem>

namespace pevra {

WelcomeCreation::Settings WelcomeCreation::appSettings() {
    return {[] { return AppDefaults::shared().string("organizationID"); },
            [] { return AppDefaults::shared().string("newProjectParent", QDir::homePath().toStdString() + "/Developer"); }};
}

WelcomeCreation::WelcomeCreation(Settings settings, QObject* parent) : QObject(parent), settings_(std::move(settings)) {}

void WelcomeCreation::create(const QString& text) {
    const std::string description = text.trimmed().toStdString();
    // Blank text or a running creation returns before anything changes, so an earlier error stays
    // visible.
    if (description.empty() || creating_) return;
    creating_ = true;
    error_.clear();
    emit stateChanged();

    const std::string name = projectName(description);
    ProjectTemplate::Options options(name, organizationID(settings_.organizationID()), ProjectTemplate::Interface::swiftUI);
    const std::string parent = settings_.parent();
    QPointer<WelcomeCreation> self(this);
    GuiPost::of(this)->run([self, options, parent, name, description] {
        std::string folder, failure;
        try {
            std::filesystem::create_directories(parent);
            folder = ProjectTemplate::create(options, parent);
        } catch (const std::exception& e) {
            failure = e.what();
            // Success is judged below by an empty `failure`, so an exception without text needs
            // words here or it would be announced as a created project.
            if (failure.empty()) failure = "Couldn't create the project.";
        }
        GuiPost::toGui(self, [self, folder, failure, name, description] {
            // Reset and announced before created goes out, so a receiver of that signal already
            // sees creating as false.
            self->creating_ = false;
            if (!failure.empty()) self->error_ = QString::fromStdString(failure);
            emit self->stateChanged();
            if (failure.empty())
                emit self->created(QString::fromStdString(folder), QString::fromStdString(name),
                                   QString::fromStdString(welcomePrompt(description)));
        });
    });
}

}  // namespace pevra
