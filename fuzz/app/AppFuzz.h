#pragma once
// What the app's harnesses share: a Qt application object for the view models, and a home folder
// of their own, so nothing they write reaches the person's.
#include <QCoreApplication>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace pevra::fuzz {

/// Sets up the process once: HOME in a fresh temporary folder, no agent program on PATH, and a
/// QCoreApplication when there is none.
inline void appReady() {
    static const bool ready = [] {
        std::string home = (std::filesystem::temp_directory_path() / ("pevra-fuzz-home-" + std::to_string(::getpid()))).string();
        std::filesystem::create_directories(home);
        static std::string made = home;
        std::atexit([] {
            std::error_code ignored;  // a folder left in the temporary folder is no harm
            std::filesystem::remove_all(made, ignored);
        });
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("PATH", "/nonexistent", 1);
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "pevra-fuzz";
            static char* argv[] = {name, nullptr};
            new QCoreApplication(argc, argv);  // for the life of the process
        }
        return true;
    }();
    (void)ready;
}

}  // namespace pevra::fuzz
