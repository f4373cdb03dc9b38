// The compiler's own parser as a second reader of Swift files: the toolchain's swift-syntax behind a
// small library of ours (source/compilerparser), loaded on first need. It is several times slower
// than the grammar, so only files the grammar could not place are given to it.
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/SharedLibrary.h"
#include "source/CompilerDecl.h"
#include "source/SwiftSyntax.h"

#ifndef PEVRA_COMPILER_PARSER_LIBRARY
#define PEVRA_COMPILER_PARSER_LIBRARY ""
#endif

namespace pevra {

namespace {

constexpr const char* kLibraryName = "libPevraCompilerParser.so";

using ParseFn = uint32_t* (*)(const unsigned char*, long, long*);
using FreeFn = void (*)(uint32_t*);

struct CompilerParser {
    ParseFn parse = nullptr;
    FreeFn release = nullptr;
    std::optional<std::string> problem;
};

std::string executableFolder() {
    char buffer[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return "";
    return std::filesystem::path(std::string(buffer, static_cast<size_t>(n))).parent_path().string();
}

// Beside the program, in a lib folder beside it, or where this build put it.
const CompilerParser& compilerParser() {
    static const CompilerParser parser = [] {
        CompilerParser p;
        std::vector<std::string> places;
        std::string folder = executableFolder();
        if (!folder.empty()) {
            places.push_back(folder + "/" + kLibraryName);
            places.push_back(folder + "/../lib/" + kLibraryName);
        }
        if (*PEVRA_COMPILER_PARSER_LIBRARY) places.emplace_back(PEVRA_COMPILER_PARSER_LIBRARY);
        std::string lastError = "not found";
        for (const std::string& place : places) {
            if (!std::filesystem::exists(place)) continue;
            SharedLibrary lib(place.c_str());
            if (lib.find(p.parse, "pevra_compiler_facts") && lib.find(p.release, "pevra_compiler_facts_free")) return p;
            lastError = lib.opened() ? "lacks its entry points" : lib.missing();
        }
        p.parse = nullptr;
        p.problem = std::string("the compiler's Swift parser (") + kLibraryName + ") " + lastError;
        return p;
    }();
    return parser;
}

// Reads the parser's numbers; not ok once it reads past their end.
class Numbers {
public:
    Numbers(const uint32_t* numbers, size_t count) : at_(numbers), end_(numbers + count) {}
    bool ok() const { return ok_; }
    uint32_t next() {
        if (at_ == end_) {
            ok_ = false;
            return 0;
        }
        return *at_++;
    }
    CompilerRange range() {
        CompilerRange r;
        r.begin = next();
        r.end = next();
        return r;
    }
    std::vector<CompilerRange> ranges() {
        std::vector<CompilerRange> out(count());
        for (auto& r : out) r = range();
        return out;
    }
    // A count, bounded so damaged numbers cannot ask for a huge allocation: each item counted
    // takes at least one number of those left.
    size_t count() {
        uint32_t n = next();
        if (n > 1u << 20 || n > static_cast<size_t>(end_ - at_)) ok_ = false;
        return ok_ ? n : 0;
    }

private:
    const uint32_t* at_;
    const uint32_t* end_;
    bool ok_ = true;
};

CompilerDecl readDecl(Numbers& in) {
    CompilerDecl d;
    uint32_t kind = in.next();
    d.kind = kind <= static_cast<uint32_t>(SyntaxKind::error) ? static_cast<SyntaxKind>(kind) : SyntaxKind::statement;
    d.whole = in.range();
    d.leadingStart = in.next();
    d.name = in.range();
    d.isLet = in.next() != 0;
    d.attributes = in.ranges();
    d.modifiers = in.ranges();
    d.genericParameters = in.range();
    d.genericWhere = in.range();
    d.inheritance = in.range();
    d.inherited = in.ranges();
    d.extendedType = in.range();
    d.parameterClause = in.range();
    d.parameters.resize(in.count());
    for (CompilerParameter& p : d.parameters) {
        p.whole = in.range();
        p.attributes = in.range();
        p.modifiers = in.range();
        p.firstName = in.range();
        p.hasSecondName = in.next() != 0;
        p.secondName = in.range();
        p.type = in.range();
        p.ellipsis = in.range();
        p.defaultValue = in.range();
    }
    d.effects = in.range();
    d.returnClause = in.range();
    d.optionalMark = in.range();
    d.body = in.range();
    d.bindings.resize(in.count());
    for (CompilerBinding& b : d.bindings) {
        b.pattern = in.range();
        b.type = in.range();
        b.initializer = in.range();
        b.value = in.range();
        b.accessorBlock = in.range();
        uint32_t form = in.next();
        b.form = form <= static_cast<uint32_t>(AccessorForm::observers) ? static_cast<AccessorForm>(form) : AccessorForm::none;
        b.specifiers = in.ranges();
    }
    d.cases.resize(in.count());
    for (CompilerCase& c : d.cases) {
        c.name = in.range();
        c.parameterClause = in.range();
        c.rawValue = in.range();
    }
    d.initializerClause = in.range();
    d.macroName = in.range();
    d.members.resize(in.count());
    for (uint32_t& m : d.members) m = in.next();
    d.memberBlock = in.range();
    return d;
}

// Parses left behind at their bound that still run; past this many, no parse starts until one
// ends, so saves of a file the parser cannot finish do not take every core.
constexpr int kMostLeftBehind = 2;
std::atomic<int> leftBehindRunning{0};

// The texts whose parse was left behind lately: a save is read more than once (its plan, the
// records of what went live), and each reading after the first gives up at once.
class LeftBehindTexts {
public:
    static LeftBehindTexts& shared() {
        static LeftBehindTexts texts;
        return texts;
    }
    bool has(const std::string& text) {
        std::lock_guard g(lock_);
        if (keys_.empty()) return false;  // no pass over the text while nothing was left behind
        return std::find(keys_.begin(), keys_.end(), key(text)) != keys_.end();
    }
    void add(const std::string& text) {
        std::lock_guard g(lock_);
        keys_.push_back(key(text));
        if (keys_.size() > 32) keys_.pop_front();
    }

private:
    static std::pair<size_t, size_t> key(const std::string& text) { return {text.size(), std::hash<std::string>{}(text)}; }
    std::mutex lock_;
    std::deque<std::pair<size_t, size_t>> keys_;
};

// The parser's numbers, freed by the parser library when the last holder lets go.
struct Answer {
    uint32_t* numbers = nullptr;
    long count = 0;
};

// One parse on a thread of its own, which the caller waits for until the parse has spent its
// processor time. The parser cannot be stopped, so a parse past that is left behind: the thread
// runs on to the end of the parse and frees its answer, the one reason it outlives the call. The
// job holds the text it parses: the tree's own source, or a rewritten copy of it.
struct ParseJob {
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    bool leftBehind = false;
    Answer answer;
    std::optional<clockid_t> clock;  // the thread's processor-time clock, while it runs
    std::shared_ptr<const SyntaxTree> tree;  // keeps `text` alive when it is the tree's source
    std::string rewritten;
    std::string_view text;
};

uint64_t microsOn(clockid_t clock) {
    timespec t{};
    if (::clock_gettime(clock, &t) != 0) return 0;
    return static_cast<uint64_t>(t.tv_sec) * 1'000'000 + static_cast<uint64_t>(t.tv_nsec) / 1000;
}

// The parser's numbers (the caller frees them), or nothing when the parse was left behind.
std::optional<Answer> parseWithin(const CompilerParser& parser, std::shared_ptr<ParseJob> job, uint64_t budgetMicros) {
    std::thread([job, parse = parser.parse, release = parser.release] {
        clockid_t clock;
        if (::pthread_getcpuclockid(::pthread_self(), &clock) == 0) {
            std::lock_guard g(job->lock);
            job->clock = clock;
        }
        Answer answer;
        answer.numbers = parse(reinterpret_cast<const unsigned char*>(job->text.data()), static_cast<long>(job->text.size()),
                               &answer.count);
        std::lock_guard g(job->lock);
        job->done = true;
        job->clock.reset();
        if (job->leftBehind) {
            release(answer.numbers);
            --leftBehindRunning;
        } else {
            job->answer = answer;
        }
        job->ended.notify_all();
    }).detach();

    // Processor time, so a file meets the same bound whatever the machine's load; a machine so
    // loaded that the parse hardly runs is not waited for past ten times the bound either.
    const auto wallLimit = std::chrono::steady_clock::now() + std::chrono::microseconds(budgetMicros * 10 + 1'000'000);
    std::unique_lock l(job->lock);
    for (;;) {
        if (job->ended.wait_for(l, std::chrono::milliseconds(10), [&] { return job->done; })) return job->answer;
        bool spent = job->clock && microsOn(*job->clock) > budgetMicros;
        if (spent || std::chrono::steady_clock::now() > wallLimit) {
            job->leftBehind = true;
            ++leftBehindRunning;
            return std::nullopt;
        }
    }
}

}  // namespace

std::optional<std::string> SyntaxTree::compilerParserProblem() { return compilerParser().problem; }

std::shared_ptr<const SyntaxTree> SyntaxTree::parseWithCompiler(std::string source, ParseLimit limit) {
    const CompilerParser& parser = compilerParser();
    if (!parser.parse || source.size() > UINT32_MAX) return nullptr;
    std::shared_ptr<SyntaxTree> tree(new SyntaxTree());
    tree->compilerParsed_ = true;
    tree->source_ = std::move(source);
    tree->indexLines();
    // Conditions come from the directive lines, as for the grammar's trees.
    tree->scanDirectives();
    auto tooLong = [&] {
        tree->tookTooLong_ = true;
        tree->marks_.clear();
        tree->blocks_.clear();
        tree->memberMacros_.clear();
        tree->memberMacroOwners_.clear();
        return tree;
    };
    if (tree->deepestBracket_ > limit.compilerBracketDepth || leftBehindRunning >= kMostLeftBehind ||
        LeftBehindTexts::shared().has(tree->source_))
        return tooLong();
    const uint64_t budget = limit.compilerMicrosFor(tree->source_.size());
    // One parse, of the source itself where nothing needs rewriting.
    auto job = std::make_shared<ParseJob>();
    job->text = tree->compilerText(job->rewritten);
    if (job->text.data() != job->rewritten.data()) job->tree = tree;
    auto answer = parseWithin(parser, std::move(job), budget);
    if (!answer) {
        LeftBehindTexts::shared().add(tree->source_);
        return tooLong();
    }
    if (!answer->numbers) return nullptr;
    Numbers in(answer->numbers, answer->count > 0 ? static_cast<size_t>(answer->count) : 0);
    bool accepted = in.next() == 0 && in.ok();
    if (accepted) {
        tree->compilerDecls_.resize(in.count());
        for (CompilerDecl& d : tree->compilerDecls_) d = readDecl(in);
        tree->compilerStatements_.resize(in.count());
        for (uint32_t& s : tree->compilerStatements_) s = in.next();
    }
    parser.release(answer->numbers);
    if (!accepted || !in.ok()) return nullptr;
    // Every index and range must lie inside what was read.
    const size_t count = tree->compilerDecls_.size();
    for (const CompilerDecl& d : tree->compilerDecls_) {
        if (d.whole.end > tree->source_.size()) return nullptr;
        for (uint32_t m : d.members)
            if (m >= count) return nullptr;
    }
    for (uint32_t s : tree->compilerStatements_)
        if (s >= count) return nullptr;
    return tree;
}

}  // namespace pevra
