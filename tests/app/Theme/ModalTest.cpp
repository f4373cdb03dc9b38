#include "Theme/Modal.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <memory>

using namespace pevra;

TEST(Modal, CloseAsksOnlyThisPanelsMarkOncePerAttempt) {
    ModalState panel, other;
    panel.setPresented(true);
    other.setPresented(true);
    int asked = 0;
    bool hold = true;
    ModalGuard::shared().setHoldOpen(&panel, [&] {
        ++asked;
        return hold;
    });
    EXPECT_FALSE(panel.close());
    EXPECT_TRUE(panel.isPresented());
    EXPECT_EQ(asked, 1);
    // Another panel is not held by this panel's mark.
    EXPECT_TRUE(other.close());
    EXPECT_FALSE(other.isPresented());
    EXPECT_EQ(asked, 1);

    hold = false;
    EXPECT_TRUE(panel.close());
    EXPECT_FALSE(panel.isPresented());
    EXPECT_EQ(asked, 2);
    ModalGuard::shared().clearHoldOpen(&panel);
}

TEST(Modal, DismissRequestClosesShownPanelsThroughTheGuard) {
    ModalState shown, hidden, held;
    shown.setPresented(true);
    held.setPresented(true);
    int asked = 0;
    ModalGuard::shared().setHoldOpen(&held, [&] { return ++asked, true; });
    ModalGuard::shared().setHoldOpen(&hidden, [&] { return ++asked, true; });
    QSignalSpy hiddenChanged(&hidden, &ModalState::isPresentedChanged);
    ModalGuard::shared().postDismiss();
    EXPECT_FALSE(shown.isPresented());
    EXPECT_TRUE(held.isPresented());
    EXPECT_EQ(asked, 1);  // the hidden panel was not asked
    EXPECT_EQ(hiddenChanged.count(), 0);
}

TEST(Modal, SettingFromOutsideBypassesTheMarkAndAGonePanelDropsIt) {
    auto panel = std::make_unique<ModalState>();
    panel->setPresented(true);
    ModalGuard::shared().setHoldOpen(panel.get(), [] { return true; });
    panel->setPresented(false);
    EXPECT_FALSE(panel->isPresented());
    ModalState* raw = panel.get();
    panel.reset();
    EXPECT_FALSE(ModalGuard::shared().hasHoldOpen(raw));
}

// A panel shown over another of its window adds no dim of its own (the window under both is
// dimmed once); once the one under it goes, it dims the window itself. A panel of another window
// dims its own.
TEST(Modal, APanelOverAnotherOfItsWindowIsStacked) {
    QQuickWindow window, otherWindow;
    QQuickItem view(window.contentItem()), otherView(otherWindow.contentItem());
    ModalState first(&view), second(&view), elsewhere(&otherView);
    QSignalSpy secondChanged(&second, &ModalState::stackedChanged);
    first.setPresented(true);
    EXPECT_FALSE(first.stacked());
    second.setPresented(true);
    EXPECT_TRUE(second.stacked());
    EXPECT_FALSE(first.stacked());
    elsewhere.setPresented(true);
    EXPECT_FALSE(elsewhere.stacked()) << "over a panel of another window";

    first.setPresented(false);
    EXPECT_FALSE(second.stacked());
    EXPECT_EQ(secondChanged.count(), 2);
    // Shown again, it comes over the one that stayed.
    first.setPresented(true);
    EXPECT_TRUE(first.stacked());
    EXPECT_FALSE(second.stacked());
    {
        // A panel gone while it shows leaves the one over it on its own.
        elsewhere.setPresented(false);
        auto under = std::make_unique<ModalState>(&otherView);
        ModalState over(&otherView);
        under->setPresented(true);
        over.setPresented(true);
        EXPECT_TRUE(over.stacked());
        under.reset();
        EXPECT_FALSE(over.stacked());
    }
    second.setPresented(false);
    EXPECT_FALSE(first.stacked());
    first.setPresented(false);
}
