/*
 * Keeps the open projects and which one is selected, and writes both to the defaults. owned_ holds
 * the stores' lifetimes while list_ holds plain pointers to the same stores in display order, so
 * the two must change together. The selection is a folder path and not a pointer, looked up in
 * list_ each time it is needed. Both restore and open go through addStore and then
 * setSelectedProjectID, which stores the choice at once; the list itself is written only by save.
 */
#include "model/ProjectList.h"

#include "shell/AppDefaults.h"
#include "tasks/ProjectStore.h"
#include "tasks/TaskVM.h"
#include "control/SessionRegistry.h"
#include "shell/SetIfChanged.h"

#include <QDir>
#include <QPointer>

#include <algorithm>
#include <filesystem>

namespace pevra {

ProjectList::ProjectList(AppDefaults& defaults, SessionRegistry& registry, TaskStoreServices services, QObject* parent)
    : QObject(parent), defaults_(defaults), registry_(registry), services_(std::move(services)) {}

ProjectList::~ProjectList() { closeAll(); }

void ProjectList::closeAll() {
    // The plain pointers go first, so that anything asking the list while the stores are being
    // destroyed finds it empty and not dangling.
    list_.clear();
    owned_.clear();
}

void ProjectList::restore() {
    auto recent = defaults_.value("recentProjects");
    if (recent && recent->is_array())
        for (const auto& item : *recent) {
            if (!item.is_string()) continue;
            const auto folder = item.get<std::string>();
            std::error_code ec;
            // The error_code form does not throw on an unreadable path. A skipped folder stays in
            // the stored list for now, because restore does not save; the next save drops it.
            if (!std::filesystem::exists(folder, ec)) continue;
            // A folder listed twice opens once, at its first position; two stores with one path
            // could not be told apart by the lookups.
            if (std::any_of(list_.begin(), list_.end(), [&](ProjectStore* p) { return p->folder() == folder; }))
                continue;
            addStore(folder);
        }
    const auto stored = defaults_.string("selectedProject");
    std::optional<std::string> selected;
    // The stored selection counts only if its project was really opened above; otherwise the first
    // project takes its place, and with no projects the selection is cleared.
    for (auto* p : list_)
        if (p->folder() == stored) selected = stored;
    if (!selected && !list_.empty()) selected = list_.front()->folder();
    setSelectedProjectID(selected);
    if (auto* project = selectedProject()) restoreSelectedTask(*project);
    emit projectsChanged();
}

void ProjectList::restoreSelectedTask(ProjectStore& store) {
    QPointer<ProjectStore> guard(&store);
    // A choice the person made while the tasks were read (New Task's home, a row) stands.
    const int asked = store.selections();
    store.whenLoaded([this, guard, asked] {
        // The callback may run much later: the store can be gone, or the selection counter can
        // have moved on from the value noted above.
        if (!guard || guard->selections() != asked) return;
        // Missing or malformed text parses to a null id, which leads to the fallback below, as
        // does a saved task that is now done.
        const QUuid saved(QString::fromStdString(defaults_.string("selectedTask:" + guard->folder())));
        TaskVM* choice = nullptr;
        if (!saved.isNull())
            if (auto* t = guard->task(saved); t && t->record().status != TaskRecord::Status::done) choice = t;
        if (!choice)
            for (auto* t : guard->tasks())
                if (t->record().status != TaskRecord::Status::done) {
                    choice = t;
                    break;
                }
        guard->select(choice ? std::optional<QUuid>(choice->id()) : std::nullopt);
    });
}

// Does not look for duplicates, emit projectsChanged or save; callers do what they need of that.
// Each store is allocated on its own, so the pointers in list_ stay valid when owned_ grows.
ProjectStore& ProjectList::addStore(const std::string& folder) {
    owned_.push_back(std::make_unique<ProjectStore>(folder, registry_, services_));
    auto& store = *owned_.back();
    list_.push_back(&store);
    connect(&store, &ProjectStore::selectedTaskChanged, this, [this] { emit selectionChanged(); });
    // A change in the tasks is passed on as a selection change because the task property is looked
    // up among them and may now give another answer.
    connect(&store, &ProjectStore::tasksChanged, this, [this] { emit selectionChanged(); });
    return store;
}

// ---- Selection ----

ProjectStore* ProjectList::selectedProject() const {
    if (!selected_) return nullptr;
    for (auto* p : list_)
        if (p->folder() == *selected_) return p;
    return nullptr;
}

void ProjectList::setSelectedProjectID(const std::optional<std::string>& id) {
    // The id is not checked against list_, so a caller adds the store first; until then
    // selectedProject gives null for it.
    if (!assignIfChanged(selected_, id)) return;
    // Stored as it changes (a control request selects without saving the list): a launch after a
    // crash comes back on this project.
    if (id) defaults_.set("selectedProject", *id);
    else defaults_.remove("selectedProject");
    emit selectedProjectIDChanged();
    emit selectionChanged();
}

void ProjectList::setSelectedProjectText(const QString& id) {
    setSelectedProjectID(id.isEmpty() ? std::nullopt : std::optional(id.toStdString()));
}

TaskVM* ProjectList::task() const {
    auto* project = selectedProject();
    if (!project || !project->selectedTaskID()) return nullptr;
    return project->task(*project->selectedTaskID());
}

void ProjectList::selectTask(int offset) {
    auto* project = selectedProject();
    if (!project) return;
    std::vector<TaskVM*> open;
    for (auto* t : project->tasks())
        if (t->record().status != TaskRecord::Status::done) open.push_back(t);
    if (open.empty()) return;
    const int count = int(open.size());
    // When the selected task is done or there is none, counting starts from the first open task,
    // so an offset of 1 lands on the second.
    int current = 0;
    for (int i = 0; i < count; ++i)
        if (project->selectedTaskID() == open[i]->id()) current = i;
    // The remainder of a negative number is negative in C++, hence the added count: with 3 open
    // tasks, going -1 from 0 gives -1, then 2, the last one.
    const int next = ((current + offset) % count + count) % count;
    project->select(open[size_t(next)]->id());
}

TaskVM* ProjectList::taskOf(const std::shared_ptr<Session>& session) const {
    // A null session would otherwise match the first task whose runner holds none.
    if (!session) return nullptr;
    for (auto* p : list_)
        for (auto* t : p->tasks())
            if (t->runner().session() == session) return t;
    return nullptr;
}

ProjectStore* ProjectList::projectAt(const std::optional<std::string>& folder) const {
    if (folder) {
        // Both sides are resolved, so a path through a link finds its project. A named folder that
        // is not open gives null and does not fall back to the selected project.
        const auto wanted = SessionRegistry::realPath(*folder);
        for (auto* p : list_)
            if (SessionRegistry::realPath(p->folder()) == wanted) return p;
        return nullptr;
    }
    return selectedProject();
}

QVariantList ProjectList::allQ() const {
    QVariantList out;
    for (auto* p : list_) out.push_back(QVariant::fromValue<QObject*>(p));
    return out;
}

QObject* ProjectList::selectedProjectObject() const { return selectedProject(); }
QObject* ProjectList::taskObject() const { return task(); }

// ---- Opening and closing ----

std::string ProjectList::standardPath(const std::string& path) {
    // Lexical only: a link in the path stays the person's spelling.
    QString p = QString::fromStdString(path);
    if (QDir::isRelativePath(p)) p = QDir::currentPath() + "/" + p;
    return QDir::cleanPath(p).toStdString();
}

void ProjectList::open(const std::string& folder) {
    // The comparison is by spelling after cleaning: "/a/b/../c/" matches an open "/a/c", but a
    // link to that folder opens as a project of its own.
    const std::string path = standardPath(folder);
    for (auto* p : list_)
        if (p->folder() == path) {
            setSelectedProjectID(path);
            save();
            return;
        }
    addStore(path);
    emit projectsChanged();
    setSelectedProjectID(path);
    save();
}

void ProjectList::remove(ProjectStore& project) {
    const std::string folder = project.folder();
    project.close();
    // Holds the stores alive to the end of the function, since project refers to one of them and
    // the slots run by the signals below may still reach it.
    std::vector<std::unique_ptr<ProjectStore>> dropped;
    for (auto it = owned_.begin(); it != owned_.end();) {
        if ((*it)->folder() == folder) {
            dropped.push_back(std::move(*it));
            it = owned_.erase(it);
        } else {
            ++it;
        }
    }
    // Must come before the selection moves on, so that the front of the list is a project that
    // stays.
    std::erase_if(list_, [&](ProjectStore* p) { return p->folder() == folder; });
    if (selected_ == folder) setSelectedProjectID(list_.empty() ? std::nullopt : std::optional(list_.front()->folder()));
    emit projectsChanged();
    save();
    // Late callbacks of the closed stores may still be queued: delete after them.
    for (auto& store : dropped) store.release()->deleteLater();
}

void ProjectList::save() {
    JSONValue folders = JSONValue::array();
    for (auto* p : list_) folders.push_back(p->folder());
    defaults_.set("recentProjects", folders);
    if (selected_) defaults_.set("selectedProject", *selected_);
    else defaults_.remove("selectedProject");
}

void ProjectList::projectPanelChose(const QUrl& url) {
    if (url.isEmpty()) return;
    // Trailing slashes have to go before the extension is read: "/a/App.xcodeproj/" has an empty
    // last part and so no extension, while "/a/App.xcodeproj" is recognised and opens "/a". A lone
    // "/" is kept.
    std::string path = url.isLocalFile() ? url.toLocalFile().toStdString() : url.toString().toStdString();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const auto ext = std::filesystem::path(path).extension().string();
    if (ext == ".xcodeproj" || ext == ".xcworkspace") path = std::filesystem::path(path).parent_path().string();
    open(path);
}

}  // namespace pevra
