#pragma once
#include "TestKit.h"
#include "support/Files.h"
#include "support/Text.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace pevra::buildlogfixture {

inline std::string fixturePath(const std::string& name) { return pevra::testkit::fixturesDir() + "/buildlogs/" + name; }

/// A hand-written log or file list with "$ROOT" standing for the test's folder.
inline std::string load(const std::string& name, const std::string& root) {
    auto text = Files::read(fixturePath(name));
    EXPECT_TRUE(text) << name;
    return Text::replacingAll(text.value_or(""), "$ROOT", root);
}

/// Lays out the file lists that app-debug.log names and gives the log.
inline std::string appDebugLog(const testkit::TempDir& dir) {
    const std::string objects = "DD/Build/Intermediates.noindex/My App.build/Debug-iphonesimulator/";
    dir.write(objects + "Widget.build/Objects-normal/arm64/Widget.SwiftFileList", load("Widget.SwiftFileList", dir.path()));
    dir.write(objects + "App.build/Objects-normal/arm64/App.SwiftFileList", load("App.SwiftFileList", dir.path()));
    return load("app-debug.log", dir.path());
}

/// The index of the first line of `log` that begins with `start`, as the readers number lines.
inline long long lineIndex(const std::string& log, const std::string& start) {
    auto lines = Text::split(log, '\n');
    for (size_t i = 0; i < lines.size(); ++i)
        if (Text::startsWith(lines[i], start)) return static_cast<long long>(i);
    ADD_FAILURE() << "no line begins with " << start;
    return -1;
}

}  // namespace pevra::buildlogfixture
