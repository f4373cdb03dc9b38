#pragma once
#include "Theme/Theme.h"

#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace pevra {

/// The person's choice between following the system, always light and always dark, kept in
/// the user defaults under "appearance" and applied to the whole app through `Theme`.
class Appearance : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString current READ currentName WRITE setCurrentName NOTIFY currentChanged)
    Q_PROPERTY(QStringList allCases READ allCases CONSTANT)

public:
    static constexpr const char* defaultsKey = "appearance";

    static Appearance& shared();
    static Appearance* create(QQmlEngine*, QJSEngine*);

    /// "System", "Light", "Dark" in that order.
    static QStringList allCases();
    static QString rawValue(AppearanceChoice choice);
    /// The case of an exact raw value; nothing for any other string.
    static std::optional<AppearanceChoice> fromRaw(const QString& raw);
    /// How a stored value reads: "Light" and "Dark" exactly, everything else is `system`.
    static AppearanceChoice parse(const std::optional<std::string>& stored);

    /// Reads the standard user defaults.
    static AppearanceChoice current();
    /// Stores the raw value, then applies it.
    static void setCurrent(AppearanceChoice choice);
    /// Gives `Theme` the stored choice; the app calls it at launch.
    static void apply();

    QString currentName() const { return rawValue(current()); }
    void setCurrentName(const QString& name);

signals:
    void currentChanged();

private:
    using QObject::QObject;
};

}  // namespace pevra
