#pragma once
#include "onboarding/OnboardingEngine.h"
#include "Theme/Toast.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace pevra {

class GuiPost;

/// The last step's choice of a first project: a folder the person picked, or the sample app,
/// installed off the GUI thread. GUI thread.
class FirstProjectVM : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString chosenFolder READ chosenFolder NOTIFY changed)
    Q_PROPERTY(bool sampleAvailable READ sampleAvailable NOTIFY changed)
    Q_PROPERTY(bool installingSample READ installingSample NOTIFY changed)

public:
    FirstProjectVM(OnboardingEngine engine, std::function<void(Toast)> toast, QObject* parent = nullptr);

    QString chosenFolder() const { return QString::fromStdString(chosenFolder_.value_or("")); }
    const std::optional<std::string>& folder() const { return chosenFolder_; }
    bool sampleAvailable() const { return sampleAvailable_; }
    bool installingSample() const { return installingSample_; }

    /// Asks whether the sample app can be installed.
    void lookForSample();
    /// "Try the sample app": installs it off the GUI thread and chooses its folder.
    Q_INVOKABLE void useSample() { useSample(nullptr); }
    void useSample(std::function<void()> then);
    /// The folder panel's pick: a project or workspace stands for the folder holding it.
    Q_INVOKABLE void choose(const QUrl& url);

signals:
    void changed();

private:
    OnboardingEngine engine_;
    std::function<void(Toast)> toast_;
    std::shared_ptr<GuiPost> post_;
    std::optional<std::string> chosenFolder_;
    bool sampleAvailable_ = false;
    bool installingSample_ = false;
};

}  // namespace pevra
