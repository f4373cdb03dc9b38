// Direct compilation against the Greeter app built by the stand-in xcodebuild, with the real Swift
// driver, frontend and linker doing the work.
#include "GreeterBuild.h"
#include "compile/Autolink.h"
#include "compile/DirectJobs.h"
#include "compile/FileInjection.h"
#include "support/Shell.h"

#include <dlfcn.h>
#include <thread>

using namespace pevra;
using testkit::GreeterBuild;

TEST(DirectCompile, Explore) {
    GreeterBuild app;
    ASSERT_EQ(app.modules.size(), 2u);
    const auto& kit = app.module("GreeterKit");
    for (auto& a : kit.driverArgs) std::cerr << a << " ";
    std::cerr << "\n";
    auto t = DirectJobs::templateFor(kit, app.warmup());
    std::cerr << Text::joined(t.frontend, " ") << "\n\n" << Text::joined(t.link, " ") << "\n";
    auto jobs = FileInjection::jobs(kit);
    std::cerr << Text::joined(jobs.job, " ") << "\n";
    FileInjection::CompileRequest req;
    req.files = {app.folder + "/GreeterKit/Greeter.swift"};
    auto r = FileInjection::compile(req, kit, app.state + "/thunks/1", 1);
    std::cerr << r.dylib << "\n";
    EXPECT_EQ(app.listings(), 2);
}
