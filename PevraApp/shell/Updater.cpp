#include "shell/Updater.h"

#include "Theme/Toasts.h"

namespace pevra {

Updater& Updater::shared() {
    static Updater updater;
    return updater;
}

Updater::Updater() : show([](Toast toast) { Toasts::shared().show(std::move(toast)); }) {}

void Updater::start() {
    // No update feed ships with a Linux build: the updater stays off.
}

void Updater::check() {
    if (enabled_) return;
    show(notice(AppInfo::current()));
}

Toast Updater::notice(const AppInfo& info) {
    Toast toast;
    toast.icon = "arrow.down.circle";
    toast.tint = "working";
    toast.duration = 2.6;
    if (AppVersion::isDev(info)) {
        toast.title = "Updates work in the installed app";
        toast.subtitle = "This is a development build";
    } else {
        // The words of a development build would be false in a packaged one.
        toast.title = "Updates come with the package you installed";
    }
    return toast;
}

}  // namespace pevra
