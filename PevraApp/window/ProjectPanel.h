#pragma once
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>

#include <chrono>
#include <string>

namespace pevra {

class ProjectStore;

/// The sidebar's and the home's words for one open project, kept current from the store's
/// signals: task groups with their rows and stagger indexes, the footer line and mascot, the
/// home summary and top bar.
class ProjectPanel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* project READ projectObject WRITE setProjectObject NOTIFY projectChanged)
    Q_PROPERTY(QVariantList groups READ groups NOTIFY changed)
    /// Every group's title in the order they show, whether it has rows or not: the sidebar keeps
    /// a slot for each, so a change of the groups never tears down a list still being built.
    Q_PROPERTY(QStringList groupTitles READ groupTitles CONSTANT)
    Q_PROPERTY(QVariantList homeRows READ homeRows NOTIFY changed)
    Q_PROPERTY(QString footerSummary READ footerSummary NOTIFY changed)
    Q_PROPERTY(int footerMood READ footerMood NOTIFY changed)
    Q_PROPERTY(bool footerReviewInk READ footerReviewInk NOTIFY changed)
    Q_PROPERTY(QString bootedLine READ bootedLine NOTIFY changed)
    /// How many of the app's simulators are booted: with any, the footer's line is a menu.
    Q_PROPERTY(int booted READ booted NOTIFY changed)
    Q_PROPERTY(QString homeSummary READ homeSummary NOTIFY changed)
    Q_PROPERTY(QString homeStatus READ homeStatus NOTIFY changed)
    Q_PROPERTY(QString emptyNote READ emptyNote NOTIFY changed)
    /// The checkout row: whether its app runs, and its second line ("running " and the device).
    Q_PROPERTY(bool checkoutRunning READ checkoutRunning NOTIFY changed)
    Q_PROPERTY(QString checkoutLine READ checkoutLine NOTIFY changed)
    /// The sidebar's git set-up offer: shown while the folder is no repository, its label
    /// following a set-up that runs.
    Q_PROPERTY(bool offersGitSetUp READ offersGitSetUp NOTIFY changed)
    Q_PROPERTY(bool settingUpGit READ settingUpGit NOTIFY changed)
    Q_PROPERTY(QString gitSetUpLabel READ gitSetUpLabel NOTIFY changed)
    Q_PROPERTY(QString gitSetUpHelp READ gitSetUpHelp CONSTANT)
    /// The home's notices about the folder (no Xcode project in it, not writable): each a map of
    /// kind, title, body and action.
    Q_PROPERTY(QVariantList folderNotes READ folderNotes NOTIFY changed)
    /// Whether the folder holds an Xcode project or workspace (example prompts only then).
    Q_PROPERTY(bool isProject READ isProject NOTIFY changed)
    /// The composer's example prompts, walked off the GUI thread once per project.
    Q_PROPERTY(QStringList examples READ examples NOTIFY examplesChanged)
public:
    explicit ProjectPanel(QObject* parent = nullptr);

    QObject* projectObject() const;
    void setProjectObject(QObject* project);
    void setProject(ProjectStore* project);

    QVariantList groups() const { return groups_; }
    static QStringList groupTitles();
    QVariantList homeRows() const { return homeRows_; }
    QString footerSummary() const { return footerSummary_; }
    int footerMood() const { return footerMood_; }
    bool footerReviewInk() const { return footerReviewInk_; }
    QString bootedLine() const { return bootedLine_; }
    int booted() const { return booted_; }
    QString homeSummary() const { return homeSummary_; }
    QString homeStatus() const { return homeStatus_; }
    QString emptyNote() const { return emptyNote_; }
    bool checkoutRunning() const { return checkoutRunning_; }
    QString checkoutLine() const;
    QStringList examples() const { return examples_; }
    QVariantList folderNotes() const { return folderNotes_; }
    bool isProject() const { return isProject_; }
    bool offersGitSetUp() const { return offersGitSetUp_; }
    bool settingUpGit() const { return settingUpGit_; }
    QString gitSetUpLabel() const;
    QString gitSetUpHelp() const;

    /// Makes the folder a repository in the background; the store reports how it went.
    Q_INVOKABLE void setUpGit();

    /// Recomputes from the store; the store's signals call it.
    void refresh();

signals:
    void projectChanged();
    void changed();
    void examplesChanged();

private:
    /// The relative words of the done tasks at `now`.
    std::string timeWords(std::chrono::system_clock::time_point now) const;
    QPointer<ProjectStore> project_;
    std::string timeWords_;
    QVariantList groups_, homeRows_, folderNotes_;
    bool isProject_ = true;
    QString footerSummary_, bootedLine_, homeSummary_, homeStatus_, emptyNote_;
    QStringList examples_;
    int footerMood_ = 0;
    int booted_ = 0;
    bool footerReviewInk_ = false;
    bool offersGitSetUp_ = false;
    bool checkoutRunning_ = false;
    std::string checkoutDevice_;
    bool settingUpGit_ = false;
};

}  // namespace pevra
