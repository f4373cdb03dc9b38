/*
 * Gives file tests a private home, a defaults store and a project folder to fill. SetUp builds
 * them in that order, tests add files by paths relative to the root, and settle waits for queued
 * work to show its result.
 */
#pragma once
#include "shell/AppDefaults.h"
#include "TestKit.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>

#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace pevra::filestest {

inline QString q(const std::string& s) { return QString::fromStdString(s); }

/// A temp home (so the defaults file is private) and a project folder below it.
struct FilesFixture : ::testing::Test {
    testkit::TempDir home;
    testkit::ScopedEnv env;
    std::unique_ptr<AppDefaults> defaults;
    QString root;

    void SetUp() override {
        // Both variables are set before AppDefaults is constructed, so paths it takes from them
        // fall inside the temp home.
        env.set("HOME", home.path());
        env.set("XDG_DATA_HOME", home / "share");
        QDir().mkpath(q(home / "share"));
        defaults = std::make_unique<AppDefaults>("dev.pevra.FilesTest");
        root = q(home / "project");
        QDir().mkpath(root);
    }
    void TearDown() override {
        // Pending writes finish while the store and its temp folder still exist; home is destroyed
        // after TearDown.
        defaults->waitForWrites();
        defaults.reset();
    }
    QString make(const QString& rel, const QByteArray& contents = "x") const {
        const QString path = root + '/' + rel;
        // For "a/b.txt" this creates root/a; a bare name yields root itself.
        QDir().mkpath(path.left(path.lastIndexOf('/')));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(contents);
        return path;
    }
    QString folder(const QString& rel) const {
        QDir().mkpath(root + '/' + rel);
        return root + '/' + rel;
    }
    /// Runs queued GUI work until `condition` holds, within a bounded limit.
    template <class F>
    bool settle(F condition, double limit = testkit::waitSeconds(20)) {
        return testkit::eventually([&] {
            QCoreApplication::processEvents();
            return condition();
        }, limit);
    }
};

}  // namespace pevra::filestest
