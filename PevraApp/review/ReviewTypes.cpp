#include "review/ReviewTypes.h"

#include "review/ChangesSheetVM.h"
#include "review/DiffLineItem.h"
#include "review/GitCardsVM.h"
#include "review/HunkRowsModel.h"
#include "shell/Links.h"
#include "review/ReviewFactory.h"

#include "tasks/ProjectStore.h"
#include "tasks/TaskVM.h"

#include <QQmlEngine>
#include <QUrl>


static void initReviewResources() { Q_INIT_RESOURCE(review_qml); }

namespace pevra {

QObject* ReviewFactory::changesSheet(QObject* task) {
    auto* t = qobject_cast<TaskVM*>(task);
    if (!t) return nullptr;
    auto* vm = new ChangesSheetVM(*t);
    QQmlEngine::setObjectOwnership(vm, QQmlEngine::JavaScriptOwnership);
    return vm;
}

QObject* ReviewFactory::gitCard(QObject* project) {
    auto* p = qobject_cast<ProjectStore*>(project);
    if (!p) return nullptr;
    // The same card for every ask: a binding that asks again gets the object it already holds.
    if (auto* made = p->findChild<CheckoutCardVM*>(QString(), Qt::FindDirectChildrenOnly)) return made;
    // The card needs the base task, which a project opened without one makes now (the store tells
    // of it on the next turn: this runs inside a binding).
    p->base();
    auto* vm = new CheckoutCardVM(*p, p);
    QQmlEngine::setObjectOwnership(vm, QQmlEngine::CppOwnership);
    return vm;
}

bool ReviewFactory::openLink(const QString& address) { return Links::open(address); }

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
    qmlRegisterType<DiffLineItem>(uri, 1, 0, "DiffLine");
    qmlRegisterSingletonType<ReviewFactory>(uri, 1, 0, "Review",
                                            [](QQmlEngine*, QJSEngine*) -> QObject* { return new ReviewFactory; });
    for (const char* name : {"ChangesSheet", "GitCard", "GitCardFace", "CheckoutMenu", "BranchSwitcher", "PRChip",
                             "FileRow", "HunkRow", "ReviewSymbol"})
        qmlRegisterType(QUrl(QString("qrc:/pevra/review/%1.qml").arg(name)), uri, 1, 0, name);
}

}  // namespace pevra
