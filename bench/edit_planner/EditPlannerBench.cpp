// Planning a saved edit of a large file (model of the saved text, comparison with the snapshot,
// replacement source) against the bare tree-sitter parse of the same text.
// Goal: planning within 1.5x of the bare parse, in processor time.
#include "../BenchKit.h"
#include <tree_sitter/api.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "source/EditPlanner.h"

extern "C" const TSLanguage* tree_sitter_swift(void);

namespace {

int countLines(const std::string& s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

// Types of about 40 lines each until the file has `lines` lines; `edited` changes some bodies.
std::string generate(int lines, bool edited) {
    std::string s = "import SwiftUI\nimport Foundation\n\n";
    for (int t = 0; countLines(s) < lines; ++t) {
        std::string n = std::to_string(t);
        bool touch = edited && t % 25 == 0;
        s += "final class Store" + n + ": ObservableObject {\n";
        s += "    @Published var items: [String] = []\n    var limit = " + n + "\n";
        s += "    private static var cache = [Int: String]()\n";
        s += "    init(limit: Int = 10) {\n        self.limit = limit\n    }\n";
        s += "    func add(_ item: String) {\n        items.append(item)\n";
        s += touch ? "        items.sort()\n    }\n" : "    }\n";
        s += "    var count: Int {\n        items.count" + std::string(touch ? " + 1" : "") + "\n    }\n";
        s += "    func reload() {\n        Store" + n + ".cache.removeAll()\n    }\n";
        s += "    subscript(i: Int) -> String { items[i] }\n}\n\n";
        s += "struct Row" + n + ": View {\n    let title: String\n    @State private var on = false\n";
        s += "    var body: some View {\n        HStack {\n            Text(title)\n";
        s += touch ? "            Toggle(\"\", isOn: $on).labelsHidden()\n" : "            Toggle(\"\", isOn: $on)\n";
        s += "        }\n    }\n}\n\n";
        s += "extension Row" + n + ": Equatable {\n    static func == (a: Self, b: Self) -> Bool { a.title == b.title }\n}\n\n";
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    int lines = argc > 1 ? std::atoi(argv[1]) : 5000;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    std::string built = generate(lines, false), saved = generate(lines, true);
    pevra::FileSnapshot snapshot = pevra::SourceModel(built, "/bench/Stores.swift").snapshot(0);

    TSParser* parser = ts_parser_new();
    ts_parser_set_language(parser, tree_sitter_swift());
    auto bareParse = [&] {
        TSTree* tree = ts_parser_parse_string(parser, nullptr, saved.data(), static_cast<uint32_t>(saved.size()));
        ts_tree_delete(tree);
    };
    pevra::EditPlan plan;
    auto modelAndPlan = [&] {
        pevra::SourceModel model(saved, "/bench/Stores.swift");
        plan = pevra::EditPlanner::plan(model, &snapshot, "Shop");
    };
    // One round of each unmeasured, then the rounds in turn so both meet the same load; the best
    // processor time of each, so the other programs of a busy machine do not count.
    bareParse();
    modelAndPlan();
    double bare = 1e300, whole = 1e300;
    for (int r = 0; r < rounds; ++r) {
        bare = std::min(bare, pevra::bench::bestCpuMs(1, bareParse));
        whole = std::min(whole, pevra::bench::bestCpuMs(1, modelAndPlan));
    }
    ts_parser_delete(parser);
    pevra::SourceModel model(saved, "/bench/Stores.swift");
    double planOnly = pevra::bench::bestCpuMs(rounds, [&] { plan = pevra::EditPlanner::plan(model, &snapshot, "Shop"); });

    std::printf("edit planner: %d lines, %zu declarations, outcome %s, %zu replaced, %zu bytes of source\n",
                countLines(saved), model.decls.size(), std::string(pevra::EditPlan::rawValue(plan.outcome)).c_str(),
                plan.replaced.size(), plan.thunkSource ? plan.thunkSource->size() : 0);
    std::printf("bare tree-sitter parse:     %.1f ms\n", bare);
    std::printf("model of saved text + plan: %.1f ms\n", whole);
    std::printf("plan alone:                 %.1f ms\n", planOnly);
    std::printf("ratio (model + plan)/parse: %.2f (goal: 1.50 or less)\n", whole / bare);
    return 0;
}
