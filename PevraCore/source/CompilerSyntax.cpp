// The compiler's own parser as a second reader of Swift files: the toolchain's swift-syntax behind a
// small library of ours (source/compilerparser), loaded on first need. It is several times slower
// than the grammar, so only files the grammar could not place are given to it.
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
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
        p.problem = fmt::format("the compiler's Swift parser ({}) {}", kLibraryName, lastError);
        return p;
    }();
    return parser;
}

// Reads the parser's numbers; not ok once it reads past their end.
// Ranges are moved by `offset`, where the text parsed starts in the file (an absent range stays so).
class Numbers {
public:
    Numbers(const uint32_t* numbers, size_t count, uint32_t offset = 0)
        : at_(numbers), end_(numbers + count), offset_(offset) {}
    uint32_t offset() const { return offset_; }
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
        if (r.end > 0) {
            r.begin += offset_;
            r.end += offset_;
        }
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
    uint32_t offset_;
    bool ok_ = true;
};

// `firstIndex`: where the answer's declarations start in the tree's list.
CompilerDecl readDecl(Numbers& in, uint32_t firstIndex) {
    CompilerDecl d;
    uint32_t kind = in.next();
    d.kind = kind <= static_cast<uint32_t>(SyntaxKind::error) ? static_cast<SyntaxKind>(kind) : SyntaxKind::statement;
    d.whole = in.range();
    d.leadingStart = in.next() + in.offset();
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
    for (uint32_t& m : d.members) m = in.next() + firstIndex;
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

bool SyntaxTree::takeCompilerAnswer(const uint32_t* numbers, long count, uint32_t offset, uint32_t end) {
    Numbers in(numbers, count > 0 ? static_cast<size_t>(count) : 0, offset);
    if (in.next() != 0 || !in.ok()) return false;
    const size_t first = compilerDecls_.size();
    compilerDecls_.resize(first + in.count());
    for (size_t i = first; i < compilerDecls_.size(); ++i) compilerDecls_[i] = readDecl(in, static_cast<uint32_t>(first));
    const size_t firstStatement = compilerStatements_.size();
    compilerStatements_.resize(firstStatement + in.count());
    for (size_t i = firstStatement; i < compilerStatements_.size(); ++i)
        compilerStatements_[i] = in.next() + static_cast<uint32_t>(first);
    if (!in.ok()) return false;
    // Every index and range must lie inside what was read.
    const size_t decls = compilerDecls_.size();
    for (size_t i = first; i < decls; ++i) {
        const CompilerDecl& d = compilerDecls_[i];
        if (d.whole.end > end) return false;
        for (uint32_t m : d.members)
            if (m >= decls) return false;
    }
    for (size_t i = firstStatement; i < compilerStatements_.size(); ++i)
        if (compilerStatements_[i] >= decls) return false;
    return true;
}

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
    bool read = tree->takeCompilerAnswer(answer->numbers, answer->count, 0, static_cast<uint32_t>(tree->source_.size()));
    parser.release(answer->numbers);
    if (!read) return nullptr;
    return tree;
}

namespace {

bool isComment(TSNode n) {
    const char* type = ts_node_type(n);
    return std::strcmp(type, "comment") == 0 || std::strcmp(type, "multiline_comment") == 0;
}

// One run of the root's items the grammar rejected, widened to what the compiler's parser reads.
struct Cut {
    uint32_t begin = 0, end = 0;  // the text given to the parser
    size_t firstItem = 0, endItem = 0;  // the root's items it holds (indices into the item list)
};

}  // namespace

std::vector<SyntaxTree::CompilerPiece> SyntaxTree::rejectedPieces() const {
    // The root's items (comments apart) and the comments between them.
    struct Item {
        uint32_t begin, end;
        bool rejected;
    };
    std::vector<Item> items;
    std::vector<std::pair<uint32_t, uint32_t>> comments;
    TSNode root = ts_tree_root_node(tree_);
    const uint32_t count = ts_node_child_count(root);
    for (uint32_t i = 0; i < count; ++i) {
        TSNode n = ts_node_child(root, i);
        if (ts_node_is_named(n) && isComment(n)) {
            comments.emplace_back(ts_node_start_byte(n), ts_node_end_byte(n));
            continue;
        }
        bool rejected = ts_node_has_error(n) || ts_node_is_missing(n);
        items.push_back({ts_node_start_byte(n), ts_node_end_byte(n), rejected});
    }
    // Runs of rejected items; a run that meets a directive block only in part takes the whole
    // block and the items it touches, and runs that then meet become one.
    std::vector<Cut> cuts;
    for (size_t i = 0; i < items.size(); ++i) {
        if (!items[i].rejected) continue;
        Cut c{items[i].begin, items[i].end, i, i + 1};
        for (bool grown = true; grown;) {
            grown = false;
            for (const DirectiveBlock& b : blocks_) {
                bool meets = b.begin < c.end && b.end > c.begin;
                if (meets && (b.begin < c.begin || b.end > c.end)) {
                    c.begin = std::min(c.begin, b.begin);
                    c.end = std::max(c.end, b.end);
                    grown = true;
                }
            }
            while (c.firstItem > 0 && items[c.firstItem - 1].end > c.begin) {
                --c.firstItem;
                c.begin = std::min(c.begin, items[c.firstItem].begin);
                grown = true;
            }
            while (c.endItem < items.size() && (items[c.endItem].begin < c.end || items[c.endItem].rejected)) {
                c.end = std::max(c.end, items[c.endItem].end);
                ++c.endItem;
                grown = true;
            }
        }
        if (!cuts.empty() && cuts.back().endItem >= c.firstItem) {
            cuts.back().end = std::max(cuts.back().end, c.end);
            cuts.back().endItem = std::max(cuts.back().endItem, c.endItem);
        } else {
            cuts.push_back(c);
        }
        i = c.endItem - 1;
    }
    // Each piece starts where the compiler reads the first item's leading comments in the whole
    // file: on the line after the previous item (its trailing comment and directive lines apart).
    std::vector<CompilerPiece> pieces;
    for (const Cut& c : cuts) {
        uint32_t begin = c.begin;
        if (c.firstItem > 0) {
            uint32_t before = items[c.firstItem - 1].end;
            for (auto [b, e] : directiveLines_)
                if (b >= before && e <= begin) before = e;
            for (auto [b, e] : comments)
                if (b >= before && e <= begin && lineAt(b) == lineAt(before)) before = e;
            uint32_t lineAfter = static_cast<uint32_t>(lineAt(before)) < lineStarts_.size()
                                     ? lineStarts_[static_cast<size_t>(lineAt(before))]
                                     : begin;
            // A comment that runs on over the line's end would be cut in two.
            for (auto [b, e] : comments)
                if (b < lineAfter && e > lineAfter) return {};
            if (lineAfter < begin) begin = lineAfter;
        } else {
            begin = 0;
        }
        CompilerPiece p;
        p.begin = begin;
        p.end = c.end;
        p.firstStatement = items[c.firstItem].begin;  // the first and last items' bounds, for the check
        p.endStatement = items[c.endItem - 1].end;
        pieces.push_back(p);
    }
    return pieces;
}

std::shared_ptr<const SyntaxTree> SyntaxTree::parseRejectedWithCompiler(const std::shared_ptr<const SyntaxTree>& fast,
                                                                        ParseLimit limit) {
    auto whole = [&] { return parseWithCompiler(fast->source_, limit); };
    const CompilerParser& parser = compilerParser();
    if (!parser.parse || !fast->tree_ || fast->tookTooLong_ || fast->compilerParsed_ || fast->source_.size() > UINT32_MAX)
        return whole();
    // The bounds of the whole-file road hold here too, and it answers when they are passed.
    if (fast->deepestBracket_ > limit.compilerBracketDepth || leftBehindRunning >= kMostLeftBehind ||
        LeftBehindTexts::shared().has(fast->source_))
        return whole();
    std::vector<CompilerPiece> pieces = fast->rejectedPieces();
    size_t bytes = 0;
    for (const CompilerPiece& p : pieces) bytes += p.end - p.begin;
    // Past a quarter of the file, one parse of the whole costs about the same and cuts nothing.
    if (pieces.empty() || bytes * 4 > fast->source_.size()) return whole();

    std::shared_ptr<SyntaxTree> tree(new SyntaxTree());
    tree->compilerParsed_ = true;
    tree->source_ = fast->source_;
    tree->tree_ = ts_tree_copy(fast->tree_);
    tree->lineStarts_ = fast->lineStarts_;
    tree->marks_ = fast->marks_;
    tree->blocks_ = fast->blocks_;
    tree->directiveLines_ = fast->directiveLines_;
    tree->skippedClauses_ = fast->skippedClauses_;
    tree->memberMacros_ = fast->memberMacros_;
    tree->memberMacroOwners_ = fast->memberMacroOwners_;
    tree->deepestBracket_ = fast->deepestBracket_;

    std::string rewritten;
    const std::string_view text = tree->compilerText(rewritten);
    for (CompilerPiece& p : pieces) {
        const uint32_t firstItem = static_cast<uint32_t>(p.firstStatement), lastEnd = static_cast<uint32_t>(p.endStatement);
        auto job = std::make_shared<ParseJob>();
        if (text.data() == tree->source_.data()) {
            job->tree = tree;
            job->text = text.substr(p.begin, p.end - p.begin);
        } else {
            job->rewritten.assign(text.substr(p.begin, p.end - p.begin));
            job->text = job->rewritten;
        }
        auto answer = parseWithin(parser, std::move(job), limit.compilerMicrosFor(p.end - p.begin));
        if (!answer) {
            LeftBehindTexts::shared().add(tree->source_);
            return whole();
        }
        if (!answer->numbers) return nullptr;
        const size_t statementsBefore = tree->compilerStatements_.size();
        bool read = tree->takeCompilerAnswer(answer->numbers, answer->count, p.begin, p.end);
        parser.release(answer->numbers);
        p.firstStatement = statementsBefore;
        p.endStatement = tree->compilerStatements_.size();
        // The piece must be read as the whole file reads it: its statements span exactly the
        // grammar's items, which a piece cut inside a literal or a comment would not.
        if (!read || p.firstStatement == p.endStatement) return whole();
        uint32_t first = UINT32_MAX, last = 0;
        for (size_t i = p.firstStatement; i < p.endStatement; ++i) {
            const CompilerDecl& d = tree->compilerDecls_[tree->compilerStatements_[i]];
            if (d.whole.end == 0) return whole();
            first = std::min(first, d.whole.begin);
            last = std::max(last, d.whole.end);
        }
        if (first != firstItem || last != lastEnd) return whole();
    }
    tree->compilerPieces_ = std::move(pieces);
    return tree;
}

}  // namespace pevra
