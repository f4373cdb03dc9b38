// Times decoding a generated transcript of N messages (code, tables, 20,000-character tool
// results) into the chat's messages, and encoding it again, against a bare nlohmann parse and dump
// of the same bytes, in the same run; prints the ratios.
#include "BenchKit.h"
#include "ChatMessage.h"
#include "support/Json.h"

#include <cstdio>
#include <cstdlib>

using namespace pevra;

namespace {

std::vector<ChatMessage> conversation(int n) {
    const std::string code = "Here is the change:\n\n```swift\nstruct LoginView: View {\n    var body: some View { Text(\"Hi\") }\n}\n```\n";
    const std::string table = "| Name | Value |\n|---|---:|\n| width | 320 |\n| height | 640 |\n";
    std::string result;
    while (result.size() < 20000) result += "line of tool output with a path /Users/someone/App/View.swift:12\n";
    std::vector<ChatMessage> out;
    for (int i = 0; i < n; ++i) {
        switch (i % 4) {
        case 0: out.push_back(ChatMessage::make(ChatMessage::Kind::user, "Please make the button blue " + std::to_string(i))); break;
        case 1: out.push_back(ChatMessage::make(ChatMessage::Kind::assistant, code + table)); break;
        case 2: {
            auto m = ChatMessage::make(ChatMessage::Kind::tool, "");
            m.toolName = "Read";
            m.toolInput = R"({"file_path":"/Users/someone/App/View.swift"})";
            m.toolResult = result;
            m.toolID = "toolu_" + std::to_string(i);
            out.push_back(std::move(m));
            break;
        }
        default: out.push_back(ChatMessage::make(ChatMessage::Kind::info, "Reloaded LoginView.swift (hot)"));
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 10000;
    const std::string bytes = TranscriptCodec::encode(conversation(n));
    size_t sink = 0;
    const double decode = bench::bestCpuMs(5, [&] { sink += TranscriptCodec::decode(bytes)->size(); });
    const double parse = bench::bestCpuMs(5, [&] { sink += JSONValue::parse(bytes).size(); });
    auto messages = *TranscriptCodec::decode(bytes);
    auto tree = JSONValue::parse(bytes);
    const double encode = bench::bestCpuMs(5, [&] { sink += TranscriptCodec::encode(messages).size(); });
    const double dump = bench::bestCpuMs(5, [&] { sink += tree.dump().size(); });
    std::printf("chat transcript, %d messages (%.1f MB): decode %.1f ms, bare parse %.1f ms, ratio %.2f (goal <= 2); "
                "encode %.1f ms, bare dump %.1f ms, ratio %.2f%s\n",
                n, double(bytes.size()) / 1e6, decode, parse, decode / parse, encode, dump, encode / dump, sink ? "" : " ");
    return 0;
}
