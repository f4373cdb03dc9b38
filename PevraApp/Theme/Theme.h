#pragma once
#include <QColor>
#include <QFont>
#include <QObject>
#include <QVariantList>

#include <vector>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace pevra {

enum class AppearanceChoice { system, light, dark };

/// The app's single source of colours and fonts. Every colour is a fixed light/dark pair of the
/// palette; the properties give the value for the effective appearance (the person's choice, else
/// the system's), and `resolved` gives either half of any pair, so a view that must look dark in
/// light mode (the toast pill) asks for the dark half by name.
class Theme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool dark READ isDark NOTIFY changed)
    Q_PROPERTY(QColor bg READ bg NOTIFY changed)
    Q_PROPERTY(QColor panel READ panel NOTIFY changed)
    Q_PROPERTY(QColor tree READ tree NOTIFY changed)
    Q_PROPERTY(QColor selected READ selected NOTIFY changed)
    Q_PROPERTY(QColor raised READ raised NOTIFY changed)
    Q_PROPERTY(QColor line READ line NOTIFY changed)
    Q_PROPERTY(QColor lineSoft READ lineSoft NOTIFY changed)
    Q_PROPERTY(QColor text READ text NOTIFY changed)
    Q_PROPERTY(QColor text2 READ text2 NOTIFY changed)
    Q_PROPERTY(QColor text3 READ text3 NOTIFY changed)
    Q_PROPERTY(QColor inkText READ inkText NOTIFY changed)
    Q_PROPERTY(QColor review READ review NOTIFY changed)
    Q_PROPERTY(QColor pick READ pick NOTIFY changed)
    Q_PROPERTY(QColor textSelection READ textSelection NOTIFY changed)
    Q_PROPERTY(QColor reload READ reload NOTIFY changed)
    Q_PROPERTY(QColor popupNS READ popupNS NOTIFY changed)
    Q_PROPERTY(QColor popupSelectedNS READ popupSelectedNS NOTIFY changed)
    Q_PROPERTY(QColor working READ working NOTIFY changed)
    Q_PROPERTY(QColor git READ git NOTIFY changed)
    Q_PROPERTY(QColor add READ add NOTIFY changed)
    Q_PROPERTY(QColor del READ del NOTIFY changed)
    Q_PROPERTY(QColor addBg READ addBg NOTIFY changed)
    Q_PROPERTY(QColor delBg READ delBg NOTIFY changed)
    Q_PROPERTY(QColor fillHover READ fillHover NOTIFY changed)
    Q_PROPERTY(QColor ink READ ink NOTIFY changed)
    Q_PROPERTY(QColor hairline READ hairline NOTIFY changed)
    Q_PROPERTY(QColor pickNS READ pickNS CONSTANT)
    Q_PROPERTY(QColor phoneBody READ phoneBody CONSTANT)
    Q_PROPERTY(QColor inverseSurface READ inverseSurface CONSTANT)
    Q_PROPERTY(QVariantList markerPalette READ markerPaletteList CONSTANT)
    Q_PROPERTY(QFont mono READ mono CONSTANT)
    Q_PROPERTY(QFont monoSmall READ monoSmall CONSTANT)
    // The choice in force; the person changes it through `Appearance.current`, which stores it.
    Q_PROPERTY(QString appearance READ appearanceName NOTIFY changed)

public:
    static Theme& shared();

    /// `Palette::resolved`, for the views.
    Q_INVOKABLE static QColor resolved(const QString& name, bool dark);
    /// `Palette::markers`.
    static std::vector<QColor> markerPalette();

    /// The effective appearance: the person's choice, and for "System" the system's.
    bool isDark() const;
    AppearanceChoice appearance() const { return choice_; }
    void setAppearance(AppearanceChoice choice);
    /// Whether the system itself is dark; main.cpp follows the platform palette.
    void setSystemDark(bool dark);
    bool systemDark() const { return systemDark_; }
    QString appearanceName() const;

    /// A named colour under the effective appearance.
    Q_INVOKABLE QColor color(const QString& name) const { return resolved(name, isDark()); }

    QColor bg() const { return color("bg"); }
    QColor panel() const { return color("panel"); }
    QColor tree() const { return color("tree"); }
    QColor selected() const { return color("selected"); }
    QColor raised() const { return color("raised"); }
    QColor line() const { return color("line"); }
    QColor lineSoft() const { return color("lineSoft"); }
    QColor text() const { return color("text"); }
    QColor text2() const { return color("text2"); }
    QColor text3() const { return color("text3"); }
    QColor inkText() const { return color("inkText"); }
    QColor review() const { return color("review"); }
    QColor pick() const { return color("pick"); }
    QColor textSelection() const { return color("textSelection"); }
    QColor reload() const { return color("reload"); }
    QColor popupNS() const { return color("popupNS"); }
    QColor popupSelectedNS() const { return color("popupSelectedNS"); }
    QColor working() const { return color("working"); }
    QColor git() const { return color("git"); }
    QColor add() const { return color("add"); }
    QColor del() const { return color("del"); }
    QColor addBg() const { return color("addBg"); }
    QColor delBg() const { return color("delBg"); }
    QColor fillHover() const { return color("fillHover"); }
    QColor ink() const { return color("ink"); }
    QColor hairline() const { return color("hairline"); }
    QColor pickNS() const { return color("pickNS"); }
    QColor phoneBody() const { return color("phoneBody"); }
    QColor inverseSurface() const { return color("inverseSurface"); }
    QVariantList markerPaletteList() const;
    QFont mono() const;
    QFont monoSmall() const;

signals:
    void changed();

private:
    explicit Theme(QObject* parent = nullptr);
    void followLinks();
    AppearanceChoice choice_ = AppearanceChoice::system;
    bool systemDark_ = false;
};

}  // namespace pevra
