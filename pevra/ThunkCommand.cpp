#include "ThunkCommand.h"

#include <cstdio>

#include "source/ThunkGenerator.h"
#include "support/Files.h"
#include "support/PevraError.h"

namespace pevra::cli {

int thunkCommand(const std::vector<std::string>& args) {
    std::string file, module = "App";
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--module" && i + 1 < args.size()) module = args[++i];
        else if (file.empty()) file = args[i];
        else file.clear(), i = args.size();
    }
    if (file.empty()) {
        std::fprintf(stderr, "usage: pevra thunk <file.swift> [--module NAME]\n");
        return 1;
    }
    auto text = Files::read(file);
    if (!text) {
        std::fprintf(stderr, "pevra: cannot read %s\n", file.c_str());
        return 1;
    }
    try {
        auto out = ThunkGenerator(module, file).generate(*text);
        std::fputs(out.source.c_str(), stdout);
        std::fprintf(stderr, "%d replaced declaration(s)\n", out.replacementCount);
        for (const std::string& reason : out.skipped) std::fprintf(stderr, "note: %s\n", reason.c_str());
        return out.source.empty() ? 2 : 0;
    } catch (const PevraError& e) {
        std::fprintf(stderr, "pevra: %s\n", e.what());
        return 1;
    }
}

}  // namespace pevra::cli
