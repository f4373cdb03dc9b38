#pragma once
#include "onboarding/AgentSetupVM.h"
#include "onboarding/Coach.h"
#include "onboarding/CoachAnchor.h"
#include "onboarding/NewProjectVM.h"
#include "onboarding/OnboardingVM.h"
#include "onboarding/XcodeSetupVM.h"

#include <QObject>
#include <QtQml/qqml.h>

class QJSEngine;
class QQmlEngine;

// The first-run flow's, the tour's and the new-project sheet's types as their views name them.
struct OnboardingVMForeign {
    Q_GADGET
    QML_FOREIGN(pevra::OnboardingVM)
    QML_NAMED_ELEMENT(OnboardingVM)
};

struct XcodeSetupVMForeign {
    Q_GADGET
    QML_FOREIGN(pevra::XcodeSetupVM)
    QML_NAMED_ELEMENT(XcodeSetupVM)
    QML_UNCREATABLE("made by the flow")
};

struct AgentSetupVMForeign {
    Q_GADGET
    QML_FOREIGN(pevra::AgentSetupVM)
    QML_NAMED_ELEMENT(AgentSetupVM)
    QML_UNCREATABLE("made by the flow")
};

struct NewProjectVMForeign {
    Q_GADGET
    QML_FOREIGN(pevra::NewProjectVM)
    QML_NAMED_ELEMENT(NewProjectVM)
};

struct CoachAnchorForeign {
    Q_GADGET
    QML_FOREIGN(pevra::CoachAnchor)
    QML_NAMED_ELEMENT(CoachAnchor)
};

struct IconTileForeign {
    Q_GADGET
    QML_FOREIGN(pevra::IconTile)
    QML_NAMED_ELEMENT(IconTile)
};

// The app's one tour, which the window's settings start, in every engine.
struct CoachForeign {
    Q_GADGET
    QML_FOREIGN(pevra::Coach)
    QML_NAMED_ELEMENT(Coach)
    QML_SINGLETON
public:
    static pevra::Coach* create(QQmlEngine*, QJSEngine*);
};
