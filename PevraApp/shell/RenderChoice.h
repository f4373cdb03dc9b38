#pragma once
#include <QString>

#include <functional>

/// Which scene graph renderer the app asks Qt Quick for. A machine with a graphics processor keeps
/// Qt's default (accelerated); the software renderer is chosen only where there is nothing to
/// accelerate: the offscreen and minimal platforms, an X server whose OpenGL is itself a software
/// rasteriser (Xvfb, a machine without a GPU), or when QT_QUICK_BACKEND asks for it.
namespace pevra::RenderChoice {

struct Facts {
    QString platform;      // QGuiApplication::platformName()
    QString quickBackend;  // QT_QUICK_BACKEND
    /// The OpenGL renderer string, empty when no context can be made; asked only when needed.
    std::function<QString()> glRenderer;
    /// This process's, once the application object exists.
    static Facts current();
};

bool softwareRenderer(const Facts& facts);

}  // namespace pevra::RenderChoice
