// The browser's index walk on a generated tree against find(1) with the same prunes and a bare
// readdir walk; its search against `find -ipath` and a bare in-memory scan. Ratios of one run.
#include "BenchKit.h"
#include "files/FileIndex.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <vector>

using namespace pevra;

namespace {

// Opening for write creates an empty file. The folder must already exist, because a failed open
// goes unreported.
void touch(const QString& path) {
    QFile f(path);
    f.open(QIODevice::WriteOnly);
}

/// `files` files in folders of 100, two levels deep, plus pruned folders the walk must not enter.
void generate(const QString& root, int files) {
    int made = 0;
    // Folders fill in order and the last may stay partial: 250 files give Sub0 and Sub1 of Module0
    // 100 each and Sub2 the remaining 50.
    for (int a = 0; made < files; ++a) {
        for (int b = 0; b < 10 && made < files; ++b) {
            const QString dir = QString("%1/Module%2/Sub%3").arg(root).arg(a).arg(b);
            QDir().mkpath(dir);
            for (int i = 0; i < 100 && made < files; ++i, ++made) touch(QString("%1/File%2View.swift").arg(dir).arg(i));
        }
    }
    // Five folders of 2000 files each, so a walk that entered them all would meet 10000 extra
    // entries.
    for (const char* pruned : {"node_modules", "build", ".git", "Pods", "DerivedData"}) {
        const QString dir = root + "/" + pruned + "/deep";
        QDir().mkpath(dir);
        for (int i = 0; i < 2000; ++i) touch(QString("%1/junk%2.js").arg(dir).arg(i));
    }
}

// Runs a shell command and counts its output lines, reading to the end so that the caller's timing
// covers the whole command. Returns 0 if the pipe can't be opened.
std::size_t run(const std::string& command) {
    std::size_t lines = 0;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buf[4096];
        while (std::fgets(buf, sizeof buf, pipe)) ++lines;
        ::pclose(pipe);
    }
    return lines;
}

// Counts files with an explicit stack instead of recursion. It applies no prunes but the dot rule,
// so it also enters node_modules, build, Pods and DerivedData.
std::size_t bareWalk(const std::string& root) {
    std::size_t n = 0;
    std::vector<std::string> stack{root};
    while (!stack.empty()) {
        auto dir = std::move(stack.back());
        stack.pop_back();
        DIR* d = ::opendir(dir.c_str());
        if (!d) continue;
        while (auto* e = ::readdir(d)) {
            // Skips "." and "..", which would otherwise loop forever, and with them hidden entries
            // such as .git.
            if (e->d_name[0] == '.') continue;
            if (e->d_type == DT_DIR) stack.push_back(dir + "/" + e->d_name);
            else ++n;
        }
        ::closedir(d);
    }
    return n;
}

// A name that matches is pruned and ends the expression there; others pass the trailing -o to the
// tests the caller appends, so those must follow directly.
const char* prunes = "\\( -name node_modules -o -name build -o -name Pods -o -name DerivedData -o -name '.*' "
                     "-o -name '*.xcodeproj' -o -name '*.xcworkspace' -o -name '*.xcassets' \\) -prune -o";

}  // namespace

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::atoi(argv[1]) : 100000;
    QTemporaryDir temp;
    const QString root = temp.path() + "/Project";
    generate(root, files);
    const std::string r = QFile::encodeName(root).toStdString();

    // sink gathers the counts of the comparison runs and decides the exit status: 1 if they all
    // counted nothing.
    std::size_t found = 0, sink = 0;
    const double ours = bench::bestMs(3, [&] { found = FileIndex::walk(root, files + 1).size(); });
    const double find = bench::bestMs(3, [&] { sink += run("find '" + r + "' -mindepth 1 " + prunes + " -type f -print"); });
    const double bare = bench::bestMs(3, [&] { sink += bareWalk(r); });
    std::printf("files walk, %zu files: ours %.1f ms, find %.1f ms (ratio %.2f, goal <= 1.3), bare readdir %.1f ms\n",
                found, ours, find, ours / find, bare);

    // Built once outside the timed lambdas, so the searches below measure matching alone.
    const auto index = FileIndex::walk(root, files + 1);
    for (const QString query : {"view 42", "module7 sub3 file9"}) {
        // Summed over the repeats of both lambdas, so only its being zero or not is used.
        std::size_t hits = 0;
        const double search = bench::bestCpuMs(5, [&] { hits += FileIndex::results(query, index).size(); });
        const auto terms = query.toLower().split(' ', Qt::SkipEmptyParts);
        const double scan = bench::bestCpuMs(5, [&] {
            for (const auto& path : index) {
                const auto lower = path.toLower();
                // Terms may match anywhere in the path, in any order: "view 42" accepts
                // File42View.swift and also every file under Module42.
                bool all = true;
                for (const auto& t : terms) all = all && lower.contains(t);
                hits += all;
            }
        });
        // "view 42" becomes -ipath '*view*' -ipath '*42*', which find joins with "and".
        std::string ipath;
        for (const auto& t : terms) ipath += " -ipath '*" + t.toStdString() + "*'";
        const double findSearch = bench::bestMs(3, [&] { sink += run("find '" + r + "' -mindepth 1 " + prunes + " -type f" + ipath + " -print"); });
        std::printf("files search \"%s\": ours %.2f ms, bare scan %.2f ms (ratio %.2f, goal <= 1.5), find -ipath %.1f ms%s\n",
                    query.toUtf8().constData(), search, scan, search / scan, findSearch, hits ? "" : " ");
    }
    return sink == 0;
}
