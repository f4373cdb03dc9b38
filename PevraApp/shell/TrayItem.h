#pragma once
#include <QObject>

#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace pevra {

class AppDefaults;

/// The status-area item ("Open Pevra", a separator, "Quit Pevra"), shown while the user default
/// "menuBarItem" is on and the desktop has a status area; without one it never exists and
/// `trayAvailable` is false (the settings grey its switch). Main thread.
class TrayItem : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool trayAvailable READ available CONSTANT)
public:
    /// `available`: whether the desktop has a status area (QSystemTrayIcon::isSystemTrayAvailable).
    TrayItem(AppDefaults& defaults, bool available, QObject* parent = nullptr);
    ~TrayItem() override;

    bool available() const { return available_; }
    bool shown() const { return icon_ != nullptr; }
    /// How many items were made so far (each turn-on makes a new one).
    int made() const { return made_; }
    /// Follows darkness: the icon is drawn for the current appearance.
    void setDark(bool dark);

signals:
    void openRequested();

private:
    void refresh();

    AppDefaults& defaults_;
    bool available_;
    bool dark_ = false;
    int made_ = 0;
    std::unique_ptr<QSystemTrayIcon> icon_;
    std::unique_ptr<QMenu> menu_;
};

}  // namespace pevra
