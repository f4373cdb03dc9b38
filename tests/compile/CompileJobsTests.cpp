// Tables of the job rewriting and parsing rules, and the tool-driven steps on scripted tools.
#include "../xcode/FakeXcrun.h"
#include "TestKit.h"
#include "compile/DirectJobs.h"
#include "compile/FileInjection.h"
#include "support/Files.h"
#include "support/PevraError.h"
#include "support/Text.h"

#include <gtest/gtest.h>
#include <atomic>
#include <sys/stat.h>
#include <thread>

using namespace pevra;
using testkit::FakeXcrun;
using testkit::TempDir;

namespace {

using Args = std::vector<std::string>;
// Serves as the path map in cases that are not about remapping, so the expected arguments can use
// the very paths the job was given.
std::string identity(const std::string& p) { return p; }

/// The message of the PevraError the call throws, or "" when it throws none.
template <typename F>
std::string errorOf(F call) {
    try {
        call();
    } catch (const PevraError& e) {
        return e.what();
    }
    return {};
}

// The 0755 mode matters: the printed job listings name these scripts as the executable of a job,
// so they have to run directly, without a shell in front of them.
std::string script(const TempDir& dir, const std::string& name, const std::string& body) {
    const std::string path = dir.write(name, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
    return path;
}

}  // namespace

// Each case gives a recorded frontend job a new primary file and compares the whole argument list,
// so the order of words is checked too: kept options first, then the plain inputs, then the
// primary and its output. The sources are real files because inputs are checked against the disk.
TEST(FrontendArguments, OnePrimary) {
    TempDir d;
    const std::string a = d.write("src/A.swift", ""), b = d.write("src/B.swift", ""), c = d.write("src/C.swift", "");
    // Both paths are absent, but in different ways. Gone.swift is missing from a folder that
    // exists, so it counts as deleted and is dropped; X.swift lies in a folder that does not exist
    // either, and the expected list keeps it.
    const std::string gone = d / "src/Gone.swift", far = "/nonexistent-folder/X.swift";
    // The blank line between two entries must not turn into an empty argument.
    const std::string list = d.write("list", a + "\n" + b + "\n\n" + gone + "\n" + c + "\n" + far + "\n");
    struct Case {
        const char* name;
        Args job;
        std::string primary;
        Args extraInputs, moduleFiles;
        FileInjection::PathMap map;
        Args expected;
    };
    // In the first case the list holds A, B, Gone, C and X, and B is the new primary. A, the old
    // primary, falls back to a plain input, Gone goes, and B moves behind -primary-file, which
    // leaves A, C, X and then B. In the third case src/./B.swift is recognised as the B already
    // present, and New.swift is dropped because it was not written to disk. A job with neither -c
    // nor -emit-object gets -c at the end.
    const std::vector<Case> cases = {
        {"file list entries become inputs; deleted ones go; outputs and module products are dropped",
         {"fe", "-frontend", "-c", "-filelist", list, "-primary-file", a, "-o", "/o/A.o", "-emit-module-path", "/o/M.swiftmodule",
          "-index-store-path", "/idx", "-emit-module", "-module-name", "M", "-num-threads", "4", "-parseable-output"},
         b, {}, {}, identity,
         {"-frontend", "-c", "-module-name", "M", a, c, far, "-primary-file", b, "-o", "/out/B.o"}},
        {"unreadable file list: the module's files instead; -emit-object needs no -c",
         {"fe", "-frontend", "-emit-object", "-filelist", d / "missing-list", "-primary-file", a},
         a, {}, {a, b, gone, c}, identity,
         {"-frontend", "-emit-object", b, c, "-primary-file", a, "-o", "/out/B.o"}},
        {"extra inputs follow; a primary named again is passed once",
         {"fe", "-frontend", b, a, "-primary-file", c},
         a, {d / "src/./B.swift", c, d / "src/New.swift"}, {}, identity,
         {"-frontend", b, c, "-primary-file", a, "-o", "/out/B.o", "-c"}},
        {"paths go through the map",
         {"fe", "-frontend", "-c", "/old/src/C.swift", "-primary-file", "/old/src/A.swift"},
         b, {}, {}, [&](const std::string& p) { return Text::replacingAll(p, "/old/", d.path() + "/"); },
         {"-frontend", "-c", c, a, "-primary-file", b, "-o", "/out/B.o"}},
        {"a trailing -primary-file is kept as a word",
         {"fe", "-frontend", "-primary-file"},
         a, {}, {}, identity,
         {"-frontend", "-primary-file", "-primary-file", a, "-o", "/out/B.o", "-c"}},
    };
    for (const auto& c : cases) {
        auto command = FileInjection::frontendArguments(c.job, c.primary, "/out/B.o", c.extraInputs, c.moduleFiles, c.map);
        // The job's first word becomes the executable and must not show up again among the
        // arguments.
        EXPECT_EQ(command.executable, "fe") << c.name;
        EXPECT_EQ(command.arguments, c.expected) << c.name;
    }
}

// With several primaries, A and B each get their own -primary-file, and one -o per object follows
// in the same order, which is how the frontend pairs outputs with primaries. B was a plain input
// in the job, so it must leave that list; only C stays there. The job's own -c is taken out and
// added again at the end.
TEST(FrontendArguments, SeveralPrimaries) {
    TempDir d;
    const std::string a = d.write("A.swift", ""), b = d.write("B.swift", ""), c = d.write("C.swift", "");
    auto command = FileInjection::frontendArguments(
        {"fe", "-frontend", "-c", "-primary-file", a, b, c, "-o", "/o/A.o", "-module-name", "M"}, {a, b}, {"/x/A.o", "/x/B.o"},
        {}, {}, identity);
    EXPECT_EQ(command.arguments, (Args{"-frontend", "-module-name", "M", c, "-primary-file", a, "-primary-file", b, "-o",
                                        "/x/A.o", "-o", "/x/B.o", "-c"}));
    // -emit-object already selects the output mode, so no -c is appended here.
    auto object = FileInjection::frontendArguments({"fe", "-frontend", "-emit-object", a, c}, {a}, {"/x/A.o"}, {}, {}, identity);
    EXPECT_EQ(object.arguments, (Args{"-frontend", "-emit-object", c, "-primary-file", a, "-o", "/x/A.o"}));
}

// Covers reading the driver's printed command lines: first those of a whole module, then those of
// the probe source that a template is made from.
TEST(CompileJobs, ParsePrintedJobs) {
    const std::string printed =
        "/tc/swift-frontend -frontend -c -primary-file '/p/My App/A.swift' /p/B.swift -o /t/A.o\n"
        "/tc/swift-frontend -frontend -c /p/A.swift -primary-file /p/./B.swift -primary-file '/p/My App/A.swift' -o /t/B.o\n"
        "/tc/clang -shared /t/A.o /t/B.o -o /p/M.so\n";
    // The first frontend line becomes the model job, and its quoted path stays one word despite
    // the space. Primaries are collected from both frontend lines, normalised and without repeats:
    // the second line adds /p/B.swift from /p/./B.swift, but not A.swift again. The clang line
    // contributes nothing.
    auto jobs = FileInjection::parse(printed, "M");
    EXPECT_EQ(jobs.job, (Args{"/tc/swift-frontend", "-frontend", "-c", "-primary-file", "/p/My App/A.swift", "/p/B.swift", "-o", "/t/A.o"}));
    EXPECT_EQ(jobs.primaries, (Args{"/p/My App/A.swift", "/p/B.swift"}));
    // Paths are compared after normalising, so /p/x/../B.swift matches the recorded /p/B.swift.
    EXPECT_TRUE(FileInjection::compiles("/p/x/../B.swift", jobs));
    EXPECT_FALSE(FileInjection::compiles("/p/C.swift", jobs));
    EXPECT_EQ(errorOf([] { FileInjection::parse("/tc/clang -o x\n", "M"); }), "the driver printed no compile jobs for M");
    // The match ignores how the path is spelled, but the job comes back with its own spelling, so
    // its last word is still /p/./B.swift.
    auto job = FileInjection::jobFor("/p/B.swift", {{"fe", "-primary-file", "/p/A.swift"}, {"fe", "-primary-file", "/p/./B.swift"}});
    ASSERT_TRUE(job);
    EXPECT_EQ(job->back(), "/p/./B.swift");
    EXPECT_FALSE(FileInjection::jobFor("/p/C.swift", {{"fe", "-primary-file", "/p/A.swift"}}));

    // The probe's jobs.
    const std::string probe = "/w/probe-M.swift";
    // The first job writes /t/Bridge.pch and the second reads it through -import-objc-header. That
    // shared path is what ties the header job to the probe's compile job.
    const std::string withPCH =
        "/tc/swift-frontend -frontend -emit-pch /p/Bridge.h -import-objc-header /p/Bridge.h -o /t/Bridge.pch\n"
        "/tc/swift-frontend -frontend -c -primary-file " + probe + " -import-objc-header /t/Bridge.pch -o /t/probe.o\n"
        "/tc/ld /t/probe.o -o /w/probe-M.dylib\n";
    // The object is the -o value of the job that compiles the probe, and the line after the
    // frontend jobs is taken as the link. From the header job come the source header and the
    // temporary output path.
    auto parsed = DirectJobs::parse(withPCH, probe, "/w/probe-M.dylib");
    EXPECT_EQ(parsed.probeObject, "/t/probe.o");
    EXPECT_EQ(parsed.link.front(), "/tc/ld");
    ASSERT_TRUE(parsed.pchJob && parsed.header && parsed.tempPCH);
    EXPECT_EQ(*parsed.header, "/p/Bridge.h");
    EXPECT_EQ(*parsed.tempPCH, "/t/Bridge.pch");
    // Parsing only records the driver's temporary path. The lasting precompiled header is set by
    // templateFor, which puts it in the warmup folder.
    EXPECT_FALSE(parsed.pch);
    // Without an -emit-pch line, all three header fields stay empty together.
    auto plain = DirectJobs::parse("fe -frontend -c -primary-file " + probe + " -o /t/p.o\nld /t/p.o -o x\n", probe, "");
    EXPECT_FALSE(plain.pchJob || plain.header || plain.tempPCH);

    // A frontend job for some other source does not count: the probe's path has to appear in it.
    EXPECT_EQ(errorOf([&] { DirectJobs::parse("fe -frontend -c -primary-file /w/other.swift -o a.o\nld a.o\n", probe, ""); }),
              "the driver printed no compile job");
    EXPECT_EQ(errorOf([&] { DirectJobs::parse("fe -frontend -c " + probe + " -o a.o\n", probe, ""); }),
              "the driver printed no link job");
    // Here -o is the last word of the frontend line and has no value, which must give an error,
    // not a read past the end of the arguments.
    EXPECT_EQ(errorOf([&] { DirectJobs::parse("fe -frontend -c " + probe + " -o\nld a.o\n", probe, ""); }),
              "no object in the frontend job");
}

// A template is the probe's own compile and link commands, in which the probe's paths mark the
// places to fill. The test builds one by hand, so no driver is needed.
TEST(CompileJobs, TemplateCommands) {
    DirectJobs::Template t;
    t.probeSource = "/w/probe-M.swift";
    t.probeObject = "/t/probe.o";
    t.frontend = {"/tc/swift-frontend", "-frontend", "-c", "-primary-file", t.probeSource, "-module-name", "PevraProbe", "-o",
                  t.probeObject};
    t.link = {"/tc/clang", "-shared", t.probeObject, "@/t/M.autolink", "-o", "/w/probe-M.dylib"};
    // The probe's source and object disappear, and the module name PevraProbe gives way to the
    // requested one. As with the module's own jobs, -c moves to the end.
    auto compile = DirectJobs::frontendArguments(t, {"/s/X.swift", "/s/Y.swift"}, {"/d/X.o", "/d/Y.o"}, "PevraThunk4_M");
    EXPECT_EQ(compile.executable, "/tc/swift-frontend");
    EXPECT_EQ(compile.arguments, (Args{"-frontend", "-module-name", "PevraThunk4_M", "-primary-file", "/s/X.swift",
                                        "-primary-file", "/s/Y.swift", "-o", "/d/X.o", "-o", "/d/Y.o", "-c"}));
    // The new objects take the place of the probe's object, so they stay ahead of the autolink
    // file, and the value of -o is replaced. With clang as the linker driver, both extra options
    // have to be passed through -Xlinker.
    auto link = DirectJobs::linkArguments(t, {"/d/X.o", "/d/Y.o"}, "/d/L.dylib", true, false);
    EXPECT_EQ(link.executable, "/tc/clang");
    EXPECT_EQ(link.arguments, (Args{"-shared", "/d/X.o", "/d/Y.o", "@/t/M.autolink", "-o", "/d/L.dylib", "-Xlinker",
                                     "-interposable", "-Xlinker", "-ignore_auto_link"}));
    // This link command does not name the probe's object, so there is no place to fill: the
    // objects go in before -o. With the two flags the other way round, neither linker option is
    // added.
    t.link = {"/tc/ld", "-dylib", "-o", "/w/probe-M.dylib"};
    EXPECT_EQ(DirectJobs::linkArguments(t, {"/d/X.o"}, "/d/L.dylib", false, true).arguments,
              (Args{"-dylib", "/d/X.o", "-o", "/d/L.dylib"}));

    // Only the last extension is replaced, so View.thunk.swift keeps its middle part and becomes
    // View.thunk.o.
    EXPECT_EQ(DirectJobs::objectPaths({"/a/View.thunk.swift", "/b/Model.swift"}, "/d"), (Args{"/d/View.thunk.o", "/d/Model.o"}));
    // One base name in two folders never shares an object.
    EXPECT_EQ(DirectJobs::objectPaths({"/a/View.swift", "/b/View.swift", "/c/View-2.swift"}, "/d"),
              (Args{"/d/View.o", "/d/View-2.o", "/d/View-2-2.o"}));
}

TEST(CompileJobs, HiddenSymbolStub) {
    // The stub's target drops the vendor and the OS version from the triple, so
    // arm64-apple-ios17.0-simulator becomes arm64-ios-simulator. Each symbol gains the leading
    // underscore that Mach-O gives C names.
    EXPECT_EQ(DirectJobs::hiddenStub({"-target", "arm64-apple-ios17.0-simulator"}, {"foo", "bar"}),
              "--- !tapi-tbd\ntbd-version: 4\ntargets: [ arm64-ios-simulator ]\n"
              "install-name: '/pevra/hidden/PevraHidden.dylib'\nexports:\n  - targets: [ arm64-ios-simulator ]\n"
              "    symbols: [ '_foo', '_bar' ]\n...\n");
    EXPECT_EQ(DirectJobs::stubTarget({"-target", "x86_64-apple-ios17.0"}), "x86_64-ios");
    EXPECT_EQ(DirectJobs::stubTarget({"-module-name", "M"}), "arm64-ios-simulator");
    // An odd triple still yields a target instead of an error, and a trailing -target without a
    // value below is treated like a missing one.
    EXPECT_EQ(DirectJobs::stubTarget({"-target", "--x"}), "x-ios");
    EXPECT_EQ(DirectJobs::stubTarget({"-target"}), "arm64-ios-simulator");
}

TEST(CompileJobs, MissingSymbol) {
    // Loader messages from both macOS and Linux must be recognised, whatever their case. "image
    // not found" alone is not enough, and neither an empty message nor an absent one counts.
    const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
        {"dlopen(x): Symbol not found: _$s4main", true}, {"LIBRARY NOT LOADED: @rpath/Foo", true},
        {"/t/5/A.so: undefined symbol: $s3App1xSivg", true},
        {"libKit.so: cannot open shared object file: No such file or directory", true},
        {"image not found", false}, {"", false}, {std::nullopt, false}};
    for (const auto& [error, expected] : cases) EXPECT_EQ(DirectJobs::missingSymbol(error), expected) << error.value_or("nil");

}

TEST(CompileJobs, UndefinedSymbolsFromTheSymbolTool) {
    // The scripted tool answers by its second argument: -u lists undefined symbols and -U defined
    // ones, per object, with the file headings and blank lines the parser has to skip.
    FakeXcrun xcrun(R"(case "$2" in
-u) printf '\na.o:\n_foo\n_bar\nlocal\n\nb.o:\n_bar\n_baz\n_qux\n' ;;
-U) printf '\na.o:\n_baz\n_main\n\nb.o:\n_other\n' ;;
esac
)");
    // The undefined names are foo, bar, local, bar, baz and qux. Object a.o defines baz, so b.o's
    // need for it is met within the set; the second bar is a repeat; local has no leading
    // underscore and is left out. That leaves foo, bar and qux in order of first appearance, with
    // the underscore removed.
    EXPECT_EQ(DirectJobs::undefinedSymbols({"a.o", "b.o"}), (Args{"foo", "bar", "qux"}));
    FakeXcrun failing("exit 1\n");
    // A failing tool gives an empty list and does not throw.
    EXPECT_TRUE(DirectJobs::undefinedSymbols({"a.o"}).empty());
}

TEST(CompileJobs, ListingFailuresAreCut) {
    ModuleCompileInfo m;
    m.moduleName = "M";
    m.driverArgs = {"-module-name", "M"};
    // Prints 600 zeros to the error stream, longer than either limit checked below, and then
    // fails.
    FakeXcrun xcrun("printf '%0600d' 0 >&2\nexit 1\n");
    TempDir dir;
    EXPECT_EQ(errorOf([&] { DirectJobs::templateFor(m, dir / "warmup"); }), "the driver printed no jobs for M: " + std::string(300, '0'));
    // The probe source is written before the driver is asked, so it is there even though the
    // listing failed.
    EXPECT_EQ(Files::read(dir / "warmup/probe-M.swift"), "import M\n");
    EXPECT_EQ(errorOf([&] { FileInjection::jobs(m); }), "could not list compile jobs: " + std::string(400, '0'));
    EXPECT_EQ(errorOf([&] { FileInjection::buildMissingModules(m, false); }),
              "could not list M's module builds: " + std::string(300, '0'));
    // Unlike the calls above, moduleFiles reports a failed listing as an empty result.
    EXPECT_TRUE(FileInjection::moduleFiles(m).empty());
}

// The listing puts S before A although S needs A.pcm, so building in printed order would be wrong.
// The log records the order in which the builds really ran.
TEST(MissingModuleBuilds, WavesInDependencyOrder) {
    TempDir d;
    const std::string log = d / "log";
    // Looks for -o among its arguments, logs the path after it and creates that file, so later
    // checks see the output as present.
    const std::string build = script(d, "build.sh",
                                     "while [ $# -gt 0 ]; do if [ \"$1\" = -o ]; then echo \"$2\" >> '" + log +
                                         "'; touch \"$2\"; fi; shift; done\n");
    const std::string present = d.write("present.pcm", "");
    const std::string pch = d.write("Bridge.pch", "");
    // Only the first two lines need building. A's input is present already, and the next two
    // outputs exist. The fifth line has no output path, and the last is an ordinary compile, not a
    // module build. A dependency may be written as name=path or as a bare path, and both forms are
    // used here.
    const std::string listing = d.write("listing",
        build + " -frontend -compile-module-from-interface -fmodule-file=A=" + d.path() + "/A.pcm -o " + d.path() + "/S.swiftmodule\n" +
        build + " -frontend -emit-pcm -fmodule-file=" + present + " -o " + d.path() + "/A.pcm\n" +
        build + " -frontend -emit-pcm -o " + present + "\n" +
        build + " -frontend -emit-pch -o " + pch + "\n" +
        build + " -frontend -emit-pcm -o\n" +
        build + " -frontend -c -primary-file x.swift -o x.o\n");
    FakeXcrun xcrun("cat '" + listing + "'\n");
    ModuleCompileInfo m;
    m.moduleName = "M";
    EXPECT_EQ(FileInjection::buildMissingModules(m, false), 2);
    EXPECT_EQ(Files::read(log), d.path() + "/A.pcm\n" + d.path() + "/S.swiftmodule\n");
    // Nothing missing any more; the precompiled header is rebuilt only when asked.
    EXPECT_EQ(FileInjection::buildMissingModules(m, false), 0);
    // The flag rebuilds the precompiled header although its file exists, while the modules that
    // are present stay untouched.
    EXPECT_EQ(FileInjection::buildMissingModules(m, true), 1);
    EXPECT_EQ(Files::read(log), d.path() + "/A.pcm\n" + d.path() + "/S.swiftmodule\n" + pch + "\n");
}

// A listing that cannot be finished must end in an error: first because no build can start, then
// because the builds themselves fail.
TEST(MissingModuleBuilds, CyclesAndFailures) {
    TempDir d;
    const std::string log = d / "log";
    const std::string build = script(d, "build.sh", "echo \"$@\" >> '" + log + "'\n");
    const std::string fail = script(d, "fail.sh", "echo \"$@\" >> '" + log + "'\necho 'error: cannot build' >&2\nexit 1\n");
    ModuleCompileInfo m;
    m.moduleName = "M";
    {
        // X needs Y.pcm and Y needs X.pcm, and neither file exists, so no first wave can be
        // formed.
        const std::string listing = d.write("cycle", build + " -emit-pcm -fmodule-file=" + d.path() + "/Y.pcm -o " + d.path() + "/X.pcm\n" +
                                                         build + " -emit-pcm -fmodule-file=Y=" + d.path() + "/X.pcm -o " + d.path() + "/Y.pcm\n");
        FakeXcrun xcrun("cat '" + listing + "'\n");
        EXPECT_EQ(errorOf([&] { FileInjection::buildMissingModules(m, false); }), "M's module builds wait on each other");
        // The script logs every run, so a missing log shows that the cycle was reported before
        // anything was started.
        EXPECT_FALSE(Files::exists(log));
    }
    {
        // Neither job depends on the other, so both belong to one wave.
        const std::string listing = d.write("failing", fail + " -emit-pcm -o " + d.path() + "/P.pcm\n" + fail +
                                                           " -explicit-interface-module-build -o " + d.path() + "/Q.swiftmodule\n");
        FakeXcrun xcrun("cat '" + listing + "'\n");
        const std::string error = errorOf([&] { FileInjection::buildMissingModules(m, false); });
        // Either failure of the wave may be the one reported, so both messages are accepted.
        EXPECT_TRUE(error == "building P.pcm failed: error: cannot build" || error == "building Q.swiftmodule failed: error: cannot build")
            << error;
        auto runs = Text::split(Text::trim(*Files::read(log)), '\n');
        EXPECT_EQ(runs.size(), 2u);  // the other build of the wave still ran
        EXPECT_FALSE(Files::exists(d / "P.pcm") || Files::exists(d / "Q.swiftmodule"));
    }
}

// Three callers want the same missing output, two through one module and one through another.
// Exclusion by module name would let App and Kit collide, so it has to hold for the output itself.
TEST(MissingModuleBuilds, TwoCallersNeverBuildOneOutputAtOnce) {
    TempDir d;
    const std::string log = d / "log";
    // A build that notices when another build of the same output is under way.
    const std::string build = script(d, "build.sh",
                                     "out=\"$2\"\nif [ -e \"$out.busy\" ]; then echo overlap >> '" + log + "'; fi\n"
                                     "touch \"$out.busy\"; sleep 0.3; echo \"$out\" >> '" + log + "'; touch \"$out\"; rm -f \"$out.busy\"\n");
    // The output path appears twice because the script reads it as its second argument, while the
    // code under test finds it after -o.
    const std::string listing = d.write("listing", build + " -emit-pcm " + d.path() + "/Shared.pcm -o " + d.path() + "/Shared.pcm\n");
    FakeXcrun xcrun("cat '" + listing + "'\n");
    ModuleCompileInfo app, kit;
    app.moduleName = "App";
    kit.moduleName = "Kit";
    std::vector<std::thread> callers;
    std::atomic<int> built = 0;
    // The loop pointer is captured by value, as it changes while earlier threads are still
    // running.
    for (const auto* m : {&app, &app, &kit})
        callers.emplace_back([&, m] {
            // An exception that left the thread's function would end the whole process, so it is
            // turned into a test failure here.
            try {
                built += FileInjection::buildMissingModules(*m, false);
            } catch (const PevraError& e) {
                ADD_FAILURE() << e.what();
            }
        });
    for (auto& t : callers) t.join();
    // A single line proves two things: no overlap was noticed, and the callers that waited found
    // the file and did not build it again.
    EXPECT_EQ(Files::read(log), d.path() + "/Shared.pcm\n");
    // How many waiting callers count the build as theirs is left open, so only the lower bound is
    // checked.
    EXPECT_GE(built.load(), 1);
}

// The checkout and a task's worktree that borrows its build list the same module under one key:
// each gets the jobs in its own folder, whichever listed them first.
TEST(CompileJobs, ABorrowingWorktreeGetsTheJobsInItsOwnFolder) {
    ModuleCompileInfo checkout;
    checkout.moduleName = "App";
    checkout.driverArgs = {"-module-name", "App", "/c/App/Todo.swift"};
    checkout.sourceFiles = {"/c/App/Todo.swift"};
    ModuleCompileInfo task = checkout;
    // Paths under /c are mapped to the worktree's folder. The driver arguments stay equal to the
    // checkout's, which is why both share one key.
    task.sourceMap = std::vector<std::vector<std::string>>{{"/c", "/c/.pevra/worktrees/t"}};
    // The driver prints the checkout's path whoever asks, so a worktree path in the results can
    // only come from the mapping.
    FakeXcrun xcrun("echo '/tc/swift-frontend -frontend -c -primary-file /c/App/Todo.swift -o /d/Todo.o'\n");
    for (const auto* first : {&checkout, &task}) {
        SCOPED_TRACE(first == &checkout ? "the checkout listed first" : "the worktree listed first");
        // Drops the jobs kept from the previous round. Otherwise the second round would be
        // answered from them, and the order of listing would not be tested.
        FileInjection::forget(checkout);
        const auto led = FileInjection::jobs(*first);
        const auto other = FileInjection::jobs(first == &checkout ? task : checkout);
        // Sorts the two answers by who asked, not by who came first, so the same expectations
        // serve both rounds.
        const auto& mine = first == &checkout ? led : other;
        const auto& borrowed = first == &checkout ? other : led;
        EXPECT_EQ(mine.primaries, Args{"/c/App/Todo.swift"});
        EXPECT_EQ(borrowed.primaries, Args{"/c/.pevra/worktrees/t/App/Todo.swift"});
        EXPECT_TRUE(Text::contains(Text::joined(borrowed.job, " "), "-primary-file /c/.pevra/worktrees/t/App/Todo.swift"));
    }
    // Kept jobs outlive the test, so they are dropped for the tests that follow.
    FileInjection::forget(checkout);
}
