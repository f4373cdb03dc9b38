/*
 * Writes a commit message (subject, body and type) for the changes on a worktree's branch. make
 * compares each file's text at the merge base with the worktree's, marks it added, modified or
 * deleted, and has changedSymbols name the declarations that differ in Swift files. compose then
 * works from those records alone: it builds one clause per kind of change, shortens clauses until
 * the subject fits, and lists the files in the body. theme and themed supply the short wording for
 * a group of files. The declaration provider is the only state that can be replaced at run time,
 * and a lock guards it.
 */
#include "git/CommitSummary.h"

#include "source/SourceModel.h"
#include "support/Regex.h"

#include "git/Worktrees.h"
#include "support/Files.h"
#include "support/Text.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

namespace pevra {

namespace {

using Kind = CommitSummary::Declaration::Kind;

// The Swift source model, seen as the summary needs it.
class SourceModelProvider : public CommitSummary::DeclarationProvider {
public:
    std::vector<CommitSummary::Declaration> declarations(const std::string& source, const std::string& path) const override {
        SourceModel model(source, path);
        std::vector<CommitSummary::Declaration> out;
        out.reserve(model.decls.size());
        for (const auto& d : model.decls) {
            // The cast goes by position, so both enums must list their kinds in the same order; a
            // kind added, removed or moved in one needs the same change in the other.
            auto kind = static_cast<CommitSummary::Declaration::Kind>(static_cast<int>(d.kind));
            out.push_back({kind, d.typePath, d.key, d.bodyHash, d.defaultsHash, d.name});
        }
        return out;
    }
};
static_assert(static_cast<int>(DeclInfo::Kind::importDecl) ==
              static_cast<int>(CommitSummary::Declaration::Kind::importDecl));

// Guards the pointer below, not the provider's work: callers copy the pointer under the lock and
// parse after releasing it.
std::mutex providerLock;
std::shared_ptr<const CommitSummary::DeclarationProvider> provider = std::make_shared<SourceModelProvider>();

// Words that say what sort of file it is rather than what it is about. theme passes over them,
// while themed turns them into plural nouns. Matching is case-sensitive. words() splits
// "ViewModel" into "View" and "Model", so the joined entry matters only for the folder name tested
// at the end of theme.
const std::set<std::string>& kindWords() {
    static const std::set<std::string> w = {
        "View",      "Views",      "Model",       "Models",    "Controller", "Controllers", "Test",   "Tests",
        "Kit",       "App",        "Cell",        "Row",       "Helper",     "Helpers",     "Util",   "Utils",
        "Extension", "Extensions", "Manager",     "Service",   "Protocol",   "Delegate",    "Store",  "State",
        "Screen",    "Page",       "Component",   "Components", "Item",      "List",        "Detail", "Main",
        "Base",      "Common",     "Core",        "UI",        "VM",         "ViewModel",   "Coordinator",
        "Presenter", "Types",      "Type",        "Data",      "Sources",    "Swift",       "Layout", "Style",
        "Styles",    "Theme",      "Config",      "Settings"};
    return w;
}

std::string withoutExtension(const std::string& name) {
    std::string ext = Files::extension(name);
    return ext.empty() ? name : name.substr(0, name.size() - ext.size() - 1);
}

size_t characters(const std::string& s) { return Text::graphemes(s).size(); }

// The owner comes before the first dot, which compose relies on when it groups symbols: case red
// of Color becomes "Color.case red", and an initializer of Store becomes "Store.init".
std::string label(const CommitSummary::Declaration& d) {
    std::string base = d.kind == Kind::initializer ? "init" : d.kind == Kind::enumCase ? "case " + d.name : d.name;
    return d.typePath.empty() ? base : d.typePath + "." + base;
}

// One clause of the subject. full is the wording tried first, shortText the one that replaces it
// when the subject is too long, and count decides which clause gives way first.
struct Part {
    std::string verb, full, shortText;
    size_t count = 0;
};

}  // namespace

std::shared_ptr<const CommitSummary::DeclarationProvider> CommitSummary::sourceModelProvider() {
    return std::make_shared<SourceModelProvider>();
}

// A null provider is allowed and turns symbol names off, since changedSymbols then returns
// nothing. A comparison already running keeps the provider it started with.
void CommitSummary::setDeclarationProvider(std::shared_ptr<const DeclarationProvider> p) {
    std::lock_guard lock(providerLock);
    provider = std::move(p);
}

std::optional<CommitSummary> CommitSummary::make(const std::string& root, const std::string& worktree,
                                                 const std::string& branch) {
    auto files = Worktrees::changedFiles(root, worktree, branch);
    if (files.empty()) return std::nullopt;
    std::string base = Worktrees::mergeBase(root, branch);
    std::vector<FileChange> changes;
    // Files past maxFiles are not read, but compose still gets the full number so that the subject
    // can mention the rest.
    for (size_t i = 0; i < files.size() && i < maxFiles; ++i) {
        FileChange c;
        c.path = files[i].path;
        c.name = Files::lastComponent(c.path);
        std::optional<std::string> oldText;
        try {
            oldText = Worktrees::git({"show", base + ":" + c.path}, worktree);
        } catch (...) {
            // Not in the base: an added file, told by its missing old text.
        }
        std::string full = worktree + "/" + c.path;
        auto newText = Files::read(full);
        // Text that is not UTF-8 is dropped as unreadable, so a missing text alone does not mean a
        // deleted file. The existence check below tells the two apart, and a binary file still
        // ends up as 'A' or 'M', without symbols.
        if (newText && !Text::isValidUTF8(*newText)) newText.reset();
        if (!newText && !Files::exists(full)) {
            c.status = 'D';
        } else if (!oldText) {
            c.status = 'A';
        } else {
            c.status = 'M';
            if (Text::endsWith(c.path, ".swift") && newText) c.symbols = changedSymbols(*oldText, *newText, c.path);
        }
        changes.push_back(std::move(c));
    }
    return compose(changes, files.size());
}

std::vector<std::string> CommitSummary::changedSymbols(const std::string& oldText, const std::string& newText,
                                                       const std::string& path) {
    std::shared_ptr<const DeclarationProvider> p;
    {
        std::lock_guard lock(providerLock);
        p = provider;
    }
    if (!p) return {};
    auto olds = p->declarations(oldText, path);
    auto news = p->declarations(newText, path);
    std::map<std::string, const Declaration*> oldByKey;
    for (auto& d : olds) oldByKey.emplace(d.key, &d);
    std::set<std::string> newKeys;
    for (auto& d : news) newKeys.insert(d.key);
    // Types and extensions are held back because a change to a member would otherwise name its
    // container too; imports are never reported.
    auto skipped = [](const Declaration& d) {
        return d.kind == Kind::type || d.kind == Kind::ext || d.kind == Kind::importDecl;
    };
    std::vector<std::string> out;
    for (auto& d : news) {
        if (skipped(d)) continue;
        auto it = oldByKey.find(d.key);
        if (it == oldByKey.end() || it->second->bodyHash != d.bodyHash || it->second->defaultsHash != d.defaultsHash)
            out.push_back(label(d));
    }
    // Declarations found only in the old text were removed or got a new key. They follow the new
    // and changed ones, which keep the order of the new source.
    for (auto& d : olds)
        if (!skipped(d) && !newKeys.count(d.key)) out.push_back(label(d));
    // No member differs, so the change may lie in a type or extension itself, such as a newly
    // added empty type. Only then are containers named.
    if (out.empty())
        for (auto& d : news) {
            if (d.kind != Kind::type && d.kind != Kind::ext) continue;
            auto it = oldByKey.find(d.key);
            if (it == oldByKey.end() || it->second->bodyHash != d.bodyHash) out.push_back(d.name);
        }
    // Declarations with different keys can share a label, as overloads may, so repeats are dropped
    // while the first position is kept.
    std::vector<std::string> unique;
    for (auto& s : out)
        if (std::find(unique.begin(), unique.end(), s) == unique.end()) unique.push_back(s);
    return unique;
}

std::vector<std::string> CommitSummary::words(const std::string& text) {
    // The lookahead ends a run of capitals before the capital that starts the next word:
    // "HTTPServer2View" gives "HTTP", "Server2" and "View". Anything outside ASCII letters and
    // digits separates words.
    static const Regex::Pattern pattern("[A-Z]+(?![a-z])|[A-Z][a-z0-9]+|[a-z0-9]+");
    std::vector<std::string> out;
    for (auto& m : pattern.all(text)) out.push_back(std::move(m.groups[0]));
    return out;
}

std::optional<std::string> CommitSummary::theme(const std::vector<std::string>& names,
                                                const std::vector<std::string>& paths) {
    if (names.size() < 2) return std::nullopt;
    std::map<std::string, int> counts;
    for (auto& name : names) {
        std::set<std::string> seen;
        for (auto& w : words(withoutExtension(name))) {
            if (kindWords().count(w) || characters(w) < 3) continue;
            if (std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
            // A word counts once per file however often the name repeats it, so the count is a
            // number of files.
            if (seen.insert(w).second) ++counts[w];
        }
    }
    // The word must occur in at least half the names, rounded up, and in no fewer than two: 5
    // files need 3, and 2 files need both. LoginView, LoginModel and SignupView give "Login", with
    // 2 of 3.
    int threshold = std::max<int>(2, static_cast<int>((names.size() + 1) / 2));
    std::optional<std::string> best;
    int bestCount = 0;
    for (auto& [w, c] : counts) {
        if (c < threshold) continue;
        // On equal counts the longer word wins; if lengths match too, the first in map order
        // stays, which keeps the result the same from run to run.
        if (!best || c > bestCount || (c == bestCount && w.size() > best->size())) {
            best = w;
            bestCount = c;
        }
    }
    if (best) return best;
    std::vector<std::vector<std::string>> folders;
    for (auto& p : paths) folders.push_back(Text::split(Files::deletingLastComponent(p), '/'));
    if (folders.empty()) return std::nullopt;
    // No shared word, so the deepest folder common to all paths is tried. Comparing whole
    // components means "App/Login" and "App/Logout" share only "App", which is then refused as a
    // kind word.
    std::vector<std::string> common = folders[0];
    for (auto& f : folders) {
        size_t k = 0;
        while (k < common.size() && k < f.size() && common[k] == f[k]) ++k;
        common.resize(k);
    }
    if (common.empty()) return std::nullopt;
    const std::string& last = common.back();
    static const std::set<std::string> excluded = {"Sources", "Tests", "src", "", ".", "Resources"};
    if (excluded.count(last) || kindWords().count(last)) return std::nullopt;
    return last;
}

std::string CommitSummary::themed(const std::string& theme, const std::vector<std::string>& names, size_t count) {
    std::vector<std::string> kinds;
    for (auto& name : names)
        for (auto& w : words(withoutExtension(name))) {
            if (!kindWords().count(w)) continue;
            std::string k = Text::lowercased(w);
            // Adding the plural before the duplicate check lets "View" and "Views" both become one
            // "views".
            if (!Text::endsWith(k, "s")) k += "s";
            if (std::find(kinds.begin(), kinds.end(), k) == kinds.end()) kinds.push_back(k);
        }
    std::string t = theme;
    auto g = Text::graphemes(theme);
    if (!g.empty()) {
        std::string first(g[0]), rest = theme.substr(first.size());
        // Only an ordinary capitalised word is lowered: "Login" becomes "login", while "HTTP"
        // keeps its form because its remaining letters are capitals too. LoginView and LoginModel
        // thus read "login views and models".
        if (Text::uppercased(first) == first && Text::lowercased(first) != first && Text::lowercased(rest) == rest)
            t = Text::lowercased(theme);
    }
    if (!kinds.empty() && kinds.size() <= 4) return t + " " + list(kinds);
    return t + " (" + std::to_string(count) + " files)";
}

std::string CommitSummary::list(const std::vector<std::string>& items) {
    if (items.empty()) return "";
    if (items.size() == 1) return items[0];
    std::vector<std::string> head(items.begin(), items.end() - 1);
    return Text::joined(head, ", ") + " and " + items.back();
}

CommitSummary CommitSummary::compose(const std::vector<FileChange>& files, size_t total) {
    std::vector<FileChange> added, modified, deleted;
    // Any status other than 'A' or 'D' is treated as modified.
    for (auto& f : files) (f.status == 'A' ? added : f.status == 'D' ? deleted : modified).push_back(f);

    auto group = [](const std::string& verb, const std::vector<FileChange>& fs) {
        std::vector<std::string> names, paths, bare;
        for (auto& f : fs) {
            names.push_back(f.name);
            paths.push_back(f.path);
            bare.push_back(withoutExtension(f.name));
        }
        auto t = theme(names, paths);
        Part p;
        p.verb = verb;
        p.count = fs.size();
        p.shortText = t ? themed(*t, names, fs.size()) : std::to_string(fs.size()) + " files";
        // Up to three files are named one by one without their extensions; larger groups start out
        // with the short wording already.
        p.full = fs.size() <= 3 ? list(bare) : p.shortText;
        return p;
    };
    std::vector<Part> parts;
    if (!added.empty()) parts.push_back(group("add", added));
    if (!modified.empty()) {
        // Symbols say more than file names, so they replace the group's wording when there are few
        // enough. A single file with up to three symbols lists them in full; otherwise up to three
        // owners are named, so "LoginView.body" and "LoginView.init" count as one "LoginView".
        // With more owners, the group's wording stays.
        Part p = group("update", modified);
        std::vector<std::string> all, owners;
        for (auto& f : modified)
            for (auto& s : f.symbols) {
                all.push_back(s);
                std::string owner = s.substr(0, s.find('.'));
                if (std::find(owners.begin(), owners.end(), owner) == owners.end()) owners.push_back(owner);
            }
        if (modified.size() == 1 && all.size() == 1)
            p.full = all[0];
        else if (modified.size() == 1 && all.size() >= 2 && all.size() <= 3)
            p.full = list(all);
        else if (!owners.empty() && owners.size() <= 3)
            p.full = list(owners);
        parts.push_back(p);
    }
    if (!deleted.empty()) parts.push_back(group("remove", deleted));
    // With 40 of 45 files given, the last clause gains " (+5 more)". The note is part of full
    // only, so shortening that clause removes it.
    if (total > files.size() && !parts.empty())
        parts.back().full += " (+" + std::to_string(total - files.size()) + " more)";

    // Reads parts afresh at each call, so it must run again after a clause changes. Only the first
    // character of the whole subject is capitalised.
    auto render = [&] {
        std::vector<std::string> clauses;
        for (auto& p : parts) clauses.push_back(p.verb + " " + p.full);
        std::string s = Text::joined(clauses, ", ");
        auto g = Text::graphemes(s);
        if (g.empty()) return s;
        std::string first(g[0]);
        return Text::uppercased(first) + s.substr(first.size());
    };
    CommitSummary summary;
    summary.subject = render();
    if (characters(summary.subject) > maxSubject) {
        std::vector<size_t> order(parts.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        // The clause with the most files is shortened first, and the loop stops as soon as the
        // subject fits, so smaller clauses keep their names where possible. The stable sort leaves
        // ties in the order add, update, remove.
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return parts[a].count > parts[b].count; });
        for (size_t i : order) {
            if (parts[i].full == parts[i].shortText) continue;
            parts[i].full = parts[i].shortText;
            summary.subject = render();
            if (characters(summary.subject) <= maxSubject) break;
        }
    }
    // Even the short clauses are too long together, so the subject falls back to a bare count.
    if (characters(summary.subject) > maxSubject)
        summary.subject = !added.empty() || !deleted.empty() ? "Change " + std::to_string(total) + " files"
                                                             : "Update " + std::to_string(modified.size()) + " files";

    std::vector<std::string> body;
    for (auto& f : files) {
        if (f.status == 'A') {
            body.push_back("- " + f.path + " (new)");
        } else if (f.status == 'D') {
            body.push_back("- " + f.path + " (removed)");
        } else if (!f.symbols.empty()) {
            // At most six symbols are shown per file; a seventh adds an ellipsis instead of its
            // name.
            std::vector<std::string> shown(f.symbols.begin(), f.symbols.begin() + std::min<size_t>(6, f.symbols.size()));
            body.push_back("- " + f.path + ": " + Text::joined(shown, ", ") + (f.symbols.size() > 6 ? ", \u2026" : ""));
        } else {
            body.push_back("- " + f.path);
        }
    }
    summary.body = Text::joined(body, "\n");

    auto every = [&](auto pred) { return std::all_of(files.begin(), files.end(), pred); };
    // The order of these tests decides the type. Docs and tests require that every file qualifies,
    // so one source file among them leads to the status checks: any added file gives "feat", else
    // any modified one "fix", and deletions alone "chore".
    if (every([](const FileChange& f) {
            return Text::endsWith(f.path, ".md") || Text::contains(Text::lowercased(f.path), "/docs/");
        }))
        summary.type = "docs";
    else if (every([](const FileChange& f) {
                 return Text::contains(f.path, "Tests/") || Text::endsWith(f.path, "Tests.swift");
             }))
        summary.type = "test";
    else if (!added.empty())
        summary.type = "feat";
    else if (!modified.empty())
        summary.type = "fix";
    else
        summary.type = "chore";
    return summary;
}

}  // namespace pevra
