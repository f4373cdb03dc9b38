#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// Splits the markdown of an agent reply into a flat list of blocks for the chat view, which lays
/// each block out itself. A line-oriented recogniser with a fixed order of tests; block texts keep
/// their inline markup. Pure; never fails.
namespace pevra::MarkdownBlocks {

enum class Alignment { leading, center, trailing };

struct Item {
    std::string text;
    int64_t level = 0;
    std::optional<bool> checked;
    std::optional<int64_t> number;
    bool operator==(const Item&) const = default;
};

struct Block {
    enum class Kind { heading, paragraph, bullets, numbered, code, quote, table, rule };
    Kind kind = Kind::paragraph;
    int64_t level = 0;                          // heading
    std::string text;                           // heading, paragraph, code, quote
    std::vector<Item> items;                    // bullets, numbered
    int64_t start = 0;                          // numbered
    std::string language;                       // code
    std::vector<std::string> header;            // table
    std::vector<Alignment> alignments;          // table, one per header cell
    std::vector<std::vector<std::string>> rows; // table, each as wide as the header
    bool operator==(const Block&) const = default;

    static Block heading(int64_t level, std::string text);
    static Block paragraph(std::string text);
    static Block bullets(std::vector<Item> items);
    static Block numbered(int64_t start, std::vector<Item> items);
    static Block code(std::string language, std::string text);
    static Block quote(std::string text);
    static Block table(std::vector<std::string> header, std::vector<Alignment> alignments,
                       std::vector<std::vector<std::string>> rows);
    static Block rule();
};

std::vector<Block> parse(std::string_view text, bool keepLineBreaks);

// Line recognisers.
struct Heading {
    int64_t level;
    std::string text;
};
std::optional<Heading> heading(std::string_view trimmedLine);
bool isRule(std::string_view trimmedLine);
std::vector<std::string> cells(std::string_view line);
std::optional<std::vector<Alignment>> separator(std::string_view line);
std::optional<Item> listItem(std::string_view line);

/// Trims spaces, tabs and the other Unicode space separators (not line breaks).
std::string_view trimWhitespace(std::string_view s);

}  // namespace pevra::MarkdownBlocks
