// The language server's framing: the same bytes give the same messages however they are cut.
#include "FuzzTarget.h"

#include "source/SourceKitLSP.h"

using namespace pevra;

PEVRA_FUZZ_TARGET(lsp_framing) {
    std::string_view input = fuzz::text(data, size);
    SourceKitLSP::FrameReader whole;
    auto all = whole.feed(input);
    // The first byte says how big the pieces are.
    size_t piece = input.empty() ? 1 : 1 + static_cast<unsigned char>(input[0]) % 17;
    SourceKitLSP::FrameReader cut;
    std::vector<JSONValue> pieces;
    for (size_t at = 0; at < input.size(); at += piece)
        for (auto& m : cut.feed(input.substr(at, piece))) pieces.push_back(std::move(m));
    // A header without a usable length drops what is buffered: all of the rest when fed whole, only
    // what had come so far when cut. Up to there both readings agree.
    FUZZ_CHECK(pieces.size() >= all.size());
    for (size_t i = 0; i < all.size(); ++i) FUZZ_CHECK(all[i].is_object() && all[i] == pieces[i]);
    return 0;
}
