/*
 * Checks how panels close: close() and a posted dismiss first ask the mark set for that panel in
 * the shared ModalGuard, while setPresented(false) closes without asking. The guard is one object
 * for all panels, and it keeps its marks by panel address.
 */
#include "Modal.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace pevra;

TEST(Modal, CloseAsksOnlyThisPanelsMarkOncePerAttempt) {
    ModalState panel, other;
    panel.setPresented(true);
    other.setPresented(true);
    int asked = 0;
    bool hold = true;
    ModalGuard::shared().setHoldOpen(&panel, [&] {
        ++asked;
        // True keeps the panel open, false lets it close.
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
    // The mark refers to locals of this test, so it is taken out of the shared guard.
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
    // On the heap, so the panel can be destroyed while the test goes on.
    auto panel = std::make_unique<ModalState>();
    panel->setPresented(true);
    ModalGuard::shared().setHoldOpen(panel.get(), [] { return true; });
    panel->setPresented(false);
    EXPECT_FALSE(panel->isPresented());
    // Used only as a key after the panel is gone, never dereferenced.
    ModalState* raw = panel.get();
    panel.reset();
    EXPECT_FALSE(ModalGuard::shared().hasHoldOpen(raw));
}
