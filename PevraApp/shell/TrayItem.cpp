/*
 * Keeps a tray icon and its menu in step with a user setting. Construction and each change of that
 * setting lead to `refresh`, which builds or destroys both together, and `icon_` being set is the
 * sole record that the item is shown.
 */
#include "shell/TrayItem.h"

#include "shell/AppDefaults.h"
#include "shell/AppIcon.h"

#include <QCoreApplication>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace pevra {

TrayItem::TrayItem(AppDefaults& defaults, bool available, QObject* parent)
    : QObject(parent), defaults_(defaults), available_(available) {
    connect(&defaults_, &AppDefaults::changed, this, [this](const QString& key) {
        if (key == "menuBarItem") refresh();
    });
    refresh();
}

TrayItem::~TrayItem() = default;

void TrayItem::setDark(bool dark) {
    if (dark == dark_) return;
    dark_ = dark;
    // Without an icon the value is only remembered, and `refresh` uses it for the next one.
    if (icon_) icon_->setIcon(QPixmap::fromImage(trayIconImage(dark_)));
}

void TrayItem::refresh() {
    const bool on = available_ && defaults_.boolean("menuBarItem", true);
    if (on == shown()) return;
    if (!on) {
        // The icon goes first because it refers to the menu without owning it.
        icon_.reset();
        menu_.reset();
        return;
    }
    menu_ = std::make_unique<QMenu>();
    menu_->addAction("Open Pevra", this, [this] { emit openRequested(); });
    menu_->addSeparator();
    menu_->addAction("Quit Pevra", qApp, &QCoreApplication::quit);
    icon_ = std::make_unique<QSystemTrayIcon>(QPixmap::fromImage(trayIconImage(dark_)));
    icon_->setToolTip("Pevra");
    icon_->setContextMenu(menu_.get());
    connect(icon_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) emit openRequested();
    });
    icon_->show();
    ++made_;
}

}  // namespace pevra
