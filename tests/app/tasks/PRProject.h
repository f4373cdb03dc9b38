#pragma once
// A task store on a project whose origin is the fake GitHub, for the tests of pull requests from
// the task, its card and its shipping row.
#include "FakeGitHub.h"
#include "PrivateKeyring.h"
#include "StoreTestKit.h"
#include "git/GitHub.h"

#include <memory>
#include <string>

namespace pevra::tasktest {

/// A project whose origin is the fake GitHub's "octo/app"; pushes land in a bare repository.
struct PRProject {
    Harness h;
    std::unique_ptr<gittest::FakeGitHub> server;
    std::unique_ptr<ProjectStore> store;
    std::string bare;
    std::string why;

    bool setUp() {
        if (!gittest::usePrivateKeyring(&why)) return false;
        server = std::make_unique<gittest::FakeGitHub>();
        server->configureClient();
        server->gitRoot = h.dir / "served";
        GitHub::disconnect();
        h.makeRepository(h.project());
        bare = server->repository("octo", "app");
        git(h.project(), {"push", "-q", bare, "main"});
        git(h.project(), {"remote", "add", "origin", server->base() + "/octo/app.git"});
        git(h.project(), {"fetch", "-q", "origin"});  // reading needs no token
        git(h.project(), {"branch", "-q", "-u", "origin/main"});
        store = h.open();
        bool read = false;
        store->refresh().readRemote([&] { read = true; });
        return pump([&] { return read; }) && store->remote().has_value();
    }
    /// Signs in as a person does: the GitHub command-line client's token.
    bool signIn() {
        Files::writeAtomically(h.home.home() + "/.config/gh/hosts.yml",
                               "github.com:\n    oauth_token: " + server->validToken + "\n    user: octo\n");
        return GitHub::adoptCLIToken() && GitHub::isConnected();
    }
    ~PRProject() { GitHub::disconnect(); }

    TaskVM* newTask(const std::string& title) { return newTaskOn(*store, title); }
    const Toast* waitToast(const std::string& title) {
        const Toast* found = nullptr;
        pump([&] {
            for (const auto& t : h.toasts)
                if (t.title.toStdString() == title) found = &t;
            return found != nullptr;
        });
        return found;
    }
};

}  // namespace pevra::tasktest
