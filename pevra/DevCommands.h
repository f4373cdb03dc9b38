#pragma once
#include "agents/AgentChat.h"
#include "source/SourceKitLSP.h"
#include "support/Json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

/// Commands that exercise one engine component outside any session and print timings and raw
/// results: the language-server client, completion, the compiler, and the agent runner.
namespace pevra::cli {

/// How long `chat` waits for the end of its turn.
inline constexpr double chatTurnLimit = 600;

int lspCheckCommand(const std::vector<std::string>& args);
int completeCommand(const std::vector<std::string>& args);
int benchCommand(const std::vector<std::string>& args);
int chatCommand(const std::vector<std::string>& args);

/// Items in double quotes, escaped, separated by ", ", between square brackets.
std::string listNotation(const std::vector<std::string>& items);
std::string describe(const SourceKitLSP::Diagnostic& d);
std::string describe(const SourceKitLSP::Completion& c);
/// The UTF-16 offset of a 1-based line and UTF-16 column; 0 when the text ends before the line.
int64_t completionOffset(const std::string& text, int64_t line, int64_t column);
/// The nearest folder above `file` with a compilation database (".pevra/lsp/compile_commands.json",
/// or in the folder's state folder when it cannot be written); never "/" itself.
std::optional<std::string> compileCommandsRoot(const std::string& file);
/// The compiler arguments of one bench variant ("explicit", "implicit", "implicit-nog", ...).
std::vector<std::string> benchArguments(const std::vector<std::string>& base, const std::string& variant);
/// The chat printer's line for an event; nothing for streamed deltas.
std::optional<std::string> chatLine(const AgentChat::Event& event);

}  // namespace pevra::cli
