#pragma once
#include "Theme/Toast.h"
#include "storage/Storage.h"

#include <QObject>
#include <QString>
#include <QVariantList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pevra {

class GuiPost;

/// The figures of one measurement: what it all takes, what can go, and the rows worth listing.
struct StorageSummary {
    int64_t total = 0;
    /// Unused build folders, package checkouts and Xcode's package copies; cache, attachments and
    /// simulator copies never count.
    int64_t spare = 0;
    std::vector<Storage::Item> listed;  // above 50,000,000 bytes, largest first, at most 8

    static constexpr int64_t listedAbove = 50'000'000;
    static constexpr size_t listedMax = 8;
};
StorageSummary summarize(const std::vector<Storage::Item>& items);

/// The storage rows of the Advanced page: measures what Pevra's build data takes and frees what no
/// open folder uses. Measuring and pruning run off the GUI thread; results come back queued.
/// Main thread.
class StorageVM : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool measured READ measured NOTIFY changed)
    /// "Measuring…", else "<size> of build data".
    Q_PROPERTY(QString summary READ summary NOTIFY changed)
    /// {key, name, kind, size, inUse}, keyed by path and kind (the summary items have no path).
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    Q_PROPERTY(QString note READ note NOTIFY changed)
    Q_PROPERTY(bool canFree READ canFree NOTIFY changed)
    Q_PROPERTY(bool working READ working NOTIFY changed)

public:
    struct Backend {
        std::function<std::vector<Storage::Item>(const std::vector<std::string>&)> items;
        std::function<Storage::PruneResult(const std::vector<std::string>&)> prune;
        /// Where the blocking work runs; the global pool unless a test says otherwise.
        std::function<void(std::function<void()>)> run;
    };
    /// `openFolders`: read on the GUI thread before each run; storage they use is left alone.
    StorageVM(std::function<std::vector<std::string>()> openFolders, Backend backend = {},
              std::function<void(Toast)> toast = {}, QObject* parent = nullptr);
    ~StorageVM() override;

    /// Measures again; the rows on screen stay until the result arrives.
    Q_INVOKABLE void measure();
    /// Removes every unused build folder and package checkout and Xcode's package copies, then
    /// reports what went and measures again.
    Q_INVOKABLE void free();

    bool measured() const { return items_.has_value(); }
    QString summary() const;
    QVariantList rows() const;
    QString note() const;
    bool canFree() const { return summary_.spare >= 1; }
    bool working() const { return working_; }
    const std::optional<std::vector<Storage::Item>>& items() const { return items_; }

signals:
    void changed();

private:
    void land(unsigned generation, std::vector<Storage::Item> items);
    void freed(Storage::PruneResult result);

    std::function<std::vector<std::string>()> openFolders_;
    Backend backend_;
    std::function<void(Toast)> toast_;
    std::shared_ptr<GuiPost> post_;
    std::optional<std::vector<Storage::Item>> items_;
    StorageSummary summary_;
    bool working_ = false;
    unsigned started_ = 0;  // generation of the latest measurement started
    unsigned landed_ = 0;   // generation of the measurement on screen
};

}  // namespace pevra
