/*
 * Measures build data in the background, sums it up for the view and runs clean-ups. measure sends
 * a job whose result arrives in land, which replaces the summary and the items. free sends the
 * clean-up, and freed reports it in a toast and starts a new measurement. Generation numbers keep
 * overlapping measurements in order.
 */
#include "settings/StorageVM.h"

#include "shell/GuiPost.h"
#include "Theme/Toasts.h"
#include "support/SerialQueue.h"

#include <QStringList>
#include <QVariantMap>

namespace pevra {

namespace {

bool countsAsSpare(Storage::Kind kind) {
    using K = Storage::Kind;
    return kind == K::build || kind == K::packages || kind == K::xcodePackages;
}

QString formatted(int64_t bytes) { return QString::fromStdString(Storage::format(bytes)); }

}  // namespace

// total and spare cover all items, including those too small for the list or beyond its limit. The
// list keeps the order of the input and takes the first items that qualify, so it shows the
// largest only if the input is sorted that way.
StorageSummary summarize(const std::vector<Storage::Item>& items) {
    StorageSummary s;
    for (const auto& item : items) {
        s.total += item.bytes;
        if (!item.inUse && countsAsSpare(item.kind)) s.spare += item.bytes;
        if (item.bytes > StorageSummary::listedAbove && s.listed.size() < StorageSummary::listedMax)
            s.listed.push_back(item);
    }
    return s;
}

StorageVM::StorageVM(std::function<std::vector<std::string>()> openFolders, Backend backend,
                     std::function<void(Toast)> toast, QObject* parent)
    : QObject(parent), openFolders_(std::move(openFolders)), backend_(std::move(backend)), toast_(std::move(toast)),
      post_(GuiPost::of(this, backend_.run)) {
    // Empty callbacks get defaults here, so later code calls them unchecked. openFolders_ gets
    // none and is tested at each use.
    if (!backend_.items) backend_.items = [](const auto& open) { return Storage::items(open); };
    if (!backend_.prune) backend_.prune = [](const auto& open) { return Storage::prune(open, 0, true); };
    if (!toast_) toast_ = [](Toast t) { Toasts::shared().show(std::move(t)); };
}

StorageVM::~StorageVM() { post_->clear(); }

void StorageVM::measure() {
    // The folders are read here, before the job starts, and the job takes copies, so it does not
    // touch this object's members.
    unsigned generation = ++started_;
    auto open = openFolders_ ? openFolders_() : std::vector<std::string>{};
    post_->run([items = backend_.items, open = std::move(open)] { return items(open); },
        [this, generation](std::vector<Storage::Item> measured) { land(generation, std::move(measured)); });
}

void StorageVM::land(unsigned generation, std::vector<Storage::Item> items) {
    // Measurements overlap: one started before a clean-up may finish after one started after it,
    // and would list folders that are gone. Only a newer measurement than the one shown lands.
    if (generation <= landed_) return;
    landed_ = generation;
    summary_ = summarize(items);
    items_ = std::move(items);
    emit changed();
}

void StorageVM::free() {
    // A second call during a clean-up does nothing; freed opens the way again.
    if (working_) return;
    working_ = true;
    emit changed();
    auto open = openFolders_ ? openFolders_() : std::vector<std::string>{};
    post_->run([prune = backend_.prune, open = std::move(open)] { return prune(open); },
        [this](Storage::PruneResult result) { freed(std::move(result)); });
}

void StorageVM::freed(Storage::PruneResult result) {
    working_ = false;
    emit changed();
    Toast toast;
    toast.title = "Freed " + formatted(result.freed);
    if (!result.removed.empty()) {
        QStringList first;
        // Names at most the first three removed entries; with five, the last two go unmentioned.
        for (size_t i = 0; i < result.removed.size() && i < 3; ++i)
            first << QString::fromStdString(result.removed[i]);
        toast.subtitle = first.join(", ");
    }
    toast.icon = "externaldrive";
    toast.tint = "working";
    toast.duration = 2.6;
    toast_(std::move(toast));
    // This gets a higher generation than any measurement begun before or during the clean-up, so
    // its result wins.
    measure();
}

QString StorageVM::summary() const {
    // Shown only until the first result lands. Later measurements leave the old figures in place
    // until they are replaced.
    if (!items_) return QStringLiteral("Measuring…");
    return formatted(summary_.total) + " of build data";
}

QVariantList StorageVM::rows() const {
    QVariantList rows;
    if (!items_) return rows;
    for (const auto& item : summary_.listed) {
        auto kind = QString::fromStdString(Storage::label(item.kind)).toLower();
        rows.append(QVariantMap{
            {"key", QString::fromStdString(item.path) + "|" + kind},
            {"name", QString::fromStdString(item.name)},
            {"kind", item.inUse ? kind : kind + ", not in use"},
            {"size", formatted(item.bytes)},
            {"inUse", item.inUse},
        });
    }
    return rows;
}

QString StorageVM::note() const {
    if (!items_) return {};
    if (summary_.spare < 1) return QStringLiteral("Everything here belongs to an open project.");
    return formatted(summary_.spare) +
           " can go: projects that aren't open, and package copies Xcode fetches again when it needs them.";
}

}  // namespace pevra
