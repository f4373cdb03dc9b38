#pragma once
#include "onboarding/OnboardingEngine.h"

#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pevra {

class GuiPost;
class SerialQueue;

/// The setup step's Xcode part: the installed Xcodes, the pick (the developer folder follows it)
/// and the environment checks. A check run, the developer-folder change before it included, goes
/// through one serial queue, and only the newest run sets the checks. GUI thread.
class XcodeSetupVM : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList xcodes READ xcodes NOTIFY changed)
    Q_PROPERTY(QString selectedXcode READ selectedXcode WRITE pickXcode NOTIFY changed)
    /// The picker's row of the selection, -1 when the list does not hold it: worked out here, as
    /// the list and the selection change together.
    Q_PROPERTY(int selectedXcodeIndex READ selectedXcodeIndex NOTIFY changed)
    Q_PROPERTY(QVariantList checks READ checks NOTIFY changed)
    Q_PROPERTY(bool checking READ checking NOTIFY changed)
    Q_PROPERTY(bool required READ required NOTIFY changed)

public:
    /// `onSetupStep`: whether the setup step shows, where a new selection counts as a pick.
    XcodeSetupVM(OnboardingEngine engine, std::optional<std::string> runtimeDylib, std::function<bool()> onSetupStep,
                 QObject* parent = nullptr);

    QVariantList xcodes() const;
    QString selectedXcode() const { return selectedXcode_; }
    int selectedXcodeIndex() const;
    QVariantList checks() const;
    bool checking() const { return checking_; }
    /// A check that the flow cannot go on without failed.
    bool required() const;
    const std::vector<DevEnvironment::Check>& checkRows() const { return checks_; }

    Q_INVOKABLE void loadXcodes();
    Q_INVOKABLE void runChecks() { runChecks(std::nullopt); }
    /// The picker: the developer folder follows the pick, then the checks run again.
    void pickXcode(const QString& path);

signals:
    void changed();

private:
    struct DeveloperDirChange {
        std::optional<std::string> folder;
    };
    void runChecks(std::optional<DeveloperDirChange> change);
    void xcodesLoaded(std::vector<DevEnvironment::Xcode> list, std::optional<DevEnvironment::Xcode> active);

    OnboardingEngine engine_;
    std::optional<std::string> runtimeDylib_;
    std::function<bool()> onSetupStep_;
    std::shared_ptr<GuiPost> post_;
    std::shared_ptr<SerialQueue> checkQueue_;
    std::vector<DevEnvironment::Xcode> xcodes_;
    QString selectedXcode_;
    std::vector<DevEnvironment::Check> checks_;
    bool checking_ = false;
    unsigned checkGeneration_ = 0;
};

}  // namespace pevra
