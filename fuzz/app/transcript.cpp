// The chat transcript: what reads writes back to a text that reads as the same conversation (a
// long tool result cut to its kept length), and that text is the one written again.
#include "FuzzTarget.h"

#include "chat/ChatMessage.h"

using namespace pevra;

PEVRA_FUZZ_TARGET(transcript) {
    auto messages = TranscriptCodec::decode(fuzz::text(data, size));
    if (!messages) return 0;
    const std::string written = TranscriptCodec::encode(*messages);
    auto again = TranscriptCodec::decode(written);
    FUZZ_CHECK(again);
    FUZZ_CHECK(again->size() == messages->size());
    for (size_t i = 0; i < messages->size(); ++i) {
        ChatMessage kept = (*messages)[i];
        kept.toolResult = TranscriptCodec::prefixGraphemes(kept.toolResult, TranscriptCodec::toolResultLimit);
        if (kept.imageCount < 1) kept.imageCount = 0;  // a count of none is not written
        FUZZ_CHECK((*again)[i] == kept);
    }
    FUZZ_CHECK(TranscriptCodec::encode(*again) == written);
    return 0;
}
