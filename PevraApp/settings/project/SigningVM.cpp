/*
 * Shows and edits a project's signing values and entitlements, and can pass a written request to
 * the base task. Reads and writes go through a serial queue shared by folder, and results are
 * posted back to the page. load() replaces the whole shown state, and successful writes call it
 * again so that the page shows what the files now hold. The text setters change only the page's
 * fields; save() is what writes a value. Failed writes end in a toast with the error's text.
 */
#include "settings/project/SigningVM.h"

#include "shell/GuiPost.h"
#include "tasks/ProjectStore.h"
#include "tasks/TaskVM.h"
#include "Theme/Toasts.h"
#include "session/Session.h"
#include "support/SerialQueue.h"
#include "support/Text.h"

#include <map>
#include <mutex>

namespace pevra {

namespace {

// One queue per project folder, shared by every Signing page of it: overlapping writes of the
// same project file would otherwise each start from the text before the other's edit.
std::shared_ptr<SerialQueue> queueFor(const std::string& folder) {
    // The lock guards the map itself, as two callers could otherwise create separate queues for
    // one folder and lose the ordering between them.
    static std::mutex lock;
    static std::map<std::string, std::weak_ptr<SerialQueue>> queues;
    std::lock_guard guard(lock);
    // For a new folder, operator[] inserts an empty weak_ptr whose lock() fails, so the code goes
    // on to create the queue. The map holds no strong reference, so a queue can end with its last
    // user.
    if (auto q = queues[folder].lock()) return q;
    auto q = SerialQueue::create("pevra.signing");
    queues[folder] = q;
    return q;
}

QString trimmedBlanks(const QString& v) { return QString::fromStdString(std::string(Text::trim(v.toStdString(), " \t"))); }

}  // namespace

// folder_ is copied so that queued jobs never need the store. queue_ is built from it, so folder_
// has to stay declared before queue_ in the class.
SigningVM::SigningVM(ProjectStore* store, std::shared_ptr<SigningFiles> files, Hooks hooks, QObject* parent)
    : QObject(parent),
      store_(store),
      folder_(store ? store->folder() : std::string()),
      files_(std::move(files)),
      hooks_(std::move(hooks)),
      queue_(queueFor(folder_)),
      post_(GuiPost::of(this)) {}

SigningVM::~SigningVM() { post_->clear(); }

void SigningVM::settle(const std::string& folder) {
    // The queue runs jobs in turn, so waiting for an empty one waits for those queued ahead of it.
    queueFor(folder)->sync([] {});
}

// Turns an entitlement's value into one line: ["group.a", true] becomes "group.a, true", null
// becomes empty text, and numbers and objects are shown as JSON. Nested arrays are flattened by
// the recursion.
QString SigningVM::describe(const JSONValue& value) {
    if (value.is_null()) return {};
    if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_array()) {
        QStringList parts;
        for (const auto& e : value) parts << (e.is_string() ? QString::fromStdString(e.get<std::string>()) : describe(e));
        return parts.join(", ");
    }
    return QString::fromStdString(value.dump());
}

std::string SigningVM::askMessage(const std::string& request) {
    return "Project capabilities/signing change: " + request +
           "\n\nUpdate the entitlements file and Xcode project settings as needed, add any code the capability "
           "requires, then rebuild and verify on the simulator.";
}

void SigningVM::setBundleID(const QString& v) {
    if (v != bundleID_) bundleID_ = v, emit fieldsChanged();
}
void SigningVM::setVersion(const QString& v) {
    if (v != version_) version_ = v, emit fieldsChanged();
}
void SigningVM::setBuild(const QString& v) {
    if (v != build_) build_ = v, emit fieldsChanged();
}
void SigningVM::setTarget(const QString& v) {
    if (v != target_) target_ = v, emit fieldsChanged();
}
void SigningVM::setAsk(const QString& v) {
    if (v != ask_) ask_ = v, emit askChanged();
}
bool SigningVM::canSend() const { return !Text::trim(ask_.toStdString(), " \t").empty(); }

QVariantList SigningVM::teamChoices() const {
    QVariantList out;
    out << QVariantMap{{"label", "None"}, {"value", ""}};
    bool known = false;
    for (const auto& t : teams_) {
        out << QVariantMap{{"label", QString::fromStdString(t.name + " (" + t.id + ")")}, {"value", QString::fromStdString(t.id)}};
        known = known || t.id == info_.team;
    }
    // A team set in the project but absent from the known teams is added under its bare id. The
    // picker then has an entry for the current value and doesn't seem to say "None".
    if (!info_.team.empty() && !known)
        out << QVariantMap{{"label", QString::fromStdString(info_.team)}, {"value", QString::fromStdString(info_.team)}};
    return out;
}

// An entitlement that matches no known capability is still listed, with its raw key as the label,
// so it can be seen and removed.
QVariantList SigningVM::capabilityRows() const {
    QVariantList out;
    if (!info_.entitlements.is_object()) return out;
    for (const auto& [key, value] : info_.entitlements.items()) {  // keys in text order
        QString label = QString::fromStdString(key);
        for (const auto& c : Signing::capabilities())
            if (c.key == key) {
                label = QString::fromStdString(c.name);
                break;
            }
        out << QVariantMap{{"key", QString::fromStdString(key)}, {"label", label}, {"detail", describe(value)}};
    }
    return out;
}

QVariantList SigningVM::addMenu() const {
    QVariantList out;
    for (const auto& c : Signing::capabilities())
        out << QVariantMap{{"name", QString::fromStdString(c.name)},
                           {"enabled", !(info_.entitlements.is_object() && info_.entitlements.contains(c.key))}};
    return out;
}

void SigningVM::toast(Toast t) const { Toasts::showThrough(hooks_.toast, std::move(t)); }

void SigningVM::load() {
    queue_->async([post = post_, files = files_, folder = folder_, this] {
        // When the read gives nothing, a default Info is used and the page shows blank fields.
        Signing::Info info = files->read(folder).value_or(Signing::Info());
        auto teams = files->teams();
        post->post([this, info, teams] {
            // Everything is assigned before either signal goes out, so bindings that read several
            // values see one consistent state. Text typed but not yet saved is overwritten here.
            info_ = info;
            teams_ = teams;
            bundleID_ = QString::fromStdString(info.bundleID);
            version_ = QString::fromStdString(info.version);
            build_ = QString::fromStdString(info.build);
            target_ = QString::fromStdString(info.deploymentTarget);
            emit infoChanged();
            emit fieldsChanged();
        });
    });
}

void SigningVM::save(const QString& key, const QString& value) {
    std::string k = key.toStdString();
    std::string v = trimmedBlanks(value).toStdString();
    queue_->async([post = post_, files = files_, folder = folder_, k, v, this] {
        std::optional<std::string> failure;
        // The exception is caught inside the job and carried back as text, so it doesn't escape
        // into the queue and the toast is made on the page's side.
        try {
            files->set(k, v, folder);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        post->post([this, failure] {
            Toast t;
            t.duration = 2.6;
            if (failure) {
                t.title = "Couldn't save";
                t.subtitle = QString::fromStdString(*failure);
                t.icon = "exclamationmark";
                t.tint = "review";
                toast(std::move(t));
                return;
            }
            t.title = "Saved";
            t.subtitle = "Rebuild to apply";
            t.icon = "checkmark";
            t.tint = "working";
            QPointer<SigningVM> self(this);
            QPointer<ProjectStore> store = store_;
            auto hook = hooks_.rebuild;
            // The toast may outlive the page: it rebuilds through the store, not the page.
            t.action = [hook, store] {
                // A hook replaces the default rebuild altogether. Otherwise the session is looked
                // up when the action is pressed, not when the toast is made, so a session started
                // in between is used and a missing one means nothing happens.
                if (hook) return hook();
                if (!store) return;
                if (auto session = store->base().runner().session()) session->rebuildAndRelaunch(std::nullopt);
            };
            toast(std::move(t));
            load();
        });
    });
}

void SigningVM::chooseTeam(const QString& id) {
    // The choice is put into info_ before the write, so the picker shows it at once and need not
    // wait for the queue. The load() after a successful save then confirms it from the files.
    info_.team = id.toStdString();
    emit infoChanged();
    save("DEVELOPMENT_TEAM", id);
}

void SigningVM::chooseStyle(const QString& style) {
    if (style != "Automatic" && style != "Manual") return;  // the picker never writes anything else
    info_.style = style.toStdString();
    emit infoChanged();
    save("CODE_SIGN_STYLE", style);
}

void SigningVM::addCapability(int index) {
    const auto& all = Signing::capabilities();
    // The index comes from QML, so it is checked before the lookup. The capability is copied
    // because the edit runs later, on the queue.
    if (index < 0 || index >= int(all.size())) return;
    auto cap = all[size_t(index)];
    editEntitlements([cap](JSONValue& e) { e[cap.key] = cap.value; });
}

void SigningVM::removeEntitlement(const QString& key) {
    // Erasing a key that is no longer there changes nothing, so removing the same row twice is
    // harmless.
    editEntitlements([k = key.toStdString()](JSONValue& e) { e.erase(k); });
}

void SigningVM::editEntitlements(std::function<void(JSONValue&)> edit) {
    queue_->async([post = post_, files = files_, folder = folder_, edit, this] {
        std::optional<std::string> failure;
        try {
            // Read here, in this write's turn, so edits queued before it are kept.
            Signing::Info now = files->read(folder).value_or(Signing::Info());
            // Missing or non-object entitlements are replaced by an empty object, so the edit
            // functions can set and erase keys without checking the type.
            JSONValue e = now.entitlements.is_object() ? now.entitlements : JSONValue::object();
            edit(e);
            files->writeEntitlements(e, folder, now.entitlementsPath);
        } catch (const std::exception& ex) {
            failure = ex.what();
        }
        post->post([this, failure] {
            // Success is silent apart from the reload; only a failure gives a toast.
            if (!failure) return load();
            Toast t;
            t.title = "Couldn't write entitlements";
            t.subtitle = QString::fromStdString(*failure);
            t.icon = "exclamationmark";
            t.tint = "review";
            t.duration = 2.6;
            toast(std::move(t));
        });
    });
}

void SigningVM::askClaude() {
    std::string request(Text::trim(ask_.toStdString(), " \t\r\n"));
    if (request.empty() || !store_) return;
    // The request was copied above, so the field can be emptied before the message goes out. The
    // early return leaves the typed text in place when nothing can be sent.
    setAsk({});
    std::string message = askMessage(request);
    TaskVM& base = store_->base();
    store_->select(base.id());
    // A base task that can start takes the message as its opening request. Otherwise the message
    // goes into its existing chat, and the record has to be marked as working and saved here.
    if (base.runner().canStart()) {
        base.start(message);
    } else {
        base.chat().send(message, true, std::nullopt, {});
        TaskRecord r = base.record();
        r.status = TaskRecord::Status::working;
        base.setRecord(r);
        store_->save();
    }
    Toast t;
    t.title = "Sent to Pevra";
    t.subtitle = QString::fromStdString(request);
    t.icon = "bubble.left";
    t.tint = "working";
    t.duration = 2.6;
    toast(std::move(t));
}

}  // namespace pevra
