// Markdown blocks of agent replies: tables are as wide as their header.
#include "FuzzTarget.h"

#include "support/MarkdownBlocks.h"

using namespace pevra;

PEVRA_FUZZ_TARGET(markdown) {
    for (bool keep : {false, true}) {
        for (const auto& block : MarkdownBlocks::parse(fuzz::text(data, size), keep)) {
            if (block.kind != MarkdownBlocks::Block::Kind::table) continue;
            FUZZ_CHECK(block.alignments.size() == block.header.size());
            for (const auto& row : block.rows) FUZZ_CHECK(row.size() == block.header.size());
        }
    }
    return 0;
}
