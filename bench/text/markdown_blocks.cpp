// Parses a markdown file into blocks and prints how many of each kind it found.
#include "support/Files.h"
#include "support/MarkdownBlocks.h"

#include <cstdio>
#include <map>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: pevra-markdown-bench FILE\n");
        return 2;
    }
    auto text = pevra::Files::read(argv[1]);
    if (!text) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    auto blocks = pevra::MarkdownBlocks::parse(*text, false);
    std::map<int, size_t> counts;
    for (const auto& b : blocks) counts[static_cast<int>(b.kind)]++;
    std::printf("%zu blocks\n", blocks.size());
}
