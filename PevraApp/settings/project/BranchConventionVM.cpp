/*
 * Shows and edits the branch pattern in the project's settings without keeping a copy: reads go
 * through stored() and writes through store(). The card's changed signal comes from the store's
 * settingsChanged, not from the write itself. custom_ is just the draft in the text field and
 * reaches the settings only through apply().
 */
#include "settings/project/BranchConventionVM.h"

#include "shell/SetIfChanged.h"
#include "tasks/ProjectStore.h"
#include "support/Text.h"

#include <QVariantMap>

namespace pevra {

const BranchConventionVM::Preset BranchConventionVM::presetList[4] = {
    {"pevra/{slug}", "Pevra", "pevra/dark-mode-toggle"},
    {"{user}/{slug}", "By person", "ravo/dark-mode-toggle"},
    {"feat/{slug}", "Conventional", "feat/dark-mode-toggle"},
    {"feature/{slug}", "Feature branches", "feature/dark-mode-toggle"},
};

BranchConventionVM::BranchConventionVM(ProjectStore* store, QObject* parent) : QObject(parent), store_(store) {
    if (store_) connect(store_, &ProjectStore::settingsChanged, this, &BranchConventionVM::changed);
}

std::optional<std::string> BranchConventionVM::acceptedPattern(const std::string& typed) {
    std::string p(Text::trim(typed, " \t"));
    if (!Text::contains(p, "{slug}")) return std::nullopt;
    return p;
}

std::string BranchConventionVM::stored() const { return store_ ? store_->settings().branchPattern : std::string(); }

QVariantList BranchConventionVM::presets() const {
    QVariantList out;
    std::string now = stored();
    for (const auto& p : presetList)
        out.push_back(QVariantMap{{"pattern", p.pattern},
                                  {"title", p.title},
                                  {"example", p.example},
                                  {"selected", now == p.pattern}});
    return out;
}

// Custom means that no preset matches exactly: "feat/{slug}" gives false, "fix/{slug}" true. An
// empty pattern, which stored() also returns once the store is gone, counts as custom.
bool BranchConventionVM::customSelected() const {
    std::string now = stored();
    for (const auto& p : presetList)
        if (now == p.pattern) return false;
    return true;
}

void BranchConventionVM::setCustom(const QString& text) {
    setIfChanged(custom_, text, this, &BranchConventionVM::customChanged);
}

void BranchConventionVM::shown() {
    // With a preset stored the field keeps its draft.
    if (customSelected()) setCustom(QString::fromStdString(stored()));
}

void BranchConventionVM::choose(const QString& pattern) { store(pattern.toStdString()); }

void BranchConventionVM::apply() {
    // A pattern without "{slug}" would give every task the same branch: ignored without a word.
    if (auto p = acceptedPattern(custom_.toStdString())) store(*p);
}

void BranchConventionVM::store(const std::string& pattern) {
    if (!store_) return;
    // Copies the whole settings, changes one field and writes them back, so the other settings
    // keep their values.
    ProjectSettings s = store_->settings();
    s.branchPattern = pattern;
    store_->setSettings(s);
}

}  // namespace pevra
