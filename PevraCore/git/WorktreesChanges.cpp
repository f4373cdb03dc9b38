// A task's changes: changed files with line counts, per-file diffs cut into hunks, and discarding a
// file, a hunk or ticked lines by applying a patch in reverse.
#include "git/Worktrees.h"

#include "git/GitQueries.h"

#include "platform/Paths.h"
#include "support/Files.h"
#include "support/PevraError.h"
#include "platform/Shell.h"
#include "support/Text.h"

#include <algorithm>
#include <cstdlib>
#include <random>

namespace pevra::Worktrees {

using namespace gitdetail;

namespace {

// NUL-separated fields of a -z output, without the empty piece after the last NUL.
std::vector<std::string> nulFields(const std::string& text) {
    std::vector<std::string> out;
    size_t from = 0;
    // An empty field between two NULs is kept; only the piece after the last NUL is dropped, so
    // "a\0b\0" gives "a" and "b".
    while (from < text.size()) {
        auto nul = text.find('\0', from);
        if (nul == std::string::npos) nul = text.size();
        out.push_back(text.substr(from, nul - from));
        from = nul + 1;
    }
    return out;
}

// Git prints "-" instead of a count for a binary file, and that comes out as 0 here, as does an
// empty field.
int number(const std::string& s) {
    if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return 0;
    return std::atoi(s.c_str());
}

std::string uuid() {
    std::random_device rd;
    std::mt19937_64 gen((static_cast<uint64_t>(rd()) << 32) ^ rd());
    const char* hex = "0123456789ABCDEF";
    std::string s;
    for (int i = 0; i < 32; ++i) {
        if (i == 8 || i == 12 || i == 16 || i == 20) s += '-';
        int v = static_cast<int>(gen() & 15);
        if (i == 12) v = 4;
        // Keeps the two low random bits and sets the top one, so this digit is 8, 9, A or B, as a
        // version 4 UUID requires.
        if (i == 16) v = 8 | (v & 3);
        s += hex[v];
    }
    return s;
}

// Trailing slashes go because callers append "/name" themselves; a lone "/" is left as it is.
std::string temporaryFolder() {
    const char* t = std::getenv("TMPDIR");
    std::string dir = t && *t ? t : "/tmp";
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

}  // namespace

void to_json(JSONValue& j, const DiffFile& f) { j = JSONValue{{"path", f.path}, {"added", f.added}, {"removed", f.removed}}; }

void from_json(const JSONValue& j, DiffFile& f) {
    f.path = j.at("path").get<std::string>();
    f.added = j.at("added").get<int>();
    f.removed = j.at("removed").get<int>();
}

// With a branch, the base is where it parted from the branch checked out at root, so later commits
// there don't show up as the task's changes. If git finds no common commit, the checked-out branch
// itself is the base.
std::string mergeBase(const std::string& root, const std::string& branch) {
    if (!branch.empty()) {
        std::string current = currentBranch(root);
        try {
            return trimmed(git({"merge-base", current, branch}, root));
        } catch (...) {
            return current;
        }
    }
    try {
        // This fails in a repository without a commit; the empty tree then serves as base and
        // every tracked file counts as added.
        git({"rev-parse", "--verify", "-q", "HEAD"}, root);
        return "HEAD";
    } catch (...) {
        return emptyTree;
    }
}

std::vector<std::string> untracked(const std::string& folder) {
    std::vector<std::string> out;
    for (auto& p : nulFields(gitOr({"ls-files", "-z", "--others", "--exclude-standard"}, folder)))
        if (!p.empty()) out.push_back(p);
    return out;
}

// Compares the base with the files on disk, so committed, staged and unstaged changes are counted
// together. Git's diff leaves out untracked files, so they are added afterwards.
std::vector<DiffFile> changedFiles(const std::string& root, const std::string& worktree, const std::string& branch) {
    std::string base = mergeBase(root, branch);
    // -z keeps renamed and non-ASCII paths exactly as they are on disk.
    auto fields = nulFields(gitOr({"diff", "--numstat", "-z", base, "--"}, worktree));
    std::vector<DiffFile> files;
    for (size_t i = 0; i < fields.size(); ++i) {
        auto parts = Text::split(fields[i], '\t');
        if (parts.size() != 3) continue;
        std::string path = parts[2];
        if (path.empty()) {  // a rename: the old and the new path follow as their own fields
            if (i + 2 >= fields.size()) break;
            // A rename arrives as "3\t1\t", "old.txt", "new.txt": the third part is empty, the new
            // path is two fields on, and the skip keeps both names from being read as entries.
            path = fields[i + 2];
            i += 2;
        }
        files.push_back({path, number(parts[0]), number(parts[1])});
    }
    for (auto& path : untracked(worktree)) {
        // A file taken out of the index but still on disk is both in the diff, as removed, and
        // untracked; the diff's entry wins.
        if (std::any_of(files.begin(), files.end(), [&](const DiffFile& f) { return f.path == path; })) continue;
        int added = 1;
        auto data = Files::read(worktree + "/" + path);
        // Line breaks plus one, so "a\nb" counts 2. A file that can't be read or isn't UTF-8 stays
        // at 1.
        if (data && Text::isValidUTF8(*data)) added = static_cast<int>(std::count(data->begin(), data->end(), '\n')) + 1;
        files.push_back({path, added, 0});
    }
    return files;
}

std::string diff(const std::string& root, const std::string& worktree, const std::string& branch,
                 const std::string& file) {
    auto loose = untracked(worktree);
    if (std::find(loose.begin(), loose.end(), file) != loose.end()) {
        Shell::Options o;
        o.cwd = worktree;
        try {
            // With --no-index git exits with 1 when the files differ, which is the normal case
            // here, so the output is taken without checking the status.
            return Shell::run("/usr/bin/git", {"diff", "--no-index", "--", "/dev/null", file}, o).out;
        } catch (...) {
            return "";
        }
    }
    return gitOr({"diff", mergeBase(root, branch), "--", file}, worktree);
}

std::vector<Hunk> hunks(const std::string& diffText) {
    std::vector<std::string> header;
    std::vector<Hunk> out;
    std::optional<std::vector<std::string>> current;
    auto close = [&] {
        if (!current) return;
        Hunk h;
        h.id = static_cast<int>(out.size());
        h.header = current->front();
        h.lines = *current;
        // Inside a hunk "+++" and "---" are changed lines whose own text begins "++" or "--";
        // the file's header lines never follow an "@@" line.
        for (size_t i = 1; i < h.lines.size(); ++i) {
            if (Text::startsWith(h.lines[i], "+")) ++h.added;
            if (Text::startsWith(h.lines[i], "-")) ++h.removed;
        }
        // The piece after the diff's last line break is no line of the hunk: git would read it as
        // an empty context line and refuse the patch.
        std::vector<std::string> all = header;
        all.insert(all.end(), h.lines.begin(), h.lines.end() - (h.lines.size() > 1 && h.lines.back().empty() ? 1 : 0));
        h.patch = Text::joined(all, "\n") + "\n";
        out.push_back(std::move(h));
        current.reset();
    };
    for (auto& line : Text::split(diffText, '\n')) {
        // Content lines carry a leading space, "+", "-" or "\", so file text that starts with "@@"
        // can't be mistaken for a new hunk.
        if (Text::startsWith(line, "@@")) {
            close();
            current = std::vector<std::string>{line};
        } else if (current) {
            current->push_back(line);
        } else {
            header.push_back(line);
        }
    }
    close();
    return out;
}

void discardHunk(const std::string& worktree, const std::string& patch) {
    std::string file = temporaryFolder() + "/pevra-hunk-" + uuid() + ".patch";
    Files::writeAtomically(file, patch);
    try {
        // --recount makes git work out the line counts itself; partialPatch() relies on it, as it
        // drops lines but keeps the old "@@" line. --unidiff-zero accepts hunks without context.
        git({"apply", "--reverse", "--recount", "--unidiff-zero", "--allow-empty", file}, worktree);
    } catch (...) {
        Files::removeAll(file);
        throw;
    }
    Files::removeAll(file);
}

// The patch is applied in reverse, so its new side must match the file on disk. An unticked "+"
// line is in the file and becomes context; an unticked "-" line is not and is left out. For
// "-old", "+new" with only 2 ticked, "new" is removed and "old" does not return.
std::string partialPatch(const Hunk& hunk, const std::set<int>& lines) {
    std::vector<std::string> kept;
    bool previousKept = true;
    size_t end = hunk.lines.size();
    if (end > 1 && hunk.lines.back().empty()) --end;  // see hunks()
    for (size_t i = 1; i < end; ++i) {
        const std::string& line = hunk.lines[i];
        bool selected = lines.count(static_cast<int>(i)) > 0;
        char first = line.empty() ? '\0' : line[0];
        if (first == '+') {
            kept.push_back(selected ? line : " " + line.substr(1));
            previousKept = true;
        } else if (first == '-') {
            if (selected) kept.push_back(line);
            previousKept = selected;
        } else if (first == '\\') {
            if (previousKept) kept.push_back(line);
        } else {
            kept.push_back(line);
            previousKept = true;
        }
    }
    std::vector<std::string> all;
    for (auto& l : Text::split(hunk.patch, '\n')) {
        if (Text::startsWith(l, "@@")) break;
        all.push_back(l);
    }
    all.push_back(hunk.header);
    all.insert(all.end(), kept.begin(), kept.end());
    return Text::joined(all, "\n") + "\n";
}

void discardLines(const std::string& worktree, const Hunk& hunk, const std::set<int>& lines) {
    discardHunk(worktree, partialPatch(hunk, lines));
}

void discardFile(const std::string& root, const std::string& worktree, const std::string& branch,
                 const std::string& path) {
    std::string base = mergeBase(root, branch);
    bool existed = true;
    try {
        // Asks whether the base holds the path; any failure counts as no, and the file is then
        // treated as new and deleted.
        git({"cat-file", "-e", base + ":" + path}, worktree);
    } catch (...) {
        existed = false;
    }
    if (existed) {
        // Restores both the index and the file from the base, which also undoes changes the task
        // has already committed to it.
        git({"checkout", base, "--", path}, worktree);
        return;
    }
    // Unstages a new file first, or the index would still list it after the deletion below.
    gitOr({"rm", "-q", "--cached", "--", path}, worktree);
    // A path from outside must not reach beyond the worktree.
    std::string top = Paths::canonical(worktree) + "/";
    std::string target = Paths::canonical(worktree + "/" + path);
    // The slash ending `top` matters: without it, a worktree "/w/task" would also match
    // "/w/task2/a".
    if (Text::startsWith(target, top)) Files::removeAll(target);
}

}  // namespace pevra::Worktrees
