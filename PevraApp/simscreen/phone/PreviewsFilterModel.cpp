/*
 * Turns a run's previews, a search text and the list of changed files into the titled sections the
 * picker shows. The previews object and the task are followed through their signals, and changed()
 * is what makes QML read the derived properties again. Nothing derived is cached: sectionsList()
 * calls sections(), which calls group() on the current inputs. A chosen entry goes back to the
 * same AppPreviews object.
 */
#include "simscreen/phone/PreviewsFilterModel.h"

#include "shell/SetIfChanged.h"
#include "tasks/TaskVM.h"

#include <QFileInfo>
#include <set>

namespace pevra {

PreviewsFilterModel::PreviewsFilterModel(QObject* parent) : QObject(parent) {}

// The old object's connections are dropped first, so a list no longer shown cannot cause updates.
// Null is accepted and leaves the model with no sections.
void PreviewsFilterModel::setPreviews(AppPreviews* previews) {
    if (!assignIfChanged(previews_, previews)) return;
    for (auto& c : wires_) disconnect(c);
    wires_.clear();
    if (previews) {
        wires_.push_back(connect(previews, &AppPreviews::previewsChanged, this, &PreviewsFilterModel::changed));
        wires_.push_back(connect(previews, &AppPreviews::previewsLoadingChanged, this, &PreviewsFilterModel::changed));
    }
    emit changed();
}

void PreviewsFilterModel::setQuery(const QString& q) {
    setIfChanged(query_, q, this, &PreviewsFilterModel::changed);
}

void PreviewsFilterModel::setChangedFiles(const QStringList& paths) {
    setIfChanged(changed_, paths, this, &PreviewsFilterModel::changed);
}

// Reads the files once right away, as filesChanged only reports later changes. This replaces a
// list set through setChangedFiles(), and a null task empties it.
void PreviewsFilterModel::setTask(TaskVM* task) {
    if (!assignIfChanged(task_, task)) return;
    disconnect(taskWire_);
    if (task) taskWire_ = connect(task, &TaskVM::filesChanged, this, &PreviewsFilterModel::readTaskFiles);
    readTaskFiles();
}

QObject* PreviewsFilterModel::taskObject() const { return task_.data(); }
void PreviewsFilterModel::setTaskObject(QObject* o) { setTask(qobject_cast<TaskVM*>(o)); }

void PreviewsFilterModel::readTaskFiles() {
    QStringList paths;
    if (task_)
        for (const auto& f : task_->files()) paths << QString::fromStdString(f.path);
    setChangedFiles(paths);
}

QString PreviewsFilterModel::placeholder() const {
    const size_t n = previews_ ? previews_->previews().size() : 0;
    return "Search " + QString::number(n) + " preview" + (n == 1 ? "" : "s");
}

// Checked in order: no source or a filled list gives no text, an empty list still loading gives
// the searching line, and only an empty, finished list gives the advice.
QString PreviewsFilterModel::emptyText() const {
    if (!previews_ || !previews_->previews().empty()) return previews_ ? QString() : "";
    if (previews_->previewsLoading()) return QString::fromUtf8("Finding previews\u2026");
    return "No #Preview blocks in this app's build. Add one to a view's file and it shows up here.";
}

// Keeps the incoming order within each section. A query of "  Card " becomes "card" and keeps an
// item whose fileID or name contains it in any letter case; an empty query keeps everything.
std::vector<PreviewsFilterModel::Section> PreviewsFilterModel::group(const std::vector<AppPreviews::PreviewItem>& all,
                                                                     const QString& query, const QStringList& changedPaths) {
    QString q = query;
    while (!q.isEmpty() && (q.front() == ' ' || q.front() == '\t')) q.remove(0, 1);
    while (!q.isEmpty() && (q.back() == ' ' || q.back() == '\t')) q.chop(1);
    q = q.toLower();
    // Only bare file names are compared: a changed "Sources/Home/Card.swift" puts every matching
    // preview whose file is "Card.swift" in the first section, including one from another folder.
    std::set<QString> names;
    for (const auto& p : changedPaths) names.insert(QFileInfo(p).fileName());
    Section mine{"In this task's changes", {}}, rest;
    for (const auto& item : all) {
        if (!q.isEmpty() && !item.fileID.toLower().contains(q) && !item.name.toLower().contains(q)) continue;
        (names.count(item.file) ? mine : rest).items.push_back(item);
    }
    // With no match among the changed files there is a single untitled section, which may itself
    // have no rows.
    if (mine.items.empty()) return {rest};
    rest.title = "Everything else";
    return {mine, rest};
}

std::vector<PreviewsFilterModel::Section> PreviewsFilterModel::sections() const {
    if (!previews_) return {};
    return group(previews_->previews(), query_, changed_);
}

// Flattens the sections into maps, a form QML can read. An unnamed preview is titled by its file;
// fileID and index are the pair choose() takes.
QVariantList PreviewsFilterModel::sectionsList() const {
    QVariantList out;
    for (const auto& s : sections()) {
        QVariantList rows;
        for (const auto& p : s.items)
            rows << QVariantMap{{"id", p.id()},
                                {"title", p.name.isEmpty() ? p.file : p.name},
                                {"place", p.fileID + ":" + QString::number(p.line)},
                                {"symbol", p.kind == "SwiftUI" ? "swift" : "rectangle.on.rectangle"},
                                {"fileID", p.fileID},
                                {"index", p.index}};
        out << QVariantMap{{"title", s.title}, {"rows", rows}};
    }
    return out;
}

void PreviewsFilterModel::choose(const QString& fileID, int index) {
    if (!previews_) return;
    previews_->showPreview(fileID, index);
    previews_->setPreviewsPickerShown(false);
}

}  // namespace pevra
