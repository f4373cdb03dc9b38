/*
 * Keeps an in-memory mirror of a defaults file and moves changes both ways. A local change goes
 * through apply(), which updates the mirror and emits changed(), then store(), which queues the
 * disk write and counts it in pending_. A change of the file is read again on the queue and posted
 * to fileChanged(), which calls the same apply() for keys that differ and have no write pending.
 * Only the owning thread touches the mirror, the registered values and the counts; queue jobs post
 * back to it.
 */
#include "shell/AppDefaults.h"

#include "shell/GuiPost.h"
#include "platform/Defaults.h"
#include "platform/FileEvents.h"
#include "platform/Paths.h"
#include "support/Files.h"
#include "support/SerialQueue.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QtDebug>

namespace pevra {

namespace {

// A JSON document holds only an array or object at its top, so a bare true travels as [true] and
// element 0 is taken back out.
QVariant toVariant(const JSONValue& value) {
    const auto doc = QJsonDocument::fromJson(QByteArray::fromStdString(JSONValue::array({value}).dump()));
    return doc.array().at(0).toVariant();
}

// A variant with no JSON form comes out as null, which set() takes as a removal.
JSONValue fromVariant(const QVariant& value) {
    QJsonArray array{QJsonValue::fromVariant(value)};
    auto parsed = Json::parse(QJsonDocument(array).toJson(QJsonDocument::Compact).toStdString());
    return parsed && parsed->is_array() && !parsed->empty() ? (*parsed)[0] : JSONValue();
}

}  // namespace

AppDefaults& AppDefaults::shared() {
    // Lives as long as the process: windows and timers may read it until the very end.
    static AppDefaults* defaults = [] {
        // Never deleted, so the destructor's draining of the queue does not happen for this
        // instance; waitForWrites() does that job at quit.
        auto* d = new AppDefaults(Defaults::standardDomain);
        d->registerDefaults(appDefaults());
        return d;
    }();
    return *defaults;
}

JSONValue AppDefaults::appDefaults() {
    return {{"sidebarPinned", true}, {"phoneColumnWidth", 480.0}, {"menuBarItem", true}};
}

AppDefaults::AppDefaults(const std::string& domain, QObject* parent)
    : QObject(parent),
      defaults_(std::make_shared<Defaults>(domain)),
      queue_(SerialQueue::create("pevra.defaults")),
      self_(GuiPost::of(this)),
      watch_(std::make_shared<std::unique_ptr<FileEvents>>()) {
    auto defaults = defaults_;
    auto self = self_;
    const std::string fileName = Files::lastComponent(defaults->filePath());
    // Weak, so the watcher's callback does not keep the queue alive; an event after the queue has
    // gone is dropped.
    std::weak_ptr<SerialQueue> weakQueue = queue_;
    // Every change of the file is read again on the queue and handed to the GUI thread.
    auto onEvents = [weakQueue, defaults, self, fileName, this](std::vector<std::string> paths) {
        bool ours = false;
        // The whole preferences folder is watched, so events for other domains' files are filtered
        // out by name.
        for (const auto& p : paths) ours = ours || Files::lastComponent(p) == fileName;
        auto queue = weakQueue.lock();
        if (!ours || !queue) return;
        queue->async([defaults, self, this] {
            auto all = defaults->all();
            // post() drops the call once this object is gone, so `this` is never used dangling.
            self->post([this, all = std::move(all)]() mutable { fileChanged(std::move(all)); });
        });
    };
    mirror_ = queue_->sync([&] {
        // The folder must exist to be watched; the file itself may come later.
        try {
            Files::createDirectories(Paths::preferences());
        } catch (const std::exception& e) {
            qWarning("defaults: %s", e.what());
        }
        *watch_ = FileEvents::start({Paths::preferences()}, [](const std::string&) { return false; }, onEvents);
        // Read after the watcher has started, so a change landing in between still arrives as an
        // event.
        auto all = defaults->all();
        return all.is_object() ? all : JSONValue::object();
    });
}

AppDefaults::~AppDefaults() {
    // Cleared first: jobs still queued will post results, and those must not reach an object being
    // destroyed.
    self_->clear();
    auto watch = watch_;
    // Stop the watcher and let queued writes finish; the queue outlives nothing of ours after this.
    queue_->sync([watch] {
        if (*watch) (*watch)->stop();
        watch->reset();
    });
}

void AppDefaults::registerDefaults(const JSONValue& values) {
    if (!values.is_object()) return;
    for (auto it = values.begin(); it != values.end(); ++it) {
        // Compares answers, not registrations: a key stored as false and now registered as true
        // still answers false, so no signal goes out.
        const auto before = value(it.key());
        registered_[it.key()] = it.value();
        if (value(it.key()) != before) emit changed(QString::fromStdString(it.key()));
    }
}

std::optional<JSONValue> AppDefaults::value(const std::string& key) const {
    // A stored null counts as nothing stored and lets the registered value answer.
    if (auto it = mirror_.find(key); it != mirror_.end() && !it->is_null()) return *it;
    if (auto it = registered_.find(key); it != registered_.end()) return *it;
    return std::nullopt;
}

bool AppDefaults::boolean(const std::string& key, bool fallback) const {
    auto v = value(key);
    if (v && v->is_boolean()) return v->get<bool>();
    if (v && v->is_number()) return v->get<double>() != 0;
    return fallback;
}

double AppDefaults::number(const std::string& key, double fallback) const {
    auto v = value(key);
    return v && v->is_number() ? v->get<double>() : fallback;
}

std::string AppDefaults::string(const std::string& key, const std::string& fallback) const {
    auto v = value(key);
    return v && v->is_string() ? v->get<std::string>() : fallback;
}

void AppDefaults::set(const std::string& key, const JSONValue& value) {
    if (value.is_null()) return remove(key);
    // Compares with the stored value only: setting 480.0 where 480.0 is merely registered still
    // writes it to the file, though apply() then emits nothing.
    if (auto it = mirror_.find(key); it != mirror_.end() && *it == value) return;
    apply(key, value);
    store(key, value);
}

void AppDefaults::remove(const std::string& key) {
    if (!mirror_.contains(key)) return;
    apply(key, std::nullopt);
    store(key, std::nullopt);
}

void AppDefaults::apply(const std::string& key, std::optional<JSONValue> stored) {
    const auto before = value(key);
    if (stored)
        mirror_[key] = std::move(*stored);
    else
        mirror_.erase(key);
    if (value(key) != before) emit changed(QString::fromStdString(key));
}

void AppDefaults::store(const std::string& key, std::optional<JSONValue> value) {
    // Counted before the job is queued. After two quick sets the count is 2; a file read between
    // the two writes is posted while it is still 1, so the older value cannot overwrite the
    // mirror.
    ++pending_[key];
    auto defaults = defaults_;
    auto self = self_;
    queue_->async([defaults, self, key, value, this] {
        try {
            if (value)
                defaults->set(key, *value);
            else
                defaults->remove(key);
        } catch (const std::exception& e) {
            // The mirror keeps the value for this run; the next file change brings it back in line.
            qWarning("defaults: cannot store %s: %s", key.c_str(), e.what());
        }
        // Posted after a failed write too; otherwise the count would stay up and fileChanged()
        // would skip this key for good.
        self->post([this, key] {
            if (--pending_[key] <= 0) pending_.erase(key);
        });
    });
}

void AppDefaults::fileChanged(JSONValue all) {
    if (!all.is_object()) all = JSONValue::object();
    // Keys are collected first because apply() inserts into and erases from the mirror during the
    // loop. Both sides are needed: a key only in the mirror was deleted from the file.
    std::vector<std::string> keys;
    for (auto it = mirror_.begin(); it != mirror_.end(); ++it) keys.push_back(it.key());
    for (auto it = all.begin(); it != all.end(); ++it)
        if (!mirror_.contains(it.key())) keys.push_back(it.key());
    for (const auto& key : keys) {
        // A key with a write still queued keeps the mirror's value: the file has not caught up.
        if (pending_.count(key)) continue;
        auto it = all.find(key);
        std::optional<JSONValue> stored;
        if (it != all.end() && !it->is_null()) stored = *it;
        auto mine = mirror_.find(key);
        // Equal values, or absence on both sides, need no work; this is how the app's own write,
        // coming back as an event, ends quietly.
        const bool same = stored ? (mine != mirror_.end() && *mine == *stored) : mine == mirror_.end();
        if (!same) apply(key, stored);
    }
}

QVariant AppDefaults::read(const QString& key) const {
    auto v = value(key.toStdString());
    return v ? toVariant(*v) : QVariant();
}

void AppDefaults::write(const QString& key, const QVariant& value) {
    set(key.toStdString(), value.isValid() ? fromVariant(value) : JSONValue());
}

// Starts from the answered value: with nothing stored and true registered, the first toggle stores
// false.
void AppDefaults::toggle(const QString& key) { set(key.toStdString(), !boolean(key.toStdString())); }

void AppDefaults::waitForWrites() {
    // The queue is serial, so this empty job runs only after all the earlier ones.
    queue_->sync([] {});
}

std::string AppDefaults::filePath() const { return defaults_->filePath(); }

}  // namespace pevra
