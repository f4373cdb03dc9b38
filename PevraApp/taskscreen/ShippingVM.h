#pragma once
#include "git/GitHub.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QVariantList>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pevra {

class TaskVM;

/// The task header's shipping row (pull request, push, merge, review) and the "Activity" panel.
/// Requests are dropped while the same kind of work runs, so a double click cannot merge twice.
class ShippingVM : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool showRow READ showRow NOTIFY changed)
    Q_PROPERTY(QString cluster READ cluster NOTIFY changed)
    Q_PROPERTY(QString prLabel READ prLabel NOTIFY changed)
    Q_PROPERTY(QString prTint READ prTint NOTIFY changed)
    Q_PROPERTY(QVariantMap prChip READ prChip NOTIFY changed)
    Q_PROPERTY(bool showMarkReady READ showMarkReady NOTIFY changed)
    Q_PROPERTY(bool showPush READ showPush NOTIFY changed)
    Q_PROPERTY(QString pushTitle READ pushTitle NOTIFY changed)
    Q_PROPERTY(bool pushEnabled READ pushEnabled NOTIFY changed)
    Q_PROPERTY(bool mergeLocallyEnabled READ mergeEnabled NOTIFY changed)
    Q_PROPERTY(QString mainPRTitle READ mainPRTitle NOTIFY changed)
    Q_PROPERTY(bool mainPREnabled READ pushEnabled NOTIFY changed)
    Q_PROPERTY(QString mergeTitle READ mergeTitle NOTIFY changed)
    Q_PROPERTY(bool mergeEnabled READ mergeEnabled NOTIFY changed)
    Q_PROPERTY(QVariantList popoverRows READ popoverRows NOTIFY changed)
    Q_PROPERTY(QString reviewLabel READ reviewLabel NOTIFY changed)
    Q_PROPERTY(QString linkURL READ linkURL NOTIFY changed)
    Q_PROPERTY(QString activitySummary READ activitySummary NOTIFY changed)
    /// Why the last merge was refused, in full, under the buttons that merge ("" when none was).
    Q_PROPERTY(QString mergeRefusal READ mergeRefusal NOTIFY changed)
    Q_PROPERTY(QVariantList logRows READ logRows NOTIFY changed)
    Q_PROPERTY(QStringList consoleLines READ consoleLines NOTIFY changed)
    Q_PROPERTY(bool showDetails READ showDetails WRITE setShowDetails NOTIFY changed)
    Q_PROPERTY(bool prOptions READ prOptions WRITE setPROptions NOTIFY changed)
    Q_PROPERTY(bool chatBusy READ chatBusy WRITE setChatBusy NOTIFY changed)

public:
    struct LogRow {
        QDateTime date;
        bool failure = false;  // an error or failed entry
        std::string text;
        bool operator==(const LogRow&) const = default;
    };
    /// What the row and the panel read of the task.
    struct Facts {
        bool worktree = true;
        std::optional<GitHub::PR> pr;
        int files = 0;
        bool chatBusy = false;
        bool done = false;
        bool isBase = false;
        bool pushing = false;
        bool merging = false;
        bool unpushed = false;
        std::optional<std::string> remoteSlug;
        bool draftPRs = false;
        std::string baseBranch = "main";
        std::vector<LogRow> log;
        std::vector<std::string> console;
        std::optional<std::string> runLastError;
        std::optional<std::string> taskLastError;
        std::optional<std::string> failureTitle;
        std::optional<std::string> mergeRefusal;
        bool operator==(const Facts&) const = default;
    };
    struct Actions {
        std::function<void()> markReady, pushUpdate, merge, review;
        std::function<void(bool draft)> openPR;
    };

    explicit ShippingVM(QObject* parent = nullptr);

    void setFacts(Facts facts);
    const Facts& facts() const { return facts_; }
    Actions& actions() { return actions_; }
    /// Follows the task and calls its operations; `review` opens the changes sheet.
    void bind(TaskVM* task, std::function<void()> review);

    bool showRow() const;
    /// "checkout", "pr", "split" or "merge".
    QString cluster() const;
    QString prLabel() const;
    QString prTint() const;
    /// The pull-request chip's fields: number, url (web addresses only), merged, label, tint.
    QVariantMap prChip() const;
    bool showMarkReady() const;
    bool showPush() const;
    QString pushTitle() const;
    bool pushEnabled() const { return !facts_.pushing; }
    bool mergeEnabled() const { return !facts_.merging; }
    QString mainPRTitle() const;
    QString mergeTitle() const;
    QVariantList popoverRows() const;
    QString reviewLabel() const;
    QString linkURL() const;
    QString activitySummary() const;
    QString mergeRefusal() const;
    QVariantList logRows() const;
    QStringList consoleLines() const;
    bool showDetails() const { return showDetails_; }
    void setShowDetails(bool on);
    bool prOptions() const { return prOptions_; }
    void setPROptions(bool on);
    bool chatBusy() const { return facts_.chatBusy; }
    /// The conversation's busy flag, bound by the view (the task's conversation has no signal).
    void setChatBusy(bool busy) {
        auto f = facts_;
        f.chatBusy = busy;
        setFacts(std::move(f));
    }

    Q_INVOKABLE void markReady();
    Q_INVOKABLE void pushUpdate();
    Q_INVOKABLE void merge();
    Q_INVOKABLE void openPR();
    /// A popover row: closes the popover first. 0 open, 1 draft, 2 merge locally.
    Q_INVOKABLE void chooseRow(int row);
    Q_INVOKABLE void review();

signals:
    void changed();

private:
    void openPRWith(bool draft);
    void readTask();

    Facts facts_;
    Actions actions_;
    bool showDetails_ = false;
    bool prOptions_ = false;
    QPointer<TaskVM> task_;
};

}  // namespace pevra
