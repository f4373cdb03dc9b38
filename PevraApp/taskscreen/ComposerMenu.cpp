/*
 * Builds the composer's menu out of the chat's settings and writes the person's choice back into
 * them. factsOf() takes a snapshot, from which the static sections() and buttonTitle() work out
 * rows and title without touching the settings. sectionsQ() hands the rows to QML, each with a
 * pick number and a value, and choose() gets that pair back and calls the matching setter. The
 * settings' change signals are forwarded as one changed signal, so title and rows are read afresh.
 * Without settings the title and the list are empty.
 */
#include "taskscreen/ComposerMenu.h"

#include "chat/ChatSettings.h"
#include "shell/SetIfChanged.h"

#include <cctype>

namespace pevra {

namespace {

// Plain ASCII comparison, which is defined for negative chars too and does not depend on the
// locale.
bool digit(char c) { return c >= '0' && c <= '9'; }

/// Removes a trailing "-" with exactly eight digits.
std::string dropDate(std::string s) {
    // Nine characters are the dash and its eight digits. "opus-4-20250514" has 15, so the dash is
    // looked for at index 6 and "opus-4" is left.
    if (s.size() < 9) return s;
    const size_t dash = s.size() - 9;
    if (s[dash] != '-') return s;
    for (size_t i = dash + 1; i < s.size(); ++i)
        if (!digit(s[i])) return s;
    return s.substr(0, dash);
}

/// "(\d) (\d)" -> "$1.$2", left to right, without overlap.
std::string joinDigits(const std::string& s) {
    std::string out;
    size_t i = 0;
    while (i < s.size()) {
        // Moving on by three uses up both digits, so the second cannot open another pair: "4 5 6"
        // becomes "4.5 6". The length test comes first and keeps s[i + 2] inside the string.
        if (i + 2 < s.size() && digit(s[i]) && s[i + 1] == ' ' && digit(s[i + 2])) {
            out += s[i];
            out += '.';
            out += s[i + 2];
            i += 3;
        } else {
            out += s[i++];
        }
    }
    return out;
}

// The long form may stand anywhere in the id, but the short name must match exactly. The answer
// only picks the wording of the Fast row in sections(); the row is there either way.
bool hasFast(const std::string& model) { return model.find("opus-5-5") != std::string::npos || model == "opus"; }

std::string capitalised(std::string s) {
    if (!s.empty()) s[0] = char(std::toupper(static_cast<unsigned char>(s[0])));
    return s;
}

}  // namespace

// A null chat is allowed: nothing is connected, and the methods that read chat_ test it first.
ComposerMenu::ComposerMenu(ChatSettings* chat, QObject* parent) : QObject(parent), chat_(chat) {
    if (!chat) return;
    for (auto sig : {&ChatSettings::modelChanged, &ChatSettings::backendChanged, &ChatSettings::availableChanged, &ChatSettings::fastChanged,
                     &ChatSettings::fastStateChanged, &ChatSettings::effortChanged, &ChatSettings::permissionChanged})
        connect(chat, sig, this, &ComposerMenu::changed);
}

// Turns an id into words. "claude-sonnet-4-5-20250929" loses "claude-" and its date to give
// "sonnet-4-5", is joined as "Sonnet 4 5" and ends as "Sonnet 4.5".
std::string ComposerMenu::pretty(const std::string& id) {
    if (id == "default") return "Default";
    if (id == "opus" || id == "sonnet" || id == "haiku") return capitalised(id);
    std::string s = id;
    // Takes out every occurrence, not just a leading one. Each round shortens the string by seven
    // characters, so the loop ends.
    for (size_t at; (at = s.find("claude-")) != std::string::npos;) s.erase(at, 7);
    s = dropDate(s);
    std::string joined;
    size_t start = 0;
    // For the last piece end is s.size(), so start becomes one more than that and the loop stops.
    // Empty pieces from doubled or trailing dashes are skipped and leave no extra spaces.
    while (start <= s.size()) {
        size_t end = s.find('-', start);
        if (end == std::string::npos) end = s.size();
        if (end > start) {
            if (!joined.empty()) joined += ' ';
            joined += capitalised(s.substr(start, end - start));
        }
        start = end + 1;
    }
    // Has to come after the joining, because it looks for digits parted by a space, not by a dash.
    return joinDigits(joined);
}

std::string ComposerMenu::effortHint(const std::string& level) {
    if (level == "low") return "Quickest; fine for small, direct changes";
    if (level == "medium") return "The usual balance";
    if (level == "high") return "More thinking before acting";
    if (level == "xhigh") return "A lot of thinking";
    if (level == "max") return "Everything it has; slow";
    // An unknown level still gets its row in sections(), just with no detail text.
    return {};
}

// The order of the pushes is the order on screen. Speed and Effort exist only for the claude
// backend, and each row carries all that choose() needs to apply it.
std::vector<ComposerMenu::Section> ComposerMenu::sections(const Facts& f) {
    using B = AgentChat::Backend;
    using P = AgentChat::Permission;
    std::vector<Section> out;
    const bool claude = f.backend == B::claude;
    const std::string backendName = AgentChat::rawValue(f.backend);

    Section model{"Model", 6, {}};
    // The current mark comes from comparing ids, so a set model that is not in the list leaves
    // every row unmarked.
    for (const auto& id : claude ? ChatSettings::claudeModels() : ChatSettings::codexModels())
        model.rows.push_back({pretty(id), id == "default" ? "Whatever " + backendName + " picks" : id, f.model == id,
                              Pick::model, id});
    out.push_back(model);

    // With fewer than two agents available there is nothing to choose, so the section is left out.
    if (f.available.size() >= 2) {
        Section agent{"Agent", 12, {}};
        for (auto b : f.available)
            agent.rows.push_back({AgentChat::rawValue(b), "", f.backend == b, Pick::backend, AgentChat::rawValue(b)});
        out.push_back(agent);
    }
    if (claude) {
        Section speed{"Speed", 12, {}};
        speed.rows.push_back({"Standard", "The model's usual speed and price", !f.fast, Pick::speed, "standard"});
        speed.rows.push_back({"Fast",
                              hasFast(f.model) ? "About 2× quicker turns, about 2× the cost"
                                               : "Switches to Opus 5.5: about 2× quicker turns, about 2× the cost",
                              f.fast, Pick::speed, "fast"});
        out.push_back(speed);
        Section effort{"Effort", 12, {}};
        for (const auto& level : ChatSettings::efforts())
            effort.rows.push_back({capitalised(level), effortHint(level), f.effort == level, Pick::effort, level});
        out.push_back(effort);
    }
    Section perms{"Permissions", 12, {}};
    const std::pair<P, const char*> details[] = {
        {P::edits, "Edits files, runs commands and drives the simulator without asking"},
        {P::everything, "Never asks; fastest, least safe"},
        {P::plan, "Reads and proposes, changes nothing"},
    };
    for (const auto& [p, detail] : details)
        perms.rows.push_back({AgentChat::rawValue(p), detail, f.permission == p, Pick::permission, AgentChat::rawValue(p)});
    out.push_back(perms);
    return out;
}

std::string ComposerMenu::buttonTitle(const Facts& f) {
    // "default" names no particular model, so the button shows the agent's name instead.
    return f.model == "default" ? AgentChat::rawValue(f.backend) : pretty(f.model);
}

ComposerMenu::Facts ComposerMenu::factsOf(const ChatSettings& c) {
    // Filled by position: the order here must stay that of the fields in Facts.
    return {c.model(), c.backend(), c.available(), c.fast(), c.fastState(), c.effort(), c.permission()};
}

// Takes back the "pick" and "value" of a row from sectionsQ(). The menu closes after any choice,
// also when there are no settings to write to.
void ComposerMenu::choose(int pick, const QString& value) {
    if (chat_) {
        switch (Pick(pick)) {
        case Pick::model: chat_->setModel(value.toStdString()); break;
        case Pick::backend: chat_->setBackendQ(value); break;
        // Any value other than "fast" means the standard speed.
        case Pick::speed: chat_->setFast(value == "fast"); break;
        case Pick::effort: chat_->setEffort(value.toStdString()); break;
        case Pick::permission: chat_->setPermissionQ(value); break;
        }
    }
    setOpen(false);
}

QString ComposerMenu::title() const {
    return chat_ ? QString::fromStdString(buttonTitle(factsOf(*chat_))) : QString();
}

bool ComposerMenu::bolt() const {
    // A fast setting left on while another backend is chosen shows no bolt, as only claude has the
    // Speed section.
    return chat_ && chat_->fast() && chat_->backend() == AgentChat::Backend::claude;
}

bool ComposerMenu::boltDim() const {
    // An unknown state does not dim the bolt; only a reported state other than "on" does.
    return chat_ && chat_->fastState() && *chat_->fastState() != "on";
}

QVariantList ComposerMenu::sectionsQ() const {
    QVariantList out;
    if (!chat_) return out;
    for (const auto& s : sections(factsOf(*chat_))) {
        QVariantList rows;
        for (const auto& r : s.rows)
            rows.push_back(QVariantMap{{"title", QString::fromStdString(r.title)},
                                       {"detail", QString::fromStdString(r.detail)},
                                       {"current", r.current},
                                       {"pick", int(r.pick)},
                                       {"value", QString::fromStdString(r.value)}});
        out.push_back(QVariantMap{{"heading", QString::fromStdString(s.heading)}, {"top", s.top}, {"rows", rows}});
    }
    return out;
}

void ComposerMenu::setOpen(bool v) {
    setIfChanged(open_, v, this, &ComposerMenu::openChanged);
}

}  // namespace pevra
