// Whole-file injection into a running app: the fixture app is built by the stand-in xcodebuild with
// the engine's build settings, started with the runtime library preloaded and driven on standard
// input; its injection images are compiled by the engine's direct compiler.
#include "GreeterBuild.h"
#include "compile/DirectJobs.h"
#include "compile/FileInjection.h"
#include "ImageView.h"
#include "Injector.h"
#include "platform/Shell.h"
#include "platform/Subprocess.h"
#include "TestKit.h"

#include <chrono>
#include <map>
#include <cstdio>
#include <fcntl.h>
#include <cstdlib>
#include <dlfcn.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace pevra;
using nlohmann::json;

extern char** environ;

namespace {

/// The longest wait for one answer of the app; PEVRA_TEST_REPLY_SECONDS overrides it.
double replyLimit() {
    const char* v = std::getenv("PEVRA_TEST_REPLY_SECONDS");
    return v ? std::atof(v) : 120.0;
}

std::string fixture(const std::string& name) { return *Files::read(pevra::testkit::fixturesDir() + "/injection/" + name); }

/// The fixture app with the runtime library preloaded, one command a line.
class RunningApp {
public:
    explicit RunningApp(const std::string& executable) {
        Subprocess::Options o;
        o.executable = executable;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            auto eq = entry.find('=');
            if (eq != std::string::npos) o.environment[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        o.environment["LD_PRELOAD"] = pevra::testkit::built(PEVRA_RUNTIME_LIBRARY);
        o.stdinPipe = true;
        o.stderrPath = "/dev/null";
        child_ = Subprocess::spawn(o);
    }
    ~RunningApp() {
        if (child_->isRunning()) child_->terminateThenKill();
    }
    pid_t pid() const { return child_->pid(); }

    std::string ask(const std::vector<std::string>& fields) {
        std::string line;
        for (const auto& f : fields) line += (line.empty() ? "" : "\t") + f;
        line += "\n";
        if (::write(child_->stdinFd(), line.data(), line.size()) != ssize_t(line.size())) return "write failed";
        return readLine();
    }
    json inject(const std::string& command, const std::vector<std::string>& fields) {
        std::vector<std::string> all{command};
        all.insert(all.end(), fields.begin(), fields.end());
        const std::string answer = ask(all);
        auto value = json::parse(answer, nullptr, false);
        EXPECT_TRUE(value.is_object()) << answer;
        return value;
    }
    /// Whether the runtime has read every image it may rewrite, asked until it has (bounded).
    bool indexed() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(replyLimit());
        for (;;) {
            if (ask({"indexed"}) == "indexed=true") return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    /// The files mapped into the app (the heap may move with any command).
    std::string mappedFiles() const {
        std::string out;
        for (const auto& line : Text::split(Files::read("/proc/" + std::to_string(pid()) + "/maps").value_or(""), '\n'))
            if (line.find('/') != std::string::npos) out += line + "\n";
        return out;
    }

private:
    std::shared_ptr<Subprocess> child_;
    std::string buffer_;

    std::string readLine() {
        const int limitMs = int(replyLimit() * 1000);
        for (;;) {
            if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            pollfd p{child_->stdoutFd(), POLLIN, 0};
            if (::poll(&p, 1, limitMs) <= 0) return "no answer";
            char chunk[4096];
            ssize_t n = ::read(child_->stdoutFd(), chunk, sizeof chunk);
            if (n <= 0) return "app ended";
            buffer_.append(chunk, size_t(n));
        }
    }
};

std::string array(const std::vector<std::string>& items) { return json(items).dump(); }

class Injection : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        app_ = new testkit::GreeterBuild({}, {{"Greeter/App.swift", fixture("App.swift")},
                                              {"Greeter/ContentModel.swift", fixture("ContentModel.swift")}});
    }
    static void TearDownTestSuite() {
        delete app_;
        app_ = nullptr;
    }

    static const ModuleCompileInfo& module() { return app_->module("Greeter"); }
    static std::string source() { return app_->folder + "/Greeter/ContentModel.swift"; }
    static std::string executable() {
        return app_->work / "DerivedData/Build/Products/Debug-iphonesimulator/Greeter.app/Greeter";
    }

    /// An injection image of the model file with the given replacements, and generated sources beside it.
    static FileInjection::Result image(int id, const std::vector<std::pair<std::string, std::string>>& edits,
                                       const std::map<std::string, std::string>& generated = {}) {
        const std::string original = fixture("ContentModel.swift");
        std::string text = original;
        for (const auto& [from, to] : edits) text = Text::replacingAll(text, from, to);
        Files::writeAtomically(source(), text);
        FileInjection::CompileRequest request;
        request.files = {source()};
        request.generated = generated;
        const std::string dir = app_->state + "/thunks/" + std::to_string(id);
        Files::createDirectories(dir);
        auto result = FileInjection::compile(request, module(), dir, id);
        Files::writeAtomically(source(), original);
        return result;
    }

    static testkit::GreeterBuild* app_;
};

testkit::GreeterBuild* Injection::app_ = nullptr;

const std::string kBefore = "method=label-1 witness=describe-1 private=secret-1 free=version-1 same=true total=100";

TEST_F(Injection, ChangedCodeRunsInTheRunningAppAndALaterImageWins) {
    auto first = image(1, {{"label-1", "label-2"}, {"describe-1", "describe-2"}, {"secret-1", "secret-2"},
                           {"count += 1; return count", "count += 10; return count"},
                           {"version-1", "version-2"}, {"Counter.self }", "Counter.self }\n    public func extra() -> Int { 1 }"}});
    auto second = image(2, {{"label-1", "label-3"}});
    RunningApp app(executable());
    EXPECT_EQ(app.ask({"report"}), kBefore);
    EXPECT_EQ(app.ask({"bump"}), "total=101");
    // Classes by runtime name, and a method called through the class's table.
    EXPECT_EQ(app.ask({"class", "_TtC7Greeter7Counter"}), "named=true name=_TtC7Greeter7Counter");
    const std::string stepped = "$s7Greeter7CounterC7steppedSiyF";
    EXPECT_EQ(app.ask({"call", stepped}), "call=1");
    EXPECT_EQ(app.ask({"call", "$s7Greeter7CounterC7nothingSiyF"}), "call=0");

    const auto contexts = array({"Greeter.Counter.label", "Greeter.Counter.describe", "Greeter.secret", "Greeter.version",
                                 "Greeter.Counter.make", "Greeter.Counter.stepped"});
    ASSERT_TRUE(app.indexed());  // the app's images, read in the background since the start
    auto result = app.inject("inject", {first.dylib, contexts});
    EXPECT_EQ(result["ok"], true) << result.dump();
    EXPECT_EQ(result["symbols"], 6) << result.dump();
    EXPECT_GE(result["rebound"].get<int>(), 5) << result.dump();
    EXPECT_GT(result["retargeted"].get<int>(), 0) << result.dump();
    EXPECT_EQ(result["classes"], json::array({"_TtC7Greeter7Counter"}));
    EXPECT_EQ(result["swizzled"], 0);
    EXPECT_EQ(result["fresh"], json::array());
    // The new method, witness, private and free function run; the new code's type is the app's and
    // the global kept its value.
    EXPECT_EQ(app.ask({"report"}), "method=label-2 witness=describe-2 private=secret-2 free=version-2 same=true total=101");
    EXPECT_EQ(app.ask({"call", stepped}), "call=11");  // the table's entry follows the new code
    // Every page written (code and relocated data included) got its protection back.
    const std::string maps = app.mappedFiles();
    EXPECT_EQ(maps.find("rwx"), std::string::npos) << maps;
    EXPECT_NE(maps.find("r-xp"), std::string::npos);

    // A second image that changes the method again wins; what it left alone stays the first image's.
    // It finds the first image's variables through the runtime's index once that has read the image,
    // and read everything again after the loader unloaded a library.
    ASSERT_TRUE(app.indexed());
    EXPECT_EQ(app.ask({"unload", "libbz2.so.1.0"}), "unloaded=true");
    ASSERT_TRUE(app.indexed());
    result = app.inject("inject", {second.dylib, array({"Greeter.Counter.label"})});
    EXPECT_EQ(result["ok"], true) << result.dump();
    EXPECT_EQ(result["symbols"], 1);
    EXPECT_GE(result["rebound"].get<int>(), 2) << result.dump();  // the app's variable and the first image's
    EXPECT_EQ(app.ask({"report"}), "method=label-3 witness=describe-2 private=secret-2 free=version-2 same=true total=101");
    EXPECT_EQ(app.ask({"bump"}), "total=102");
}

TEST_F(Injection, LayoutModeRegistersFreshClassesOnly) {
    auto changed = image(3, {{"label-1", "label-4"}});
    RunningApp app(executable());
    auto result = app.inject("inject", {changed.dylib, "[]", array({"Greeter.Counter"})});
    EXPECT_EQ(result, json::parse(R"({"ok":true,"symbols":0,"rebound":0,"retargeted":0,"classes":[],"vtable":0,
                                      "swizzled":0,"fresh":["_TtC7Greeter7Counter"]})"));
    EXPECT_EQ(app.ask({"report"}), kBefore);
    const std::string first = app.ask({"fresh", "_TtC7Greeter7Counter"});
    EXPECT_TRUE(Text::startsWith(first, "fresh=true app=false at=")) << first;
    EXPECT_EQ(app.ask({"fresh", "_TtC7Greeter5Other"}), "fresh=false app=false at=0");
    // The app's own libraries, by their needed names and framework folders.
    // The same image through another path is found by its handle, not by its name.
    const std::string alias = app_->state + "/thunks/alias.dylib";
    std::filesystem::remove(alias);
    std::filesystem::create_symlink(changed.dylib, alias);
    result = app.inject("inject", {alias, "[]", array({"Greeter.Counter"})});
    EXPECT_EQ(result["ok"], true) << result.dump();
    EXPECT_EQ(result["fresh"], json::array({"_TtC7Greeter7Counter"}));
    EXPECT_EQ(app.ask({"fresh", "_TtC7Greeter7Counter"}), first);
    // A later layout injection's class of the same name is the one handed out.
    auto later = image(8, {{"label-1", "label-8"}});
    EXPECT_EQ(app.inject("inject", {later.dylib, "[]", array({"Greeter.Counter"})})["ok"], true);
    const std::string newer = app.ask({"fresh", "_TtC7Greeter7Counter"});
    EXPECT_TRUE(Text::startsWith(newer, "fresh=true app=false at=")) << newer;
    EXPECT_NE(newer, first);
    EXPECT_EQ(app.ask({"links", "GreeterKit"}), "links=true");
    EXPECT_EQ(app.ask({"links", "SwiftData"}), "links=false");

    // With no contexts everything replaceable is replaced, and the global still keeps its value.
    EXPECT_EQ(app.ask({"bump"}), "total=101");
    result = app.inject("inject", {changed.dylib, "[]"});
    EXPECT_EQ(result["ok"], true) << result.dump();
    // Stored-property accessors have no replacement variable: the class's table slots take them.
    EXPECT_GT(result["vtable"].get<int>(), 0) << result.dump();
    EXPECT_EQ(app.ask({"report"}), "method=label-4 witness=describe-1 private=secret-1 free=version-1 same=true total=101");
    EXPECT_EQ(app.ask({"bump"}), "total=102");
    EXPECT_EQ(app.ask({"now"}), "now=102");  // the new code reads the app's storage too
}

TEST_F(Injection, EarlyCopiesWaitUntilTheAppFillsItsCaches) {
    auto changed = image(4, {{"version-1", "version-5"}});
    RunningApp app(executable());
    auto result = app.inject("early", {changed.dylib, array({"Greeter.version"}), "[]"});
    EXPECT_EQ(result["ok"], true) << result.dump();
    EXPECT_EQ(result["classes"], json::array());  // class tables wait for a later injection
    const std::string waiting = app.ask({"deferred"});
    ASSERT_NE(waiting, "deferred=0");
    const int before = std::stoi(waiting.substr(9));
    EXPECT_EQ(app.ask({"use"}), "joined=a+b");
    const std::string after = app.ask({"fixups"});
    EXPECT_LT(std::stoi(after.substr(9)), before) << after;
    EXPECT_EQ(app.ask({"report"}), "method=label-1 witness=describe-1 private=secret-1 free=version-5 same=true total=100");
}

TEST_F(Injection, HiddenSymbolsAreBoundFromTheAppAndLoadTimeCodeIsRefused) {
    // A closure is local to the app: not exported, so only its symbol table has it.
    std::string closure;
    native::ElfFile::open(executable())->forEachSymbol([&](const native::ElfFile::Symbol& s) {
        if (s.defined && !s.global && Text::contains(std::string(s.name), "hiddenAnswer") && Text::endsWith(std::string(s.name), "fU_"))
            closure = s.name;
    });
    ASSERT_FALSE(closure.empty());
    const std::string probe = "@_silgen_name(\"" + closure + "\") func hiddenClosure(_ x: Int) -> Int\n"
                              "@_cdecl(\"pevra_hidden_probe\") public func hiddenProbe() -> Int { hiddenClosure(3) }\n";
    auto plain = image(5, {}, {{"Probe.swift", probe}});
    RunningApp app(executable());

    // Without the binding the loader refuses the image, in the words the engine relinks on.
    auto result = app.inject("inject", {plain.dylib, array({"Greeter.nothing"})});
    EXPECT_EQ(result["ok"], false);
    const std::string error = result["error"];
    EXPECT_TRUE(Text::startsWith(error, "Symbol not found: " + closure + " (")) << error;
    EXPECT_TRUE(DirectJobs::missingSymbol(error));

    const std::string hidden = app_->state + "/thunks/5/PevraInject5-hidden.dylib";
    DirectJobs::relinkWithHidden(plain.objects, module(), hidden, {closure}, app_->warmup());
    result = app.inject("inject", {hidden, array({"Greeter.nothing"}), "[]", array({closure})});
    EXPECT_EQ(result["ok"], true) << result.dump();
    EXPECT_EQ(app.ask({"probe", hidden, "pevra_hidden_probe"}), "probe=42");

    // A name the app does not define at all.
    const std::string again = app_->state + "/thunks/5/PevraInject6-hidden.dylib";
    DirectJobs::relinkWithHidden(plain.objects, module(), again, {closure, "pevra_not_in_the_app"}, app_->warmup());
    result = app.inject("inject", {again, "[]", "[]", array({closure, "pevra_not_in_the_app"})});
    EXPECT_EQ(result["error"], "symbol not found in the app: pevra_not_in_the_app");

    // An image that would run replacement code at load is refused before it is loaded. The files
    // mapped are compared once the runtime has read every loaded image: its reading, in the
    // background since the start and again after each injection, maps them as it goes.
    auto replacing = image(7, {}, {{"Replace.swift", "@_dynamicReplacement(for: version())\nfunc versionSeven() -> String { \"7\" }\n"}});
    ASSERT_TRUE(app.indexed());
    const std::string maps = app.mappedFiles();
    result = app.inject("inject", {replacing.dylib, "[]", "[]", array({closure})});
    EXPECT_EQ(result, json::parse(R"({"ok":false,"error":"the image runs code at load that needs symbols the app does not export"})"));
    EXPECT_EQ(app.mappedFiles(), maps);
    EXPECT_EQ(app.ask({"report"}), kBefore);
}

}  // namespace

namespace {

TEST(PreviewTypes, AreListedFromTheAppAndItsInjectionImagesButNeverGeneric) {
    testkit::TempDir work;
    const std::string swiftc = "/opt/swift/usr/bin/swiftc", lib = work / "lib", fixtures = pevra::testkit::fixturesDir() + "/injection/";
    Files::createDirectories(lib);
    Files::createDirectories(work / "Previews.app");
    auto run = [](const std::string& exe, const std::vector<std::string>& args) {
        auto r = Shell::run(exe, args);
        EXPECT_EQ(r.status, 0) << r.err;
    };
    run(swiftc, {"-emit-library", "-module-name", "DeveloperToolsSupport", fixtures + "DeveloperToolsSupport.swift",
                 "-emit-module", "-emit-module-path", lib + "/DeveloperToolsSupport.swiftmodule", "-o",
                 lib + "/libDeveloperToolsSupport.so"});
    const std::vector<std::string> linkLib = {"-I", lib, "-L", lib, "-lDeveloperToolsSupport", "-Xlinker", "-rpath", "-Xlinker", lib};
    std::vector<std::string> app = {"-module-name", "Previews", fixtures + "Previews.swift", "-o", work / "Previews.app/Previews"};
    app.insert(app.end(), linkLib.begin(), linkLib.end());
    run(swiftc, app);
    std::vector<std::string> late = {"-emit-library", "-module-name", "Previews", "-parse-as-library", fixtures + "LatePreview.swift",
                                     "-o", work / "PevraInject9.so"};
    late.insert(late.end(), linkLib.begin(), linkLib.end());
    run(swiftc, late);

    RunningApp previews(work / "Previews.app/Previews");
    const std::string shown = previews.ask({"shown"});
    auto listed = json::parse(previews.ask({"previews"}), nullptr, false);
    ASSERT_TRUE(listed.is_array()) << listed.dump();
    ASSERT_EQ(listed.size(), 1u) << listed.dump();  // the generic one is never listed
    EXPECT_EQ("shown=" + std::to_string(listed[0]["metadata"].get<uint64_t>()), shown);
    EXPECT_EQ(listed[0]["image"], 0);  // the main program

    EXPECT_EQ(previews.inject("inject", {work / "PevraInject9.so"})["ok"], true);
    listed = json::parse(previews.ask({"previews"}), nullptr, false);
    ASSERT_EQ(listed.size(), 2u) << listed.dump();
    EXPECT_GT(listed[1]["image"].get<int>(), 0);
    EXPECT_NE(listed[1]["metadata"], listed[0]["metadata"]);
}

}  // namespace

namespace {

/// The permissions /proc/self/maps shows for the page holding an address ("r-x"), or "" when unmapped.
std::string permissionsAt(uintptr_t address) {
    for (const auto& line : Text::split(Files::read("/proc/self/maps").value_or(""), '\n')) {
        unsigned long from = 0, to = 0;
        char perms[8] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %7s", &from, &to, perms) == 3 && address >= from && address < to)
            return std::string(perms, 3);
    }
    return "";
}

TEST(InjectionStores, ReachProtectedPagesAndLeaveTheirProtectionAsItWas) {
    const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    testkit::TempDir work;
    for (const bool memoryFile : {true, false}) {
        SCOPED_TRACE(memoryFile ? "through the memory file" : "by changing the protection");
        native::Protections::useMemoryFile(memoryFile);
        // Code, a read-only page after it, and a page nothing may write (a file shared read-only).
        auto* map = static_cast<uint8_t*>(::mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        ASSERT_NE(map, MAP_FAILED);
        const uintptr_t code = uintptr_t(map), data = code + page, sealed = code + 2 * page;
        ASSERT_EQ(::mprotect(map, page, PROT_READ | PROT_EXEC), 0);
        ASSERT_EQ(::mprotect(map + page, page, PROT_READ), 0);
        Files::writeAtomically(work / "sealed", std::string(page, '\0'));
        const int fd = ::open((work / "sealed").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_NE(::mmap(map + 2 * page, page, PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0), MAP_FAILED);
        ::close(fd);
        native::Protections protections;  // knows no image: every store here takes the long way

        const uint8_t jump[5] = {0xE9, 1, 2, 3, 4};
        EXPECT_TRUE(protections.store(code + 16, jump, sizeof jump));
        EXPECT_EQ(std::memcmp(map + 16, jump, sizeof jump), 0);
        EXPECT_TRUE(protections.storeWord(code + page - 4, 0x1122334455667788));  // across two pages
        uint64_t word = 0;
        std::memcpy(&word, map + page - 4, 8);
        EXPECT_EQ(word, 0x1122334455667788u);
        EXPECT_EQ(permissionsAt(code), "r-x");
        EXPECT_EQ(permissionsAt(data), "r--");
        EXPECT_FALSE(protections.storeWord(sealed, 1));
        EXPECT_FALSE(protections.storeWord(data + page - 4, 1));  // half on that page: nothing written
        EXPECT_EQ(map[2 * page - 4], 0);
        EXPECT_EQ(map[2 * page], 0);

        // A forked child's stores reach its own memory, never its parent's.
        const uint64_t before = *reinterpret_cast<const uint64_t*>(data);
        const pid_t child = ::fork();
        if (child == 0) {
            native::Protections own;
            const bool stored = own.storeWord(data, 7);
            ::_exit(stored && *reinterpret_cast<const uint64_t*>(data) == 7 ? 0 : 1);
        }
        ASSERT_GT(child, 0);
        int status = -1;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(replyLimit());
        while (::waitpid(child, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(*reinterpret_cast<const uint64_t*>(data), before);
        ::munmap(map, 3 * page);
    }
    native::Protections::useMemoryFile(true);
}

TEST(InjectionStores, AnImageListKeptUpToDateAgreesWithOneReadAfresh) {
    // Read ahead, then a library loads: only it is added; an image no longer in its place means all
    // are read again.
    native::ImageSnapshot ahead = native::snapshotImages();
    void* loaded = nullptr;
    for (const char* name : {"libthread_db.so.1", "libBrokenLocale.so.1", "libanl.so.1"})
        if (!::dlopen(name, RTLD_NOW | RTLD_NOLOAD) && (loaded = ::dlopen(name, RTLD_NOW | RTLD_LOCAL))) break;
    ASSERT_NE(loaded, nullptr) << "no library left to load";
    native::ImageSnapshot moved = ahead;
    moved.headers.front() = nullptr;
    for (native::ImageSnapshot* snapshot : {&ahead, &moved}) {
        SCOPED_TRACE(snapshot == &ahead ? "added to" : "read again");
        native::updateSnapshot(*snapshot);
        const auto now = native::loadedImages();
        const native::Protections fresh(now);
        ASSERT_EQ(snapshot->images.size(), now.size());
        ASSERT_EQ(snapshot->system.size(), now.size());
        for (size_t i = 0; i < now.size(); ++i) {
            EXPECT_EQ(snapshot->images[i].path, now[i].path);
            EXPECT_EQ(snapshot->images[i].base, now[i].base);
            EXPECT_EQ(bool(snapshot->system[i]), native::systemImage(now[i].path)) << now[i].path;
            ASSERT_EQ(snapshot->images[i].segments.size(), now[i].segments.size());
            std::vector<uintptr_t> probes;
            for (const auto& s : now[i].segments) probes.insert(probes.end(), {s.start, s.end - 1});
            for (const auto& [from, to] : now[i].relro) probes.insert(probes.end(), {from, to - 1});
            for (const uintptr_t a : probes) EXPECT_EQ(snapshot->protections.at(a), fresh.at(a)) << now[i].path << " " << a;
        }
        // The new library's read-only part goes the long way (a direct store would fault) and stays read-only.
        const auto& added = snapshot->images.back();
        for (const auto& [from, to] : added.relro) {
            const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE)), word = (from + 7) & ~uintptr_t(7);
            if (word + 8 > to || (word & ~(page - 1)) >= (to & ~(page - 1))) continue;  // only whole pages are sealed
            EXPECT_TRUE(snapshot->protections.storeWord(word, *reinterpret_cast<const uintptr_t*>(word)));
            EXPECT_EQ(permissionsAt(word).substr(0, 2), "r-");
        }
    }
}

}  // namespace

TEST(InjectionReplies, ReadAsTheJsonLibraryWritesTheSameObject) {
    // The reply is written by hand, and must read byte for byte as the library writes it.
    auto same = [](const native::InjectionSummary& s) {
        json expected = {{"ok", true},           {"symbols", s.symbols}, {"rebound", s.rebound}, {"retargeted", s.retargeted},
                         {"classes", s.classes}, {"vtable", s.vtable},   {"swizzled", 0},        {"fresh", s.fresh}};
        if (s.askedAgain) {
            expected["associatedTypes"] = s.askedAgain->first;
            expected["typeNames"] = s.askedAgain->second;
        }
        return expected.dump();
    };
    native::InjectionSummary plain;
    plain.symbols = 2005, plain.rebound = 2000, plain.retargeted = 1, plain.vtable = 1;
    plain.classes.push_back("_TtC5Bench3Box");
    native::InjectionSummary opaque = plain;
    opaque.askedAgain = {{3, 0}};
    native::InjectionSummary named;  // names that need escaping, and fresh classes of layout mode
    named.classes = json::array({"", "_TtC4Main5Quote\"d\"", "back\\slash", "tab\tand\u00e9"});
    named.fresh = json::array({"_TtC4Main3Foo", "_TtC4Main3Bar"});
    for (const auto& s : {native::InjectionSummary{}, plain, opaque, named})
        EXPECT_EQ(native::replyText(s), same(s));
}

TEST(InjectionNewest, EachNameKeepsItsNewestCodeAndOnlyOthersNamesAreVisited) {
    // Names as three injections replace them: the later image wins a name both replaced; a name
    // made without the scan's hash is found by its name all the same; enough names to make the
    // table grow (and move its entries) more than once.
    std::vector<std::string> names;
    for (int i = 0; i < 3000; ++i) names.push_back("$s4Main1f" + std::to_string(i) + "yyF");
    auto replacements = [&](int from, int to, bool hashed) {
        std::vector<native::Replacement> out;
        for (int i = from; i < to; ++i)
            out.push_back({names[size_t(i)], uint64_t(i) * 16, hashed ? native::nameHash(names[size_t(i)]) : 0});
        return out;
    };
    native::NewestReplacements newest;
    newest.reserve(100, std::vector<native::NewestReplacements::Slot>(native::NewestReplacements::slotsFor(100)));
    newest.setAll(replacements(0, 2000, true), 0x10000);
    newest.setAll(replacements(1000, 3000, false), 0x20000);  // replaces 1000..1999 again
    EXPECT_EQ(newest.size(), 3000u);

    struct Case {
        const char* what;
        int ownFrom, ownTo;  // the injecting image's own replacements
    };
    for (const Case& c : {Case{"none of its own", 0, 0}, Case{"the first image's only names", 0, 1000},
                          Case{"names both replaced", 1000, 2000}, Case{"every name", 0, 3000}}) {
        SCOPED_TRACE(c.what);
        std::map<std::string, uintptr_t> visited;
        newest.forEachNotIn(replacements(c.ownFrom, c.ownTo, c.ownFrom % 2000 == 0), [&](std::string_view name, uintptr_t address) {
            EXPECT_TRUE(visited.emplace(std::string(name), address).second) << name;
        });
        for (int i = 0; i < 3000; ++i) {
            auto found = visited.find(names[size_t(i)]);
            if (i >= c.ownFrom && i < c.ownTo) {
                EXPECT_EQ(found, visited.end()) << names[size_t(i)];
                continue;
            }
            ASSERT_NE(found, visited.end()) << names[size_t(i)];
            EXPECT_EQ(found->second, (i < 1000 ? 0x10000u : 0x20000u) + uintptr_t(i) * 16) << names[size_t(i)];
        }
    }
}
