#pragma once
#include "review/ChangesSheetVM.h"
#include "review/GitQueues.h"
#include "StoreTestKit.h"
#include "support/SerialQueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace pevra::reviewtest {

/// A project that is a git repository with one commit, opened in a store over fakes.
struct Project {
    tasktest::Harness h;
    std::string root;
    std::unique_ptr<ProjectStore> store;

    explicit Project(const std::string& origin = "") {
        root = h.project();
        h.makeRepository(root);
        if (!origin.empty()) tasktest::git(root, {"remote", "add", "origin", origin});
        store = h.open();
    }
    ~Project() {
        drain();
        store.reset();
        GlobalPool::waitIdle(testkit::waitSeconds(20));
    }
    /// Waits for the repository's queued git work and the pool's.
    void drain() {
        GitQueues::forRepository(root)->sync([] {});
        GlobalPool::waitIdle(testkit::waitSeconds(20));
        QCoreApplication::processEvents();
    }
    std::string write(const std::string& rel, const std::string& bytes) const {
        Files::writeAtomically(root + "/" + rel, bytes);
        return root + "/" + rel;
    }
    std::string read(const std::string& rel) const { return Files::read(root + "/" + rel).value_or("<gone>"); }
    void commit(const std::string& message = "base") {
        tasktest::git(root, {"add", "-A"});
        tasktest::git(root, {"commit", "-qm", message});
    }
    std::vector<std::string> toastTitles() const {
        std::vector<std::string> out;
        for (const auto& t : h.toasts) out.push_back(t.title.toStdString());
        return out;
    }
};

/// The flat index of the first row whose text is `text` (-1: none).
inline int rowOf(HunkRowsModel& m, const std::string& text) {
    for (int i = 0; i < m.rowCount(); ++i)
        if (m.data(m.index(i), HunkRowsModel::KindRole).toString() == "line" &&
            m.data(m.index(i), HunkRowsModel::TextRole).toString().toStdString() == text)
            return i;
    return -1;
}

/// Selects the file and waits for its hunks.
inline bool showFile(ChangesSheetVM& vm, const std::string& path, int hunks = 1) {
    vm.select(QString::fromStdString(path));
    return tasktest::pump([&] {
        return vm.hunkRows().hunkCount() >= hunks && vm.hunkRows().current() && vm.selectedFile() == path;
    });
}

/// The sheet's diffs (of `only` when given) held back until `release` is set (bounded), as a slow
/// git would answer.
struct HeldDiffs {
    std::promise<void> release;
    ChangesSheetVM::Git git(const std::string& only = {}) {
        ChangesSheetVM::Git out;
        out.diff = [held = release.get_future().share(), only](const std::string& r, const std::string& w,
                                                               const std::string& b, const std::string& f) {
            if (only.empty() || f == only) held.wait_for(std::chrono::duration<double>(testkit::waitSeconds(30)));
            return Worktrees::diff(r, w, b, f);
        };
        return out;
    }
};

}  // namespace pevra::reviewtest
