#pragma once
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <optional>
#include <string>

namespace pevra {

class ProjectStore;

/// The "Branch names" card: four preset patterns and one of the person's own, stored as the
/// project's branch pattern.
class BranchConventionVM : public QObject {
    Q_OBJECT
    /// [{pattern, title, example, selected}] in order.
    Q_PROPERTY(QVariantList presets READ presets NOTIFY changed)
    Q_PROPERTY(bool customSelected READ customSelected NOTIFY changed)
    Q_PROPERTY(QString custom READ custom WRITE setCustom NOTIFY customChanged)
public:
    struct Preset {
        const char* pattern;
        const char* title;
        const char* example;
    };
    static const Preset presetList[4];

    explicit BranchConventionVM(ProjectStore* store, QObject* parent = nullptr);

    /// The pattern `apply` stores for a typed text: trimmed of spaces and tabs; none without "{slug}".
    static std::optional<std::string> acceptedPattern(const std::string& typed);

    QVariantList presets() const;
    bool customSelected() const;
    QString custom() const { return custom_; }
    void setCustom(const QString& text);

    /// The card came on screen: a custom stored pattern fills the field.
    Q_INVOKABLE void shown();
    Q_INVOKABLE void choose(const QString& pattern);
    /// Return in the field, or the field losing focus.
    Q_INVOKABLE void apply();

signals:
    void changed();
    void customChanged();

private:
    void store(const std::string& pattern);
    std::string stored() const;

    QPointer<ProjectStore> store_;
    QString custom_;
};

}  // namespace pevra
