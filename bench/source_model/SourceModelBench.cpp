// Source model building against the bare tree-sitter parse of the same large generated file.
// Goal: the model (parse, directive pass, walk, keys and hashes) within 1.25x of the bare parse.
// The road for files the fast parser rejects is measured on the same file with a few top-level
// items it rejects: the model (the fast parse, then the compiler's parser on those items alone)
// against the bare parse of that text. The compiler's parser on the whole file is printed beside
// it for information. Processor time, so the other programs of a busy machine do not count.
// Given folders, it also reads every Swift file under them (a project's own files) and prints the
// share of files that take the compiler's parser road and the time per kilobyte of each road.
#include "../BenchKit.h"
#include <tree_sitter/api.h>

#include <algorithm>
#include <optional>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "source/SourceModel.h"
#include "support/Files.h"

extern "C" const TSLanguage* tree_sitter_swift(void);

namespace {

std::string generate(int types) {
    std::string s = "import SwiftUI\nimport Foundation\n#if DEBUG\nimport OSLog\n#endif\n\n";
    for (int t = 0; t < types; ++t) {
        std::string n = std::to_string(t);
        s += "/// Model number " + n + ".\n@Observable\nfinal class Model" + n + ": Identifiable, Sendable {\n";
        s += "    var id = UUID()\n    var count: Int = " + n + "\n    var name = \"model " + n + "\", tag: String = \"t\"\n";
        s += "    var doubled: Int { count * 2 }\n";
        s += "    var label: String {\n        get { name.uppercased() }\n        set { name = newValue.lowercased() }\n    }\n";
        s += "    var observed = 0 {\n        didSet { print(\"changed \\(observed)\") }\n    }\n";
        s += "    init(count: Int = 0, name: String) {\n        self.count = count\n        self.name = name\n    }\n";
        s += "    func bump(by step: Int = 1, _ extra: Int) -> Int {\n        count += step + extra\n        return count\n    }\n";
        s += "    static func make<T>(_ v: T) async throws -> Model" + n + " where T: Equatable {\n";
        s += "        try await Task.sleep(nanoseconds: 1)\n        return Model" + n + "(name: \"\\(v)\")\n    }\n";
        s += "    subscript(i: Int) -> Int { count + i }\n";
        s += "    enum Mode: Int { case a = 1, b, c }\n";
        s += "    #if DEBUG\n    func dump() { print(self) }\n    #else\n    func dump() {}\n    #endif\n";
        s += "}\n\nextension Model" + n + ": Equatable {\n    static func == (a: Model" + n + ", b: Model" + n +
             ") -> Bool { a.id == b.id }\n}\n\n";
        s += "struct View" + n + ": View {\n    @State private var value = " + n + "\n";
        s += "    var body: some View {\n        VStack(spacing: 8) {\n            Text(\"\\(value)\")\n";
        s += "            Button(\"Add\") { value += 1 }\n                .padding()\n        }\n    }\n}\n\n";
    }
    return s;
}

// The text as the model's parser reads it: directive lines blanked, offsets kept.
std::string blankDirectives(std::string s) {
    size_t line = 0;
    while (line < s.size()) {
        size_t end = s.find('\n', line);
        if (end == std::string::npos) end = s.size();
        size_t first = s.find_first_not_of(" \t", line);
        if (first < end && (s.compare(first, 3, "#if") == 0 || s.compare(first, 5, "#else") == 0 ||
                            s.compare(first, 6, "#endif") == 0))
            std::fill(s.begin() + static_cast<long>(first), s.begin() + static_cast<long>(end), ' ');
        line = end + 1;
    }
    return s;
}

// `text` with `count` functions the fast parser rejects (it takes no `()` argument) spread over it.
std::string withRejectedItems(const std::string& text, int count) {
    std::string out;
    size_t from = 0;
    for (int i = 1; i <= count; ++i) {
        size_t at = text.find("\nstruct View", text.size() * i / (count + 1));
        if (at == std::string::npos) break;
        out.append(text, from, at + 1 - from);
        out += "func rejected" + std::to_string(i) + "() {\n    g(())\n}\n\n";
        from = at + 1;
    }
    out.append(text, from, std::string::npos);
    return out;
}

using pevra::bench::processCpuNowMs;

// Processor time of one run of `f` (the compiler's parser runs on a thread of its own), with the
// allocator's work on what `f` freed. glibc keeps freed small blocks unmerged until a larger request
// comes; without the request here, one road's blocks were merged in the next road's time.
template <class F>
double cpuMs(F&& f) {
    double start = processCpuNowMs();
    f();
    void* volatile settle = std::malloc(4096);
    std::free(settle);
    return processCpuNowMs() - start;
}

// Every Swift source and interface under `root`, sorted.
std::vector<std::string> swiftFiles(const std::string& root) {
    namespace fs = std::filesystem;
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::string p = it->path().string();
        if (it->is_regular_file() && (p.ends_with(".swift") || p.ends_with(".swiftinterface"))) out.push_back(p);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The two roads over a project's files: each file's model built `rounds` times, best of each.
// A file takes the compiler's road when the fast parser rejects part of it.
void corpusRoads(const std::string& root, int rounds) {
    struct Road {
        size_t files = 0, bytes = 0, pieceFiles = 0;
        double ms = 0, fastParseMs = 0;
    } fast, compiler;
    size_t tooLong = 0;
    std::string slowest;
    double slowestPerKb = 0;
    for (const std::string& path : swiftFiles(root)) {
        auto text = pevra::Files::read(path);
        if (!text || text->empty()) continue;
        auto tree = pevra::SyntaxTree::parse(*text);
        if (tree->tookTooLong()) {
            ++tooLong;
            continue;
        }
        const bool slow = tree->hasErrors();
        Road& road = slow ? compiler : fast;
        double best = 1e300, parseBest = 1e300;
        bool pieces = false;
        for (int r = 0; r < rounds; ++r) {
            best = std::min(best, cpuMs([&] {
                pevra::SourceModel m(*text, path);
                pieces = m.tree->compilerPieces() > 0;
            }));
            if (slow) parseBest = std::min(parseBest, cpuMs([&] { pevra::SyntaxTree::parse(*text); }));
        }
        ++road.files;
        road.bytes += text->size();
        road.ms += best;
        if (slow) {
            road.fastParseMs += parseBest;
            road.pieceFiles += pieces ? 1 : 0;
            double perKb = best / (static_cast<double>(text->size()) / 1024);
            if (perKb > slowestPerKb) {
                slowestPerKb = perKb;
                slowest = path;
            }
        }
    }
    const size_t files = fast.files + compiler.files;
    if (files == 0) {
        std::printf("%s: no Swift files\n", root.c_str());
        return;
    }
    auto perKb = [](double ms, size_t bytes) { return bytes ? ms / (static_cast<double>(bytes) / 1024) : 0.0; };
    std::printf("%s: %zu Swift files, %.2f MB (processor time, best of %d a file; %zu past the parse limit left out)\n",
                root.c_str(), files, static_cast<double>(fast.bytes + compiler.bytes) / 1e6, rounds, tooLong);
    std::printf("  fast road:     %zu files, %.1f KB, %.3f ms/KB\n", fast.files, fast.bytes / 1024.0, perKb(fast.ms, fast.bytes));
    std::printf("  compiler road: %zu files (%.1f%% of files, %.1f%% of bytes; %zu read in pieces), %.1f KB, %.3f ms/KB "
                "(the fast parse in it %.3f ms/KB)\n",
                compiler.files, 100.0 * static_cast<double>(compiler.files) / static_cast<double>(files),
                100.0 * static_cast<double>(compiler.bytes) / static_cast<double>(fast.bytes + compiler.bytes),
                compiler.pieceFiles, compiler.bytes / 1024.0, perKb(compiler.ms, compiler.bytes),
                perKb(compiler.fastParseMs, compiler.bytes));
    if (!slowest.empty()) std::printf("  slowest a KB on the compiler road: %.3f ms/KB, %s\n", slowestPerKb, slowest.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    int types = argc > 1 ? std::atoi(argv[1]) : 1500;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const std::vector<std::string> roots(argv + std::min(argc, 3), argv + argc);
    std::string text = generate(types);
    // The baseline parses what the model's parser parses, with a parser kept warm as the model's is.
    const std::string parsed = blankDirectives(text);

    TSParser* parser = ts_parser_new();
    ts_parser_set_language(parser, tree_sitter_swift());
    size_t nodes = 0;
    auto bareParse = [&] {
        TSTree* tree = ts_parser_parse_string(parser, nullptr, parsed.data(), static_cast<uint32_t>(parsed.size()));
        nodes = ts_node_child_count(ts_tree_root_node(tree));
        ts_tree_delete(tree);
    };
    size_t decls = 0;
    auto model = [&] {
        pevra::SourceModel m(text, "/bench/Generated.swift");
        decls = m.decls.size();
    };
    const auto compilerProblem = pevra::SyntaxTree::compilerParserProblem();
    const std::string rejected = withRejectedItems(text, 3);
    const std::string rejectedParsed = blankDirectives(rejected);
    auto bareRejected = [&] {
        TSTree* tree =
            ts_parser_parse_string(parser, nullptr, rejectedParsed.data(), static_cast<uint32_t>(rejectedParsed.size()));
        ts_tree_delete(tree);
    };
    size_t compilerDecls = 0, pieces = 0, pieceDecls = 0;
    bool leftBehind = false, pieceErrors = false;
    auto pieceRoad = [&] {
        pevra::SourceModel m(rejected, "/bench/Generated.swift");
        pieces = m.tree->compilerPieces();
        pieceDecls = m.decls.size();
        leftBehind = leftBehind || m.tree->tookTooLong();
        pieceErrors = m.hasErrors();
    };
    auto compilerRoad = [&] {
        auto tree = pevra::SyntaxTree::parseWithCompiler(rejected);
        if (!tree) return;
        leftBehind = leftBehind || tree->tookTooLong();
        pevra::SourceModel m(tree, "/bench/Generated.swift");
        compilerDecls = m.decls.size();
    };

    // One round of each unmeasured, then the rounds in turn, so that all three meet the same load;
    // the best of each.
    bareParse();
    model();
    double bare = 1e300, modelMs = 1e300, bareR = 1e300, pieceMs = 1e300, compiler = 1e300;
    for (int r = 0; r < rounds; ++r) {
        bare = std::min(bare, cpuMs(bareParse));
        modelMs = std::min(modelMs, cpuMs(model));
        if (compilerProblem) continue;
        bareR = std::min(bareR, cpuMs(bareRejected));
        pieceMs = std::min(pieceMs, cpuMs(pieceRoad));
        compiler = std::min(compiler, cpuMs(compilerRoad));
    }
    ts_parser_delete(parser);

    std::printf("source model: %.1f MB, %zu top-level nodes, %zu declarations (processor time, best of %d)\n",
                text.size() / 1e6, nodes, decls, rounds);
    std::printf("bare tree-sitter parse: %.1f ms\n", bare);
    std::printf("source model:           %.1f ms\n", modelMs);
    std::printf("ratio model/parse:      %.2f (goal: 1.25 or less)\n", modelMs / bare);

    if (compilerProblem) {
        std::printf("compiler road: not measured (%s)\n", compilerProblem->c_str());
        return 0;
    }
    const char* behind = leftBehind ? " (a parse was left behind at its bound: not a measure of the road)" : "";
    std::printf("with 3 rejected items:  bare parse %.1f ms\n", bareR);
    std::printf("compiler-road model:    %.1f ms, %zu declarations, %zu pieces to the compiler's parser%s%s\n", pieceMs,
                pieceDecls, pieces, pieceErrors ? ", with errors (not the road)" : "", behind);
    std::printf("ratio compiler/parse:   %.2f (goal: 3.00 or less; the road taken only for files the fast parser rejects)\n",
                pieceMs / bareR);
    std::printf("whole file to the compiler's parser: %.1f ms, %zu declarations, ratio %.2f (information)\n", compiler,
                compilerDecls, compiler / bareR);
    // Every file of a project is read a few times only: the toolchain's interfaces alone take a
    // minute a round.
    for (const std::string& root : roots) corpusRoads(root, std::min(rounds, 3));
    return 0;
}
