#include "ReviewTypes.h"

#include "ChangesSheetVM.h"
#include "GitCardsVM.h"
#include "HunkRowsModel.h"

#include <QQmlEngine>
#include <QUrl>

static void initReviewResources() { Q_INIT_RESOURCE(review_qml); }

namespace pevra {

void registerReviewTypes() {
    static bool done = false;
    if (done) return;
    done = true;
    initReviewResources();
    const char* uri = "Pevra.Review";
    qmlRegisterUncreatableType<ChangesSheetVM>(uri, 1, 0, "ChangesSheetVM", "made by the window");
    qmlRegisterUncreatableType<HunkRowsModel>(uri, 1, 0, "HunkRowsModel", "made by its sheet");
    qmlRegisterUncreatableType<CheckoutCardVM>(uri, 1, 0, "CheckoutCardVM", "made by the window");
    qmlRegisterUncreatableType<TaskGitCardVM>(uri, 1, 0, "TaskGitCardVM", "made by its card");
    qmlRegisterUncreatableType<CheckoutMenuVM>(uri, 1, 0, "CheckoutMenuVM", "made by its card");
    qmlRegisterUncreatableType<BranchSwitcherVM>(uri, 1, 0, "BranchSwitcherVM", "made by its card");
    for (const char* name : {"ChangesSheet", "GitCard", "GitCardFace", "CheckoutMenu", "BranchSwitcher", "PRChip",
                             "FileRow", "HunkRow", "MenuRow", "ReviewSymbol"})
        qmlRegisterType(QUrl(QString("qrc:/pevra/review/%1.qml").arg(name)), uri, 1, 0, name);
}

}  // namespace pevra
