#pragma once
#include <QObject>
#include <QPointer>
#include <QString>

#include <string>

namespace pevra {

class ProjectVM;

/// The words of the rebuild control, which follow the return-to-screen setting.
struct RebuildWords {
    std::string help;        // the button's help text
    std::string otherTitle;  // the menu entry that does the opposite of the setting once
};
RebuildWords rebuildWords(bool returnToScreen);

/// The task screen's rebuild control over a task's run: "Rebuild" leaves the return to the
/// session's setting; the other entry asks once for the opposite. Without a session both do
/// nothing. The toggle is the run's own `returnToScreen`.
class RebuildButton : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* runner READ runnerObject WRITE setRunnerObject NOTIFY changed)
    Q_PROPERTY(QString help READ help NOTIFY changed)
    Q_PROPERTY(QString otherTitle READ otherTitle NOTIFY changed)
public:
    explicit RebuildButton(QObject* parent = nullptr) : QObject(parent) {}
    QObject* runnerObject() const;
    void setRunnerObject(QObject* runner);
    QString help() const;
    QString otherTitle() const;
    Q_INVOKABLE void rebuild();
    Q_INVOKABLE void rebuildOther();

signals:
    void changed();

private:
    QPointer<ProjectVM> runner_;
};

}  // namespace pevra
