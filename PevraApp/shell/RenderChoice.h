#pragma once
#include <QString>

/// Which scene graph renderer the app asks Qt Quick for. A desktop keeps Qt's default
/// (accelerated); the software renderer is chosen only where there is nothing to accelerate: the
/// offscreen and minimal platforms and a virtual X server (Xvfb), or when QT_QUICK_BACKEND asks
/// for it. Views must look the same either way.
namespace pevra::RenderChoice {

struct Facts {
    QString platform;      // QGuiApplication::platformName()
    QString quickBackend;  // QT_QUICK_BACKEND
    QString screenName;    // the primary screen's; Xvfb names its one output "screen"
    /// This process's, once the application object exists.
    static Facts current();
};

bool softwareRenderer(const Facts& facts);

}  // namespace pevra::RenderChoice
