/*
 * Draws the swatch gallery once in light and once in dark, and compares the pixel at the centre of
 * each named swatch with what Theme resolves for that name.
 */
#include "AppTestKit.h"
#include "Theme/Theme.h"

#include <gtest/gtest.h>

using namespace pevra;
using namespace pevra::apptest;

// Each swatch shows its theme colour, composed over the background where it is translucent.
TEST(Screens, SwatchesMatchTheThemeInLightAndDark) {
    for (bool dark : {false, true}) {
        Scene scene(galleryFile("Swatches.qml"), {560, 260}, dark);
        ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
        const QImage image = scene.grab();
        keep(image, dark ? "swatches-dark" : "swatches-light");
        const QColor bg = Theme::resolved("bg", dark);
        // The loop variable is a QString so that "swatch_" + name below joins strings; each name
        // listed needs an item called that in the gallery, or the test stops there.
        for (const QString name : {"bg", "panel", "tree", "selected", "raised", "line", "text", "text2", "text3",
                                   "inkText", "review", "pick", "reload", "working", "git", "add", "del", "addBg",
                                   "delBg", "hairline", "pickNS", "inverseSurface"}) {
            QQuickItem* swatch = scene.find("swatch_" + name);
            ASSERT_TRUE(swatch) << name.toStdString();
            const QPoint centre = sceneRect(swatch).center().toPoint();
            // The grabbed pixel is already blended, so the expected colour is blended over the
            // same appearance's bg.
            EXPECT_TRUE(pixelIs(image, centre.x(), centre.y(), composite(Theme::resolved(name, dark), bg)))
                << name.toStdString() << (dark ? " dark" : " light");
        }
    }
    Theme::shared().setAppearance(AppearanceChoice::system);
}
