// The app-icon search of a project tree against a bare walk of the same tree (readdir, nothing
// else), both in this run. Goal: the search within 1.5x of the bare walk.
#include "../BenchKit.h"

#include "tasks/AppIconFinder.h"

#include <QImage>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// `entries` entries in all: folders of 99 files each, and an asset catalog with an icon set
// deep in the last folder, so the search walks everything.
void generate(const std::string& root, int entries) {
    namespace fs = std::filesystem;
    int made = 0;
    for (int d = 0; made < entries - 4; ++d) {
        const std::string folder = root + "/Sources" + std::to_string(d);
        fs::create_directories(folder);
        ++made;
        for (int f = 0; f < 99 && made < entries - 4; ++f, ++made) std::ofstream(folder + "/File" + std::to_string(f) + ".swift") << "x";
    }
    const std::string set = root + "/Assets.xcassets/AppIcon.appiconset";
    fs::create_directories(set);
    QImage icon(64, 64, QImage::Format_RGB32);
    icon.fill(Qt::darkCyan);
    icon.save(QString::fromStdString(set + "/icon.png"));
    std::ofstream(set + "/Contents.json") << "{}";
}

size_t walk(const std::string& folder) {
    DIR* d = ::opendir(folder.c_str());
    if (!d) return 0;
    size_t n = 0;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        ++n;
        if (e->d_type == DT_DIR) n += walk(folder + "/" + e->d_name);
    }
    ::closedir(d);
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    const int entries = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    char tmpl[] = "/tmp/pevra-app-icon-XXXXXX";
    const std::string root = ::mkdtemp(tmpl);
    generate(root, entries);

    size_t walked = 0;
    bool found = false;
    const QString folder = QString::fromStdString(root);
    // Warm the file system's caches for both.
    walked = walk(root);
    found = pevra::AppIconFinder::fromAssets(folder).has_value();
    const double bare = pevra::bench::bestMs(rounds, [&] { walked = walk(root); });
    const double search = pevra::bench::bestMs(rounds, [&] { found = pevra::AppIconFinder::fromAssets(folder).has_value(); });
    std::filesystem::remove_all(root);

    std::printf("app icon search: %zu entries, icon %s\n", walked, found ? "found" : "NOT FOUND");
    std::printf("bare directory walk: %.1f ms\n", bare);
    std::printf("fromAssets:          %.1f ms\n", search);
    std::printf("ratio search/walk:   %.2f (goal: 1.50 or less)\n", search / bare);
    return found ? 0 : 1;
}
