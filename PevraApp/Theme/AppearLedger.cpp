/*
 * Decides, for each list row, whether it plays its entrance, from a set of rows already seen and
 * the time each group's first row came.
 */
#include "Theme/AppearLedger.h"

#include <QQmlEngine>

namespace pevra {

AppearLedger& AppearLedger::shared() {
    static AppearLedger* l = new AppearLedger(nullptr);
    return *l;
}

AppearLedger* AppearLedger::create(QQmlEngine*, QJSEngine*) {
    QJSEngine::setObjectOwnership(&shared(), QJSEngine::CppOwnership);
    return &shared();
}

bool AppearLedger::admit(const QString& group, const QString& id) {
    const std::string g = group.toStdString();
    // The separator keeps group "ab" with row "c" apart from group "a" with row "bc".
    const std::string key = g + '\x01' + id.toStdString();
    std::lock_guard guard(lock_);
    if (seen_.count(key)) return false;
    if (seen_.size() > maxKeys) {
        seen_.clear();
        opened_.clear();
    }
    seen_.insert(key);
    const auto now = Clock::current().now();
    // Leaves an existing time alone, so the window runs from the group's first row.
    auto [it, fresh] = opened_.emplace(g, now);
    return std::chrono::duration<double>(now - it->second).count() < window;
}

size_t AppearLedger::size() const {
    std::lock_guard guard(lock_);
    return seen_.size();
}

}  // namespace pevra
