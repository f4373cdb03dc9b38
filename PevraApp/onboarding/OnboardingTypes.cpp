#include "onboarding/OnboardingTypes.h"

#include <QQmlEngine>

pevra::Coach* CoachForeign::create(QQmlEngine*, QJSEngine*) {
    auto* shared = &pevra::Coach::shared();
    // The engine must not delete what outlives it.
    QQmlEngine::setObjectOwnership(shared, QQmlEngine::CppOwnership);
    return shared;
}
