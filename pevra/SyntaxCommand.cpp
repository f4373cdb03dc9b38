/*
 * Parses one Swift file into a SourceModel and prints what the model holds: the imports, then an
 * entry for each declaration, then notes on where the fast parser or the grammar fell short.
 * Results go to standard output; usage, read and parse failures go to standard error and end with
 * 1.
 */
#include "SyntaxCommand.h"

#include <cstdio>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "source/SourceModel.h"
#include "support/Text.h"
#include "support/Files.h"
#include "support/PevraError.h"

namespace pevra::cli {

int syntaxCommand(const std::vector<std::string>& args) {
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: pevra syntax <file.swift>\n");
        return 1;
    }
    if (auto problem = SyntaxTree::checkGrammar()) {
        std::fprintf(stderr, "pevra: %s\n", problem->c_str());
        return 1;
    }
    auto text = Files::read(args[1]);
    if (!text) {
        std::fprintf(stderr, "pevra: cannot read %s\n", args[1].c_str());
        return 1;
    }
    try {
        SourceModel model(*text, args[1]);
        // An import written over several lines is split and rejoined with a literal backslash and
        // n, so it still takes one line of output.
        for (const std::string& line : model.imports) fmt::print("import  {}\n", fmt::join(Text::split(line, '\n'), "\\n"));
        for (const DeclInfo& d : model.decls) {
            fmt::print("{:>5}  {:<13}  {}\n       body {}", model.line(d.node), DeclInfo::rawValue(d.kind), d.key,
                       d.bodyHash);
            if (d.defaultsHash) fmt::print("  defaults {}", *d.defaultsHash);
            if (d.condition) fmt::print("  if {}", *d.condition);
            fmt::print("\n");
        }
        if (model.unparsable) fmt::print("{}\n", *model.unparsable);
        if (model.tree->fromCompiler() && !model.unparsable) fmt::print("read by the compiler's parser (the fast parser could not place it)\n");
        if (auto line = model.tree->firstErrorLine())
            fmt::print("syntax errors: the parser could not place the text at line {}\n", *line);
    } catch (const PevraError& e) {
        std::fprintf(stderr, "pevra: %s\n", e.what());
        return 1;
    }
    // Syntax errors found in the file also end here with 0, since the model was still built and
    // printed.
    return 0;
}

}  // namespace pevra::cli
