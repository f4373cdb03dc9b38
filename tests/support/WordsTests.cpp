// A command's words in one shared buffer: what the build-log records hold instead of a string a word.
#include <gtest/gtest.h>

#include <thread>

#include "support/Words.h"

using pevra::Words;

TEST(Words, SplitsACommandLineAsAShellDoes) {
    struct Case {
        std::string line;
        std::vector<std::string> words;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {"   \t ", {}},
        {"swiftc -c a.swift", {"swiftc", "-c", "a.swift"}},
        {"cd /My\\ App", {"cd", "/My App"}},
        {"echo '' \"\" x", {"echo", "", "", "x"}},
        {"a'b c'\"d e\"f", {"ab cd ef"}},
        {"\"a \\\" b\" 'c \\ d'", {"a \" b", "c \\ d"}},
        {"trailing\\", {"trailing"}},
        {"caf\u00e9 '\u00e9 \u00e9'", {"caf\u00e9", "\u00e9 \u00e9"}},
        // A quote that a combining mark joins is a character of its own, not a quote.
        {"a'\u0301b c", {"a'\u0301b", "c"}},
    };
    for (const auto& c : cases) {
        auto words = Words::split(c.line);
        EXPECT_EQ(words, c.words) << c.line;
        EXPECT_EQ(words.strings(), c.words) << c.line;
        EXPECT_EQ(words.size(), c.words.size()) << c.line;
    }
}

TEST(Words, ABuilderReusedForManyCommandsGivesEachItsOwnWords) {
    Words::Builder builder;
    std::vector<Words> made;
    for (int i = 0; i < 50; ++i) made.push_back(builder.split("/usr/bin/tool -o out" + std::to_string(i) + " 'with space'"));
    builder.clear();
    builder.addCommandLine("overwritten and longer than any of the ones before it");
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(made[i], (std::vector<std::string>{"/usr/bin/tool", "-o", "out" + std::to_string(i), "with space"}));
    // The words from the second on, as a record keeps them without its program.
    auto args = builder.words(2);
    EXPECT_EQ(args, (std::vector<std::string>{"longer", "than", "any", "of", "the", "ones", "before", "it"}));
    EXPECT_TRUE(builder.words(100).empty());
}

// Words gathered from several pieces keep what came before as the buffer grows, and a line that turns
// out not to be ASCII is taken back and read again without losing the words before it.
TEST(Words, ABuilderKeepsEarlierWordsAcrossGrowthAndNonAsciiLines) {
    Words::Builder builder;
    builder.add("first");
    builder.add("");
    const std::string longWord(5000, 'y');
    builder.addCommandLine("-o " + longWord + " 'a b'");
    builder.addCommandLine("plain caf\u00e9 \"\u00e9 x\"");
    builder.append("pie");
    builder.append('c');
    builder.append("e");
    EXPECT_EQ(builder.words(), (std::vector<std::string>{"first", "", "-o", longWord, "a b", "plain", "caf\u00e9",
                                                          "\u00e9 x", "piece"}));
}

TEST(Words, CopiesShareTheWordsAndOutliveTheOriginal) {
    auto original = std::make_unique<Words>(Words{"-sdk", "/SDKs/iPhoneSimulator.sdk", "-Onone"});
    Words copy = *original;
    Words moved = Words(*original);
    original.reset();
    EXPECT_EQ(copy, moved);
    EXPECT_EQ(copy.front(), "-sdk");
    EXPECT_EQ(copy.back(), "-Onone");
    EXPECT_EQ(copy[1], "/SDKs/iPhoneSimulator.sdk");
    EXPECT_NE(copy, (Words{"-sdk"}));
    EXPECT_NE(copy, (std::vector<std::string>{"-sdk", "/SDKs/iPhoneSimulator.sdk", "-O"}));
    auto it = std::find(copy.begin(), copy.end(), "-sdk");
    ASSERT_NE(it, copy.end());
    EXPECT_EQ(*(it + 1), "/SDKs/iPhoneSimulator.sdk");
    EXPECT_EQ(copy.end() - copy.begin(), 3);
    Words empty;
    EXPECT_TRUE(empty.empty());
    EXPECT_TRUE(empty.strings().empty());
    EXPECT_EQ(empty, Words(std::vector<std::string>{}));
}

TEST(Words, StringsAreMadeOnceForEveryThreadThatAsks) {
    Words words = Words::split("a b c d e f g h");
    std::vector<const std::vector<std::string>*> seen(8);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < seen.size(); ++t)
        threads.emplace_back([&, t] {
            Words mine = words;
            seen[t] = &mine.strings();
        });
    for (auto& t : threads) t.join();
    for (auto* s : seen) EXPECT_EQ(s, &words.strings());
    const std::vector<std::string>& asVector = words;
    EXPECT_EQ(asVector, (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g", "h"}));
}

TEST(Words, WordsFromSharedBuffersOutliveTheBuilderAndEachOther) {
    std::vector<Words> made;
    {
        Words::Builder builder(Words::Builder::Storage::shared);
        // Enough commands to fill several buffers, past the megabytes where larger ones are taken, and a
        // few too long to share one.
        for (int i = 0; i < 4000; ++i) {
            std::string line = "/usr/bin/tool -o out" + std::to_string(i) + " 'with space' " + std::string(1000, char('a' + i % 26));
            if (i % 500 == 1) line += " " + std::string(40000, 'x');
            made.push_back(builder.split(line));
        }
    }
    // Dropped out of order: every other one, then a copy taken on another thread of the rest.
    for (size_t i = 0; i < made.size(); i += 2) made[i] = Words();
    std::vector<Words> kept;
    std::thread([&] { kept.assign(made.begin(), made.end()); }).join();
    made.clear();
    for (size_t i = 1; i < kept.size(); i += 2) {
        ASSERT_GE(kept[i].size(), 4u);
        EXPECT_EQ(kept[i][2], "out" + std::to_string(i));
        EXPECT_EQ(kept[i][3], "with space");
        EXPECT_EQ(kept[i][4], std::string(1000, char('a' + i % 26)));
        EXPECT_EQ(kept[i].strings()[0], "/usr/bin/tool");
        if (i % 500 == 1) {
            EXPECT_EQ(kept[i].back(), std::string(40000, 'x'));
        }
    }
    EXPECT_TRUE(kept[0].empty());
}

// The large buffers of records let go of are taken again by the next records made: the words of each
// round are their own, and words still held from an earlier round are not written over.
TEST(Words, SharedBuffersLetGoOfAreReusedWithoutTouchingHeldWords) {
    Words held;
    for (int round = 0; round < 3; ++round) {
        std::vector<Words> made;
        {
            Words::Builder builder(Words::Builder::Storage::shared);
            // Past the megabytes where large buffers are taken, several of them.
            for (int i = 0; i < 12000; ++i)
                made.push_back(builder.split("r" + std::to_string(round) + " " + std::to_string(i) + " " +
                                             std::string(1000, char('a' + (i + round) % 26))));
        }
        for (size_t i = 0; i < made.size(); i += 997) {
            ASSERT_EQ(made[i].size(), 3u);
            EXPECT_EQ(made[i][0], "r" + std::to_string(round));
            EXPECT_EQ(made[i][1], std::to_string(i));
            EXPECT_EQ(made[i][2], std::string(1000, char('a' + (i + round) % 26)));
        }
        // One word of the first round's last buffer is kept through the later rounds.
        if (round == 0) held = made.back();
        ASSERT_EQ(held.size(), 3u);
        EXPECT_EQ(held[0], "r0");
        EXPECT_EQ(held[1], "11999");
        EXPECT_EQ(held[2], std::string(1000, char('a' + 11999 % 26)));
    }
}

// Words are made in place in the shared buffer, the line read a block of bytes at a time: escapes and
// quotes at every place around the blocks' edges still give the words a shell would.
TEST(Words, EscapesAndQuotesAcrossBlockEdgesInSharedBuffers) {
    Words::Builder builder(Words::Builder::Storage::shared);
    std::vector<std::pair<Words, std::vector<std::string>>> made;
    for (size_t lead = 0; lead < 140; ++lead) {
        const std::string a(lead, 'a');
        const std::string line = "  " + a + "\\ b c\\\\d\t'e f' \"g\\\"h\" x\\";
        made.emplace_back(builder.split(line), std::vector<std::string>{a + " b", "c\\d", "e f", "g\"h", "x"});
    }
    for (const auto& [words, expected] : made) EXPECT_EQ(words, expected) << expected.front().size();
}

namespace {

// The shell's rules over ASCII text, a character at a time: what the block-wise split must agree with.
std::vector<std::string> splitByCharacters(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    bool open = false, inSingle = false, inDouble = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (inSingle) {
            if (c == '\'') inSingle = false;
            else word += c;
        } else if (c == '\\') {
            if (i + 1 < line.size()) word += line[++i], open = true;
        } else if (inDouble) {
            if (c == '"') inDouble = false;
            else word += c;
        } else if (c == '\'' || c == '"') {
            (c == '\'' ? inSingle : inDouble) = true;
            open = true;
        } else if (c == ' ' || c == '\t') {
            if (open) words.push_back(word);
            word.clear();
            open = false;
        } else {
            word += c;
            open = true;
        }
    }
    if (open) words.push_back(word);
    return words;
}

}  // namespace

// Plain words are found a block of bytes at a time and the others by the rules: plain words that end
// at, cross or fill whole blocks, before and after words with escapes and quotes, at every offset.
TEST(Words, PlainWordsAroundBlocksAndEscapedWords) {
    const std::vector<std::string> plain = {"p", std::string(31, 'q'), std::string(63, 'r'), std::string(64, 's'),
                                            std::string(65, 't'), std::string(130, 'u')};
    // Words whose plain bytes run over a block edge or two before their first escape or quote.
    const std::vector<std::string> others = {"a\\ b", "'c d'", "\"e\\\"f\"", "g\\", "\"\"", "h'i'\tj",
                                             "k\\ l m n o\\ p", std::string(70, 'w') + "\\ x",
                                             "y" + std::string(130, 'z') + "'q r'"};
    Words::Builder shared(Words::Builder::Storage::shared), own;
    for (size_t lead = 0; lead < 70; ++lead)
        for (const auto& before : plain)
            for (const auto& other : others)
                for (const auto& after : plain) {
                    const std::string line = std::string(lead, ' ') + before + " " + other + " " + after + " " + before;
                    const auto expected = splitByCharacters(line);
                    ASSERT_EQ(shared.split(line), expected) << line;
                    ASSERT_EQ(own.split(line + "\t" + after), splitByCharacters(line + "\t" + after)) << line;
                }
    // Lines of whole blocks, which end inside a plain word.
    for (size_t size : {64, 128, 192}) {
        const std::string line = std::string(size - 5, 'v') + " wxyz";
        EXPECT_EQ(Words::split(line), (std::vector<std::string>{std::string(size - 5, 'v'), "wxyz"}));
        EXPECT_EQ(Words::split(std::string(size, 'k')), (std::vector<std::string>{std::string(size, 'k')}));
    }
}

// Picked words share the bytes of the Words they come from, which they keep alive; from a builder of
// either storage, and with the source made by either.
TEST(Words, PickedWordsShareTheirSourceAndOutliveIt) {
    using Storage = Words::Builder::Storage;
    for (Storage storage : {Storage::own, Storage::shared}) {
        std::vector<Words> picked;
        {
            Words::Builder source(storage), builder(storage);
            for (int i = 0; i < 3000; ++i) {
                Words words = source.split("tool -a x" + std::to_string(i) + " -b 'y z' w");
                picked.push_back(builder.picked(words, {{0, 1}, {3, 5}}));
                if (i == 0) {
                    EXPECT_EQ(&picked.back()[0][0], &words[0][0]);
                    EXPECT_TRUE(builder.picked(words, {{2, 2}}).empty());
                    EXPECT_EQ(builder.picked(words, {{0, 6}}), words);
                }
            }
        }
        for (size_t i = 0; i < picked.size(); i += 997)
            EXPECT_EQ(picked[i], (std::vector<std::string>{"tool", "-b", "y z"})) << i;
        // A copy of a picked Words keeps the source's bytes after every other holder has gone.
        Words last = picked.back();
        picked.clear();
        EXPECT_EQ(last, (std::vector<std::string>{"tool", "-b", "y z"}));
    }
}

// Words in shared buffers are let go of with their buffer: the strings made of them on any thread, and the
// sources of words picked from them, go with it, whichever holder goes last.
TEST(Words, StringsAndPickedSourcesGoWithTheirSharedBuffer) {
    using Storage = Words::Builder::Storage;
    std::vector<Words> made, picked;
    {
        Words::Builder source(Storage::shared), builder(Storage::shared);
        for (int i = 0; i < 2000; ++i) {
            made.push_back(source.split("tool -a x" + std::to_string(i) + " " + std::string(600, 'p') + " 'y z'"));
            picked.push_back(builder.picked(made.back(), {{0, 1}, {3, 5}}));
        }
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (size_t i = size_t(t); i < made.size(); i += 2) {
                EXPECT_EQ(made[i].strings()[2], "x" + std::to_string(i));
                EXPECT_EQ(picked[i].strings().back(), "y z");
            }
        });
    for (auto& t : threads) t.join();
    // The sources go first, then all but a few picked ones: those keep their sources' bytes.
    made.clear();
    std::vector<Words> last = {picked.front(), picked[999], picked.back()};
    picked.clear();
    for (const auto& words : last) EXPECT_EQ(words, (std::vector<std::string>{"tool", std::string(600, 'p'), "y z"}));
}
