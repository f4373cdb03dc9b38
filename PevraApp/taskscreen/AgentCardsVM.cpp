// The composer menu pulls in the agent process header, which must come before Qt's emit macro.
#include "taskscreen/ComposerMenu.h"

#include "taskscreen/AgentCardsVM.h"

#include "taskscreen/wording/CardWords.h"
#include "shell/GuiPost.h"
#include "shell/Links.h"
#include "agents/AgentAuth.h"
#include "support/Text.h"

#include <QUrl>

namespace pevra {

namespace {
QStringList strings(const std::vector<std::string>& v) {
    QStringList out;
    for (auto& s : v) out.push_back(QString::fromStdString(s));
    return out;
}
}  // namespace

// The function-local static is one naming for the whole process: assigning through the returned
// reference changes updateWords() in every instance until it is assigned again.
std::function<std::string(const std::string&)>& AgentCardsVM::pretty() {
    static std::function<std::string(const std::string&)> naming = [](const std::string& id) { return ComposerMenu::pretty(id); };
    return naming;
}

QVariantMap AgentCardsVM::signInWords(bool running, const QString& url, bool needsCode, const QString& error,
                                      const QString& code) const {
    SignInState s;
    s.running = running;
    // An empty string means "none" here: the field keeps its default instead of being set to empty
    // text. The code below is passed on even when empty.
    if (!url.isEmpty()) s.url = url.toStdString();
    s.needsCode = needsCode;
    if (!error.isEmpty()) s.error = error.toStdString();
    s.code = code.toStdString();
    const auto w = signInCard(s);
    return {{"headline", QString::fromStdString(w.headline)}, {"line", QString::fromStdString(w.line)},
            {"thinking", w.thinking},   {"codeRow", w.codeRow},   {"continueEnabled", w.continueEnabled},
            {"spinner", w.spinner},     {"buttons", strings(w.buttons)}};
}

QVariantMap AgentCardsVM::updateWords(const QVariant& needsUpdate, bool updating, const QString& updateError,
                                      const QString& model) const {
    UpdateState s;
    const auto need = needsUpdate.toMap();
    // A value that is no map converts to an empty one, so needsUpdate stays unset. A map lacking
    // one of the two keys gives an empty string for it.
    if (!need.isEmpty()) s.needsUpdate = UpdateState::Need{need.value("have").toString().toStdString(), need.value("need").toString().toStdString()};
    s.updating = updating;
    if (!updateError.isEmpty()) s.updateError = updateError.toStdString();
    s.model = model.toStdString();
    // The naming is fetched at each call, so a replaced one takes effect at once.
    const auto w = updateCard(s, pretty());
    return {{"headline", QString::fromStdString(w.headline)}, {"line", QString::fromStdString(w.line)},
            {"fallback", QString::fromStdString(w.fallback)}, {"thinking", w.thinking},
            {"spinner", w.spinner},                         {"buttons", strings(w.buttons)}};
}

bool AgentCardsVM::openPage(const QString& url) const {
    // Refused before anything is opened, so false means either an address that is not a web one or
    // an open that did not succeed.
    if (!isWebAddress(url.toStdString())) return false;
    return Links::open(url);
}

// Both wait for the terminal runner to finish: never on the GUI thread.
void AgentCardsVM::loginInTerminal() {
    // The lambda captures nothing, so the work does not depend on this object while it waits.
    GuiPost::of(this)->run([] { AgentAuth::openLoginInTerminal(); });
}

void AgentCardsVM::updateInTerminal() {
    GuiPost::of(this)->run([] { AgentAuth::openUpdateInTerminal(); });
}

}  // namespace pevra
