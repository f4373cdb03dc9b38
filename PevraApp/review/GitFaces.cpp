/*
 * Turns plain facts about a task or a checkout into the texts and menu rows of the git cards, and
 * holds the string rules for commit messages and branch search. The face and menu functions read
 * nothing but the struct they are given, so a change shows only once the caller passes new facts.
 * For commits, suggest splits a type prefix off a text and commitText puts one back, both relying
 * on conventionalPrefix to find it. For branches, the result of branchMatches is handed to
 * createName together with the same query, which then decides whether a new branch can be offered.
 */
#include "review/GitFaces.h"

#include "git/Worktrees.h"
#include "support/Text.h"

#include <QList>
#include <QString>

#include <algorithm>
#include <regex>

namespace pevra::GitFaces {

std::string counted(int n, const std::string& word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); }

std::string changeCounts(int files, int added, int removed) {
    return counted(files, "file") + " \u00b7 +" + std::to_string(added) + " \u2212" + std::to_string(removed);
}

namespace {
// Dereferences f.pr unchecked, so call it only once a pull request is known to exist.
std::string prTitle(const TaskFacts& f) { return "PR #" + std::to_string(f.pr->number) + " \u00b7 " + f.branch; }
bool prOpen(const TaskFacts& f) { return f.pr && f.pr->state == GitHub::PR::State::open; }
}  // namespace

Face taskFace(const TaskFacts& f) {
    Face out;
    // Without a pull request any change counts as something to ship; with one, only unpushed work
    // on an open one does. A merged or closed pull request is therefore never actionable, whatever
    // the number of changes.
    out.actionable = (!f.pr && f.changes >= 1) || (prOpen(f) && f.unpushed);
    if (!f.pr) {
        if (f.changes == 0) return {"arrow.triangle.branch", f.branch, "Task worktree, from " + f.baseBranch, false};
        out.icon = "circle.dotted.circle";
        out.title = counted(f.changes, "change") + " on " + f.branch;
        out.subtitle = f.slug ? "Open a PR, or merge it" : "Merge it when it's ready";
        return out;
    }
    out.icon = "arrow.triangle.pull";
    out.title = prTitle(f);
    if (prOpen(f) && f.unpushed)
        out.subtitle = "Changes the PR doesn't have yet";
    else
        out.subtitle = f.pr->label() + (f.slug ? " on " + *f.slug : "");
    return out;
}

std::vector<Row> taskMenu(const TaskFacts& f) {
    std::vector<Row> rows;
    if (f.changes >= 1) rows.push_back({"review", "Review changes", counted(f.changes, "file") + " this task changed"});
    if (!f.pr) {
        if (f.changes >= 1 && f.slug) {
            rows.push_back({"pr", "Open pull request", "Push " + f.branch + " and open it on " + *f.slug});
            rows.push_back({"draft", "Open as draft", "Push and open a draft you can finish later"});
        }
    } else {
        std::string number = std::to_string(f.pr->number);
        // The push row stays in the menu while a push runs; only its title changes.
        if (prOpen(f) && f.unpushed)
            rows.push_back({"push", f.pushing ? "Pushing\u2026" : "Push update", "Commit and push to PR #" + number});
        if (prOpen(f) && f.pr->isDraft)
            rows.push_back({"ready", "Mark ready for review", "PR #" + number + " is a draft"});
        rows.push_back({"viewPR", "View PR #" + number + " on GitHub", f.pr->label()});
    }
    // An existing pull request that isn't merged keeps this row even with 0 changes, and a closed
    // one counts too. Without a pull request at least one change is needed.
    if ((f.changes >= 1 && !f.pr) || (f.pr && f.pr->state != GitHub::PR::State::merged))
        rows.push_back({"merge", f.merging ? "Merging\u2026" : "Merge into " + f.baseBranch + " locally",
                        "Squash onto your checkout, no PR"});
    if (f.slug) rows.push_back({"github", "View on GitHub", f.pr ? *f.slug + ", branch " + f.branch : *f.slug});
    rows.push_back({"divider", "", ""});
    rows.push_back({"back", "Back to " + f.checkoutBranch, "Your checkout: commit, push, switch branches"});
    return rows;
}

Face checkoutFace(const CheckoutFacts& f) {
    Face out;
    // Commits ahead count only with a GitHub remote. With 2 ahead and no slug the card still reads
    // "2 commits to push", but is not actionable.
    out.actionable = f.changes >= 1 || (f.ahead >= 1 && f.slug);
    if (f.changes >= 1) {
        out.icon = "circle.dotted.circle";
        out.title = counted(f.changes, "change") + " on " + f.branch;
        out.subtitle = "Commit or move to a task";
    } else if (f.ahead >= 1) {
        out.icon = "arrow.up.circle";
        out.title = counted(f.ahead, "commit") + " to push";
        out.subtitle = f.branch + " is ahead of " + f.slug.value_or("origin");
    } else {
        out.icon = "arrow.triangle.branch";
        out.title = f.branch == "HEAD" ? "Detached checkout" : f.branch;
        // The missing repository is tested first, since it would otherwise read as a checkout
        // without a remote.
        out.subtitle = !f.root   ? "Not a git repository"
                       : !f.slug ? "Local only, no remote"
                                 : "Up to date with " + *f.slug;
    }
    return out;
}

std::optional<size_t> conventionalPrefix(const std::string& text) {
    static const std::regex pattern(R"(^[a-z]+(\(.+\))?!?: )");
    std::smatch m;
    // match_continuous ties the match to the first character, so a prefix further into the text is
    // not found. For "feat(ui)!: add" the length is 11, counting the space after the colon.
    if (!std::regex_search(text, m, pattern, std::regex_constants::match_continuous)) return std::nullopt;
    return static_cast<size_t>(m.length(0));
}

const std::vector<std::string>& commitTypes() {
    static const std::vector<std::string> types = {"feat", "fix", "chore", "refactor", "docs", "style", "test", "perf"};
    return types;
}

std::string recase(const std::string& text, bool upper) {
    if (text.empty()) return text;
    QString q = QString::fromStdString(text);
    // A first character outside the basic plane takes two UTF-16 units; cutting after one would
    // split the pair and garble the text.
    int width = q.at(0).isHighSurrogate() && q.size() > 1 ? 2 : 1;
    QString first = q.left(width);
    return (upper ? first.toUpper() : first.toLower()).toStdString() + q.mid(width).toStdString();
}

Suggested suggest(const std::string& text, bool conventional) {
    Suggested out;
    std::string rest = text;
    if (auto length = conventionalPrefix(text)) {
        std::string prefix = text.substr(0, *length);
        out.type = prefix.substr(0, prefix.find_first_of("(:"));
        rest = text.substr(*length);
    }
    // Conventional style wants a lower-case start, plain style an upper-case one: "fix: crash on
    // start" in plain style gives the type "fix" and the text "Crash on start".
    out.text = recase(rest, !conventional);
    return out;
}

std::string commitText(const std::string& message, const std::string& type, bool conventional,
                       const std::string& body, bool filesLeftOut) {
    std::string trimmed(Text::trim(message));
    // An empty result means there is nothing to commit; the type or body alone never makes a
    // message.
    if (trimmed.empty()) return "";
    std::string text = trimmed;
    // "Add search" with the type "feat" becomes "feat: add search"; a message that brings its own
    // prefix ignores the picked type.
    if (conventional && !conventionalPrefix(trimmed)) text = type + ": " + recase(trimmed, false);
    if (!body.empty() && !filesLeftOut) text += "\n\n" + body;
    return text;
}

namespace {
std::string lower(const std::string& s) { return QString::fromStdString(s).toLower().toStdString(); }
// Compares code points without regard to language or case folding, so "Zed" sorts before "alpha".
bool scalarLess(const std::string& a, const std::string& b) {
    auto x = QString::fromStdString(a).toUcs4(), y = QString::fromStdString(b).toUcs4();
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
}
// Expects q already in lower case, because only the names are lowered here. For "fix" the order is
// "fix", "fix-a", "hotfix".
void rank(std::vector<std::string>& names, const std::string& q) {
    auto rankOf = [&](const std::string& name) {
        std::string l = lower(name);
        return l == q ? 0 : Text::startsWith(l, q) ? 1 : 2;
    };
    std::stable_sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
        int ra = rankOf(a), rb = rankOf(b);
        if (ra != rb) return ra < rb;
        return scalarLess(a, b);
    });
}
std::string trimBlanks(const std::string& s) { return std::string(Text::trim(s, " \t")); }
}  // namespace

std::vector<BranchMatch> branchMatches(const std::string& query, const std::vector<std::string>& branches,
                                       const std::vector<std::string>& remoteBranches) {
    std::string q = lower(trimBlanks(query));
    // An empty string is found in every name, so without this return a blank query would list all
    // branches.
    if (q.empty()) return {};
    std::vector<std::string> local, remote;
    for (const auto& b : branches)
        if (lower(b).find(q) != std::string::npos) local.push_back(b);
    for (const auto& r : remoteBranches) {
        std::string name = r.size() > 7 ? r.substr(7) : "";
        // Checked against all local branches, not just the matching ones, so a branch that exists
        // on both sides appears once, as local.
        if (name.empty() || std::find(branches.begin(), branches.end(), name) != branches.end()) continue;
        if (lower(name).find(q) != std::string::npos) remote.push_back(name);
    }
    rank(local, q);
    rank(remote, q);
    std::vector<BranchMatch> out;
    for (auto& n : local) out.push_back({n, false});
    for (auto& n : remote) out.push_back({n, true});
    // Cut after joining, so local matches crowd out remote ones: 6 local and 5 remote leave 6 and
    // 2.
    if (out.size() > 8) out.resize(8);
    return out;
}

std::optional<std::string> createName(const std::string& query, const std::vector<BranchMatch>& matches) {
    std::string t = trimBlanks(query);
    if (t.empty()) return std::nullopt;
    std::string l = lower(t);
    // Compares the query as typed, ignoring case and outer blanks, before it is turned into a
    // slug.
    for (const auto& m : matches)
        if (lower(m.name) == l) return std::nullopt;
    std::string slug = Worktrees::slug(t);
    // A query can hold text and still leave no usable name; nothing is offered then.
    if (slug.empty()) return std::nullopt;
    return slug;
}

}  // namespace pevra::GitFaces
