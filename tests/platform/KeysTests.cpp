/*
 * Checks text keys and hashes, the splitting of command lines, path resolution and the parallel
 * loop. The tests share no state and can run in any order. Keys and hashes are compared with
 * literal values, so a change to either algorithm shows at once. Splitting is tried on short cases
 * for its rules and then on long words, where the deciding byte falls at many different offsets.
 */
#include "platform/Paths.h"
#include "support/Parallel.h"
#include "platform/Shell.h"
#include "TestKit.h"

#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <unistd.h>

using namespace pevra;

TEST(Keys, StableKeyAndHashVectors) {
    // The key is the djb2 value modulo 36^4, written in base 36. For "abc" that is 193485963,
    // which leaves 330123, or 7, 2, 26 and 3 as digits: "72q3". The empty text keeps the start
    // value 5381, which is "45h".
    EXPECT_EQ(Shell::stableKey("abc"), "72q3");
    EXPECT_EQ(Shell::stableKey(""), "45h");
    EXPECT_EQ(Shell::stableHash64("abc"), "e71fa2190541574b");
    // With no byte to mix in, the result is the 64-bit FNV-1a start value itself.
    EXPECT_EQ(Shell::stableHash64(""), "cbf29ce484222325");
    for (const char* s : {"/Users/me/Projects/My App", "x", "ünïcødé"}) {
        auto key = Shell::stableKey(s);
        EXPECT_GE(key.size(), 1u);
        // A remainder below 36^4 never needs more than four base-36 digits.
        EXPECT_LE(key.size(), 4u);
        EXPECT_EQ(key, Shell::stableKey(s));
    }
}

TEST(Keys, StableKeyOfZeroIsZero) {
    // Find a text whose djb2 value is a multiple of 36^4: its key must print "0", not "".
    std::string found;
    // About one text in 1.7 million fits, so the limit of 20 million leaves ample room while still
    // ending the loop.
    for (int i = 0; i < 20000000 && found.empty(); ++i) {
        std::string s = std::to_string(i);
        uint64_t h = 5381;
        for (unsigned char b : s) h = h * 33 + b;
        if (h % 1679616ULL == 0) found = s;
    }
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(Shell::stableKey(found), "0");
}

TEST(Keys, Tokenize) {
    struct Case {
        std::string text;
        std::vector<std::string> words;
    };
    // Only blanks and tabs part words; a line break stays inside one. A backslash keeps the next
    // character and vanishes, also within double quotes, but is plain text within single quotes.
    // An unclosed quote runs to the end, and empty quotes still make a word.
    const Case cases[] = {
        {"", {}},
        {"  \t ", {}},
        {"\"\"", {""}},
        {"a  \t b", {"a", "b"}},
        {"say \"hello world\" now", {"say", "hello world", "now"}},
        {"a\\ b c", {"a b", "c"}},
        {"abc\\", {"abc"}},
        {"a\nb c", {"a\nb", "c"}},
        {"x \"open quote and more", {"x", "open quote and more"}},
        {"\"it's\" 'say \"hi\"'", {"it's", "say \"hi\""}},
        {"'a\\b'", {"a\\b"}},
        {"\"a\\b\"", {"ab"}},
        {"-DFOO='x y' -I/p", {"-DFOO=x y", "-I/p"}},
        {"'' x", {"", "x"}},
        {"plain words\tonly", {"plain", "words", "only"}},
        {"a\\\"b' c'd", {"a\"b cd"}},
        {"caf\u00e9 \\\u00e9x", {"caf\u00e9", "\u00e9x"}},
        {"ab\"c \u00e9\" d", {"abc \u00e9", "d"}},
        {"a\r\nb c", {"a\r\nb", "c"}},
    };
    for (const auto& c : cases) EXPECT_EQ(Shell::tokenize(c.text), c.words) << c.text;
}

// Long plain runs are read many bytes at a time: the byte that ends one counts wherever it falls.
TEST(Keys, TokenizeLongWords) {
    const std::string tail(20, 'b');
    for (size_t k = 0; k < 40; ++k) {
        const std::string head(k, 'a');
        // With k = 0 the text starts with the separator, which must not produce an empty first
        // word.
        const std::vector<std::string> apart = k ? std::vector<std::string>{head, tail} : std::vector<std::string>{tail};
        EXPECT_EQ(Shell::tokenize(head + " " + tail), apart) << k;
        EXPECT_EQ(Shell::tokenize(head + "\t" + tail), apart) << k;
        // Each of these characters disappears: the backslash takes the next b as it is, and the
        // quote stays open to the end. Head and tail therefore form one word.
        for (const char* joins : {"\\", "'", "\""})
            EXPECT_EQ(Shell::tokenize(head + joins + tail), std::vector<std::string>{head + tail}) << k << joins;
        EXPECT_EQ(Shell::tokenize(head + "\u00e9" + tail), std::vector<std::string>{head + "\u00e9" + tail}) << k;
        // A blank with a combining mark is one character, and no blank.
        EXPECT_EQ(Shell::tokenize(head + " \u0301" + tail), std::vector<std::string>{head + " \u0301" + tail}) << k;
    }
}

TEST(Keys, CanonicalPaths) {
    testkit::TempDir dir;
    std::string real = Paths::canonical(dir.path());  // /tmp may itself be a link
    dir.write("real/file.txt", "x");
    ASSERT_EQ(::symlink((real + "/real").c_str(), (real + "/link").c_str()), 0);

    EXPECT_EQ(Paths::canonical("/"), "/");
    EXPECT_EQ(Paths::canonical(real + "/link/file.txt"), real + "/real/file.txt");
    // The link in the existing part is resolved, and the missing rest is appended unchanged.
    EXPECT_EQ(Paths::canonical(real + "/link/missing/new.swift"), real + "/real/missing/new.swift");
    // The folder x does not exist; the ".." after it still cancels it.
    EXPECT_EQ(Paths::canonical(real + "/real/./x/../file.txt"), real + "/real/file.txt");
    EXPECT_EQ(Paths::canonical(real + "//real///file.txt"), real + "/real/file.txt");
}

TEST(Keys, ParallelForEachRunsEveryIndexOnce) {
    // Arguments are the number of items and of cores. The results fit two cores left free, no more
    // workers than items, and at least one: 16 cores give 14, and 2 cores give 1.
    EXPECT_EQ(Parallel::workerCount(3, 8), 3);
    EXPECT_EQ(Parallel::workerCount(3, 2), 1);
    EXPECT_EQ(Parallel::workerCount(100, 1), 1);
    EXPECT_EQ(Parallel::workerCount(100, 16), 14);

    std::mutex m;
    // A multiset keeps duplicates, so an index that ran twice would show up in the counts. The
    // lock is needed because the body may run on several threads at once.
    std::multiset<int> seen;
    Parallel::forEach(1000, [&](int i) {
        std::lock_guard lock(m);
        seen.insert(i);
    });
    ASSERT_EQ(seen.size(), 1000u);
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(seen.count(i), 1u);
    std::atomic<int> calls{0};
    Parallel::forEach(0, [&](int) { ++calls; });
    Parallel::forEach(-3, [&](int) { ++calls; });
    EXPECT_EQ(calls.load(), 0);
}
