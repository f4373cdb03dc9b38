#pragma once
#include "home/NewTaskComposer.h"
#include "home/RebuildButton.h"
#include "home/WelcomeCreation.h"
#include "mascot/MascotItem.h"
#include "shell/PevraCommand.h"
#include "tasks/GitIdentityVM.h"
#include "window/FolderChooser.h"
#include "window/ProjectPanel.h"
#include "window/SidebarPeek.h"
#include "window/TaskRowMenu.h"
#include "window/WindowState.h"

#include <QObject>
#include <QtQml/qqml.h>

class QJSEngine;
class QQmlEngine;

// The window's types as its views name them in QML, with the drawn items of other areas it hosts.
struct MascotItemForeign {
    Q_GADGET
    QML_FOREIGN(pevra::MascotItem)
    QML_NAMED_ELEMENT(MascotView)
};

struct SidebarPeekForeign {
    Q_GADGET
    QML_FOREIGN(pevra::SidebarPeek)
    QML_NAMED_ELEMENT(SidebarPeek)
};

struct ProjectPanelForeign {
    Q_GADGET
    QML_FOREIGN(pevra::ProjectPanel)
    QML_NAMED_ELEMENT(ProjectPanel)
};

struct TaskRowMenuForeign {
    Q_GADGET
    QML_FOREIGN(pevra::TaskRowMenu)
    QML_NAMED_ELEMENT(TaskRowMenu)
};

struct FolderChooserForeign {
    Q_GADGET
    QML_FOREIGN(pevra::FolderChooser)
    QML_NAMED_ELEMENT(FolderChooser)
};

struct WelcomeCreationForeign {
    Q_GADGET
    QML_FOREIGN(pevra::WelcomeCreation)
    QML_NAMED_ELEMENT(WelcomeCreation)
};

struct RebuildButtonForeign {
    Q_GADGET
    QML_FOREIGN(pevra::RebuildButton)
    QML_NAMED_ELEMENT(RebuildControl)
};

struct NewTaskComposerForeign {
    Q_GADGET
    QML_FOREIGN(pevra::NewTaskComposer)
    QML_NAMED_ELEMENT(NewTaskComposer)
};

struct WindowStateForeign {
    Q_GADGET
    QML_FOREIGN(pevra::WindowState)
    QML_NAMED_ELEMENT(WindowState)
};

struct CommandReceiverForeign {
    Q_GADGET
    QML_FOREIGN(pevra::CommandReceiver)
    QML_NAMED_ELEMENT(CommandReceiver)
};

// The one question a merge asks when git has no name and address: the app's one instance, which the
// task store asks through, in every engine.
struct GitIdentityVMForeign {
    Q_GADGET
    QML_FOREIGN(pevra::GitIdentityVM)
    QML_NAMED_ELEMENT(GitIdentity)
    QML_SINGLETON
public:
    static pevra::GitIdentityVM* create(QQmlEngine*, QJSEngine*);
};
