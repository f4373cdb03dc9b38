#pragma once
#include "git/GitHub.h"

#include <optional>
#include <string>
#include <vector>

namespace pevra::GitFaces {

/// What a git card shows: a symbol, a title, a subtitle, and whether it has something to ship.
struct Face {
    std::string icon, title, subtitle;
    bool actionable = false;
    bool operator==(const Face&) const = default;
};

/// One row of a card's menu; `key` names the action. A divider has the key "divider".
struct Row {
    std::string key, title, detail;
    bool current = false;
    bool operator==(const Row&) const = default;
};

/// "1 change", "2 changes".
std::string counted(int n, const std::string& word);

/// The review's counts of a task's changes: "1 file · +3 −2".
std::string changeCounts(int files, int added, int removed);

/// What the task card reads of its task and project.
struct TaskFacts {
    std::string branch;  // the record's branch, or its title without one
    int changes = 0;
    std::optional<GitHub::PR> pr;
    std::optional<std::string> slug;  // the GitHub remote's "owner/repo"
    std::optional<std::string> webURL;
    std::string baseBranch;
    std::string checkoutBranch;
    bool unpushed = false, pushing = false, merging = false;
};
Face taskFace(const TaskFacts& f);
std::vector<Row> taskMenu(const TaskFacts& f);

/// What the checkout card reads of the project and its checkout task.
struct CheckoutFacts {
    int changes = 0;
    int ahead = 0;
    std::string branch;
    bool root = false;
    std::optional<std::string> slug;
};
Face checkoutFace(const CheckoutFacts& f);

// ---- Commit messages ----

/// "^[a-z]+(\(.+\))?!?: " at the start of the text: the length of the prefix, none without one.
std::optional<size_t> conventionalPrefix(const std::string& text);
/// The types of the picker, in order.
const std::vector<std::string>& commitTypes();
/// The first character upper- or lower-cased (Unicode default mapping), the rest unchanged.
std::string recase(const std::string& text, bool upper);

struct Suggested {
    std::string text;
    std::optional<std::string> type;  // the type of a prefix that was split off
};
/// Splits off a conventional prefix and adjusts the first letter to the style.
Suggested suggest(const std::string& text, bool conventional);

/// The text to commit. A typed conventional prefix is kept as typed; the suggested body, which
/// speaks of every changed file, goes in only when no file is left out.
std::string commitText(const std::string& message, const std::string& type, bool conventional,
                       const std::string& body, bool filesLeftOut);

// ---- Branch search ----

struct BranchMatch {
    std::string name;
    bool remote = false;
    bool operator==(const BranchMatch&) const = default;
};
/// Local then remote matches of the query (ranked: equal, prefix, contains; then by name in
/// Unicode scalar order), at most 8.
std::vector<BranchMatch> branchMatches(const std::string& query, const std::vector<std::string>& branches,
                                       const std::vector<std::string>& remoteBranches);
/// The branch the query would create, none when it names a match.
std::optional<std::string> createName(const std::string& query, const std::vector<BranchMatch>& matches);

}  // namespace pevra::GitFaces
