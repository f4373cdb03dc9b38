#include "RenderChoice.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

namespace pevra::RenderChoice {

namespace {

QString probeRenderer() {
    QOpenGLContext context;
    if (!context.create()) return {};
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface)) return {};
    const auto* text = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    QString renderer = text ? QString::fromLatin1(text) : QString();
    context.doneCurrent();
    return renderer;
}

}  // namespace

Facts Facts::current() {
    Facts facts;
    facts.platform = QGuiApplication::platformName();
    facts.quickBackend = qEnvironmentVariable("QT_QUICK_BACKEND");
    facts.glRenderer = probeRenderer;
    return facts;
}

bool softwareRenderer(const Facts& facts) {
    if (!facts.quickBackend.isEmpty()) return facts.quickBackend == "software";
    const QString platform = facts.platform.toLower();
    if (platform == "offscreen" || platform == "minimal" || platform == "vnc") return true;
    if (!facts.glRenderer) return false;
    const QString renderer = facts.glRenderer().toLower();
    if (renderer.isEmpty()) return true;  // no OpenGL at all: only the software renderer draws
    for (const char* rasteriser : {"llvmpipe", "softpipe", "software rasterizer", "swrast"})
        if (renderer.contains(rasteriser)) return true;
    return false;
}

}  // namespace pevra::RenderChoice
