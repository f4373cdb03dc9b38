#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pevra {

/// One attachment of a person's message: a picked screen element or a file.
struct ChatAttached {
    std::string kind;  // "element", "file", "image"
    std::string title;
    std::string subtitle;
    int64_t number = 0;  // element: place in the pick order from 1; file: 0
    std::string path;
    bool operator==(const ChatAttached&) const = default;
};

/// One entry of a task's conversation. Value type; `id` is its identity across saves.
struct ChatMessage {
    enum class Kind { user, assistant, tool, info, error };

    std::string id;  // upper-case hyphenated UUID
    Kind kind = Kind::info;
    std::string text;
    std::string toolName;
    std::string toolInput;
    std::string toolResult;
    bool toolError = false;
    int64_t imageCount = 0;
    std::string toolID;
    bool streaming = false;
    std::optional<std::string> shown;
    std::optional<std::chrono::system_clock::time_point> started;
    std::vector<ChatAttached> attachments;
    std::optional<std::string> retry;

    bool operator==(const ChatMessage&) const = default;

    /// A new message with a fresh random id.
    static ChatMessage make(Kind kind, std::string text);
    static std::string newID();
    static std::string rawValue(Kind kind);
    static std::optional<Kind> kindFromRaw(std::string_view raw);
};

/// The transcript file: one JSON array of messages, keys in a fixed order, some keys omitted.
namespace TranscriptCodec {

/// Longest tool result kept in the file, in user-perceived characters.
inline constexpr int toolResultLimit = 20000;
/// Files larger than this are not read; they are kept aside like unreadable ones.
inline constexpr int64_t fileLimit = 256LL * 1024 * 1024;

std::string encode(const std::vector<ChatMessage>& messages);
std::string encode(const ChatMessage& message);
/// The whole file, or nothing when any message or attachment breaks the reading rules.
std::optional<std::vector<ChatMessage>> decode(std::string_view bytes);
/// The first `limit` extended grapheme clusters of UTF-8 `text`.
std::string prefixGraphemes(const std::string& text, int limit);

}  // namespace TranscriptCodec

}  // namespace pevra
