/*
 * Backs a form that gives a project's repository an origin, either a newly created GitHub
 * repository or a typed address, and then pushes to it. Both paths copy their inputs first, do the
 * blocking work in a job on post_, and post the outcome back as a toast or an error text. working_
 * is shared by the two: while it is set neither path starts and both buttons are off.
 */
#include "settings/project/AddRemoteVM.h"

#include "shell/GuiPost.h"
#include "shell/Links.h"
#include "shell/SetIfChanged.h"
#include "tasks/ProjectStore.h"
#include "Theme/Toasts.h"
#include "support/Files.h"
#include "support/Text.h"

#include <utility>

namespace pevra {

AddRemoteVM::AddRemoteVM(ProjectStore* store, std::shared_ptr<RemoteSetup> setup, std::function<void(Toast)> toast,
                         QObject* parent)
    : QObject(parent), store_(store), setup_(std::move(setup)), toast_(std::move(toast)), post_(GuiPost::of(this)) {
    followAccount();
}

AddRemoteVM::~AddRemoteVM() { post_->clear(); }

// Takes the last path component only: "/src/My Cool App" becomes "my-cool-app". Other characters
// stay as they are, so "My_App v2" becomes "my_app-v2".
QString AddRemoteVM::proposedName(const std::string& folder) {
    return QString::fromStdString(Files::lastComponent(folder)).toLower().replace(' ', '-');
}

// Reads "you /" until a login is known, then for example "ravo /".
QString AddRemoteVM::owner() const {
    return (login_ && !login_->empty() ? QString::fromStdString(*login_) : QString("you")) + " /";
}

void AddRemoteVM::setName(const QString& v) {
    setIfChanged(name_, v, this, &AddRemoteVM::inputChanged);
}
void AddRemoteVM::setPrivate(bool v) {
    setIfChanged(isPrivate_, v, this, &AddRemoteVM::inputChanged);
}
void AddRemoteVM::setUrl(const QString& v) {
    setIfChanged(url_, v, this, &AddRemoteVM::inputChanged);
}

// Blank input counts as empty, by the same trim that create() and addExisting() apply before they
// use the text.
bool AddRemoteVM::canCreate() const { return !working_ && !Text::trim(name_.toStdString(), " \t").empty(); }
bool AddRemoteVM::canAdd() const { return !working_ && !Text::trim(url_.toStdString(), " \t").empty(); }

QString AddRemoteVM::urlPlaceholder() const {
    std::string host = GitHub::webHost();
    return QString::fromStdString(GitHub::scheme() + "://" + host + "/owner/repo.git or git@" + host + ":owner/repo.git");
}

void AddRemoteVM::toast(Toast t) const { Toasts::showThrough(toast_, std::move(t)); }

void AddRemoteVM::appear() {
    if (store_) setName(proposedName(store_->folder()));
    followAccount();
}

void AddRemoteVM::followAccount() {
    // The keyring may take a second or more to answer: read on the pool; only the latest read counts.
    const unsigned read = ++accountReads_;
    // The job holds its own reference to setup and never touches this; the members are written
    // only in the second function, once the answer is back.
    post_->run([setup = setup_] { return std::make_pair(setup->isConnected(), setup->login()); },
               [this, read](auto account) {
                   // With reads 1 and 2 under way, accountReads_ is 2, so an answer from read 1 is
                   // dropped even when it arrives last.
                   if (read != accountReads_) return;
                   connected_ = account.first;
                   login_ = std::move(account.second);
                   emit changed();
                   emit inputChanged();
               });
}

void AddRemoteVM::setWorking(bool v) {
    // Both signals are needed: the titles and the working state notify through changed, while
    // canCreate and canAdd depend on working_ too but notify through inputChanged.
    working_ = v;
    if (v) error_.reset();
    emit changed();
    emit inputChanged();
}

void AddRemoteVM::failed(const std::string& text) {
    // Set before setWorking(false), whose signals publish it; only setWorking(true) clears the
    // error.
    error_ = QString::fromStdString(text);
    setWorking(false);
}

void AddRemoteVM::create() {
    if (!store_ || !store_->root() || working_) return;
    // Copied here because store_ belongs to the main thread and the job must not read it.
    std::string root = *store_->root();
    setWorking(true);
    std::string name(Text::trim(name_.toStdString(), " \t"));
    std::string description = store_->title() + ", built with Pevra";
    post_->run([post = post_, setup = setup_, root, name, priv = isPrivate_, description, this] {
        try {
            auto [cloneURL, remote] = setup->createRepo(name, priv, description);
            // Origin has to exist before the push. A repository without commits has nothing to
            // push, so it ends with just the origin set; an exception in one step skips the rest
            // and goes to failed().
            setup->addRemote(root, cloneURL);
            if (setup->hasCommits(root)) setup->pushCheckout(root);
            post->post([this, remote] {
                setWorking(false);
                if (store_) store_->refresh().readRemote();
                Toast t;
                t.title = "Repository created";
                t.subtitle = QString::fromStdString(remote.slug());
                t.action = [web = remote.webURL()] { Links::open(QString::fromStdString(web)); };
                toast(std::move(t));
            });
        } catch (const std::exception& e) {
            post->post([this, text = std::string(e.what())] { failed(text); });
        }
    });
}

void AddRemoteVM::addExisting() {
    if (!store_ || !store_->root() || working_) return;
    std::string root = *store_->root();
    setWorking(true);
    std::string url(Text::trim(url_.toStdString(), " \t"));
    post_->run([post = post_, setup = setup_, root, url, this] {
        try {
            setup->addRemote(root, url);  // refuses an address that git would read as an option
            if (setup->hasCommits(root)) setup->pushCheckout(root);
            post->post([this, url] {
                setWorking(false);
                if (!store_) return;
                // The remote is read later still, when this object may be gone, so the callback
                // holds a guarded pointer instead of this.
                QPointer<AddRemoteVM> self(this);
                store_->refresh().readRemote([self, url] {
                    if (!self) return;
                    Toast t;
                    t.title = "Origin added";
                    auto remote = self->store_ ? self->store_->remote() : std::nullopt;
                    // Falls back to the typed address when the store reports no remote.
                    t.subtitle = QString::fromStdString(remote ? remote->slug() : url);
                    self->toast(std::move(t));
                });
            });
        } catch (const std::exception& e) {
            post->post([this, text = std::string(e.what())] { failed(text); });
        }
    });
}

}  // namespace pevra
