#pragma once
#include "review/ChangesSheetVM.h"
#include "review/DiffLineItem.h"
#include "review/GitCardsVM.h"
#include "review/HunkRowsModel.h"
#include "review/ReviewFactory.h"

#include <QObject>
#include <QtQml/qqml.h>

// The review's types as its views name them in QML. The view models come only from the window or
// their cards; the hunk cards draw the mascot of "Pevra.Window".
struct ChangesSheetVMForeign {
    Q_GADGET
    QML_FOREIGN(pevra::ChangesSheetVM)
    QML_NAMED_ELEMENT(ChangesSheetVM)
    QML_UNCREATABLE("made by the window")
};

struct HunkRowsModelForeign {
    Q_GADGET
    QML_FOREIGN(pevra::HunkRowsModel)
    QML_NAMED_ELEMENT(HunkRowsModel)
    QML_UNCREATABLE("made by its sheet")
};

struct CheckoutCardVMForeign {
    Q_GADGET
    QML_FOREIGN(pevra::CheckoutCardVM)
    QML_NAMED_ELEMENT(CheckoutCardVM)
    QML_UNCREATABLE("made by the window")
};

struct TaskGitCardVMForeign {
    Q_GADGET
    QML_FOREIGN(pevra::TaskGitCardVM)
    QML_NAMED_ELEMENT(TaskGitCardVM)
    QML_UNCREATABLE("made by its card")
};

struct CheckoutMenuVMForeign {
    Q_GADGET
    QML_FOREIGN(pevra::CheckoutMenuVM)
    QML_NAMED_ELEMENT(CheckoutMenuVM)
    QML_UNCREATABLE("made by its card")
};

struct BranchSwitcherVMForeign {
    Q_GADGET
    QML_FOREIGN(pevra::BranchSwitcherVM)
    QML_NAMED_ELEMENT(BranchSwitcherVM)
    QML_UNCREATABLE("made by its card")
};

struct DiffLineItemForeign {
    Q_GADGET
    QML_FOREIGN(pevra::DiffLineItem)
    QML_NAMED_ELEMENT(DiffLine)
};

// One per engine, made on first use.
struct ReviewFactoryForeign {
    Q_GADGET
    QML_FOREIGN(pevra::ReviewFactory)
    QML_NAMED_ELEMENT(Review)
    QML_SINGLETON
};
