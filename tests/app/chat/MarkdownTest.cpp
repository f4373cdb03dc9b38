/*
 * Checks the markdown code without a scene: the conversion of inline syntax to HTML, and the block
 * model that feeds the views. InlineMarkdown::html() gives no result for bytes that are not UTF-8,
 * where render() falls back to the escaped source. The model splits a text into rows by kind and
 * offers their HTML, their list items and whether they can be drawn as styled text. The parse
 * cache and the current UrlOpener are shared by the whole process, so the cache test clears the
 * one first and the link test puts the other back when done.
 */
#include "chat/InlineMarkdown.h"
#include "RecordingOpener.h"
#include "chat/MarkdownBlocksModel.h"

#include <QFont>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace pevra;

TEST(InlineMarkdown, RendersTheInlineSyntaxAsEscapedHTML) {
    struct Case {
        const char* in;
        const char* out;
    };
    // The rules behind the cases: a code span takes its content literally, a mark without its
    // partner stays as text, and an underscore inside a word is no emphasis. A link with a refused
    // scheme keeps just its text, and an image shrinks to its alternative text. Raw HTML is
    // escaped, so it shows up as characters instead of becoming a tag.
    const Case cases[] = {
        {"plain  two spaces", "plain  two spaces"},
        {"line\nbreak", "line<br/>break"},
        {"*em* and **strong** and ***both***", "<i>em</i> and <b>strong</b> and <i><b>both</b></i>"},
        {"_em_ snake_case_name", "<i>em</i> snake_case_name"},
        {"`a <b> *c*`", "<code>a &lt;b&gt; *c*</code>"},
        {"`` a`b ``", "<code>a`b</code>"},
        {"unclosed `tick", "unclosed `tick"},
        {"[site](https://example.com/a?b=1&c=2)", "<a href=\"https://example.com/a?b=1&amp;c=2\">site</a>"},
        {"[**bold** link](http://x.org \"title\")", "<a href=\"http://x.org\"><b>bold</b> link</a>"},
        {"[mail](mailto:a@b.c)", "<a href=\"mailto:a@b.c\">mail</a>"},
        {"[file](file:///etc/passwd) [js](javascript:alert(1))", "file js"},
        {"![logo](http://127.0.0.1:9/x.png)", "logo"},
        {"<img src=http://127.0.0.1:9/x.png>", "&lt;img src=http://127.0.0.1:9/x.png&gt;"},
        {"<https://a.b/c>", "<a href=\"https://a.b/c\">https://a.b/c</a>"},
        {"\\*not em\\* a < b & c", "*not em* a &lt; b &amp; c"},
        {"**unbalanced", "**unbalanced"},
        {"a * b * c", "a * b * c"},
        // Inside a link's text an autolink is only its address: one anchor, never one in another.
        {"[<http://a>](http://b)", "<a href=\"http://b\">http://a</a>"},
        {"[see <mailto:x@y.z> *now*](https://b)", "<a href=\"https://b\">see mailto:x@y.z <i>now</i></a>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        auto html = InlineMarkdown::html(c.in);
        // The result must be tested before it is dereferenced, since it is empty for input that is
        // not UTF-8.
        ASSERT_TRUE(html);
        EXPECT_EQ(*html, c.out);
    }
    // Not UTF-8 however well the bytes are shaped: overlong forms, surrogates, past U+10FFFF.
    for (const char* bad : {"bad \xC3 utf8", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                            "\xF5\x80\x80\x80"})
        EXPECT_FALSE(InlineMarkdown::html(bad)) << bad;
    EXPECT_TRUE(InlineMarkdown::html("\xF4\x8F\xBF\xBF \xED\x9F\xBF"));  // U+10FFFF and U+D7FF are fine
    // C3 opens a two-byte sequence but a space follows, so html() would give nothing. The stray
    // byte passes through unchanged while the angle brackets are still escaped.
    EXPECT_EQ(InlineMarkdown::render("bad \xC3 <utf8>"), "bad \xC3 &lt;utf8&gt;");  // plain, still escaped
}

TEST(InlineMarkdown, BareAddressesAreLinkedWithoutTheirFullStop) {
    EXPECT_EQ(InlineMarkdown::render("See https://example.com/x."),
              "See <a href=\"https://example.com/x\">https://example.com/x</a>.");
    EXPECT_EQ(InlineMarkdown::render("`https://example.com`"), "<code>https://example.com</code>");
}

TEST(InlineMarkdown, AHugeReplyStaysLinear) {
    std::string big;
    // Each of the 20000 pieces leaves one underscore that never finds its partner. A parser that
    // searched the rest of the text for each of them would take quadratic time on these 240000
    // bytes.
    for (int i = 0; i < 20000; ++i) big += "word *a* _b ";
    auto html = InlineMarkdown::html(big);
    ASSERT_TRUE(html);
    // The output must grow: each *a* of 3 bytes becomes an <i> element of 8.
    EXPECT_GT(html->size(), big.size());
}

TEST(MarkdownBlocksModel, OnlyBoldItalicEscapesAndSingleSpacesDrawAsStyledText) {
    struct Case {
        const char* html;
        bool styled;
    };
    const Case cases[] = {
        {"I changed <b>item 1</b>:", true},
        {"<i>em</i> and <i><b>both</b></i> a &lt; b &amp;&amp; c &gt; &quot;d&quot;", true},
        {"", true},
        {"two  spaces", false},  // folded by styled text, kept by the rich form's pre-wrap
        {"<b>a </b> b", false},  // the same across a tag
        {" leading", false},
        {"trailing ", false},
        {"line<br/>break", false},
        {"line\nbreak", false},
        {"tab\there", false},
        {"no\u00a0break", false},
        {"<code>x</code>", false},
        {"<a href=\"https://example.com\">site</a>", false},
        {"&nbsp;", false},
        {"a & b", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MarkdownBlocksModel::drawsAsStyled(QString::fromUtf8(c.html)), c.styled) << c.html;
    // Links too where asked: styled text keeps an address as written, so one with an escape
    // (which rich text would unescape) stays rich.
    const Case withLinks[] = {
        {"see <a href=\"https://example.com/7\">https://example.com/7</a>", true},
        {"<a href=\"mailto:a@b.c\">a@b.c</a>, <a href=\"https://x.y\">x.y</a>.", true},
        {"<a href=\"https://a.b/?c=1&amp;d=2\">q</a>", false},
        {"<a href=\"https://a.b\" title=\"t\">q</a>", false},
        {"<a href=\"https://a.b\"", false},
        {"<a href=\"https://a b\">q</a>", false},
        {"<a>q</a>", false},
        {"<a href=\"https://a.b\">q </a> r", false},
        {"a<br>b", false},
    };
    for (const auto& c : withLinks) {
        EXPECT_EQ(MarkdownBlocksModel::drawsAsStyled(QString::fromUtf8(c.html), true), c.styled) << c.html;
        if (c.styled) {
            // The same HTML without the flag is refused, which shows that the links alone decide
            // these cases.
            EXPECT_FALSE(MarkdownBlocksModel::drawsAsStyled(QString::fromUtf8(c.html))) << c.html;
        }
    }

    MarkdownBlocksModel model;
    // Gives three rows: the paragraph, the list with both items in one row, and the code block.
    // Whether styled text will do is told for each item, so one code span does not make its
    // neighbour rich.
    model.setText("Some **bold**:\n\n- one *two*\n- `code`\n\n```\nx  y\n```");
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_TRUE(model.data(model.index(0), MarkdownBlocksModel::StyledRole).toBool());
    const auto items = model.data(model.index(1), MarkdownBlocksModel::ItemsRole).toList();
    ASSERT_EQ(items.size(), 2);
    EXPECT_TRUE(items[0].toMap()["styled"].toBool());
    EXPECT_FALSE(items[1].toMap()["styled"].toBool());
    EXPECT_FALSE(model.data(model.index(2), MarkdownBlocksModel::StyledRole).toBool());
}

TEST(MarkdownCache, KeysByStyleAndEmptiesWholePastFourHundred) {
    MarkdownBlocksModel::clearCache();
    // The same text parsed with the other flag is a separate entry, so the cache holds two after
    // these lines.
    auto a = MarkdownBlocksModel::parsed("# Title\n\ntext", true);
    auto b = MarkdownBlocksModel::parsed("# Title\n\ntext", false);
    EXPECT_EQ(MarkdownBlocksModel::cacheSize(), 2u);
    EXPECT_EQ(MarkdownBlocksModel::parsed("# Title\n\ntext", true), a);  // taken from the cache
    // Starts from two entries, so t0 to t398 bring it to 401. Going by the cache's size rather
    // than a fixed count keeps the loop right if the entries above change.
    for (int i = 0; MarkdownBlocksModel::cacheSize() < 401; ++i) MarkdownBlocksModel::parsed("t" + std::to_string(i), true);
    EXPECT_EQ(MarkdownBlocksModel::parsed("t0", true).get() != nullptr, true);  // cached: no clear
    EXPECT_EQ(MarkdownBlocksModel::cacheSize(), 401u);
    // The limit is looked at when a new text comes in: with 401 entries, past 400, the cache is
    // emptied whole and then takes this one, leaving 1. Looking up t0 above was a hit and cleared
    // nothing.
    MarkdownBlocksModel::parsed("one more", true);
    EXPECT_EQ(MarkdownBlocksModel::cacheSize(), 1u);
    EXPECT_TRUE(MarkdownBlocksModel::parsed("", true)->empty());
}

TEST(MarkdownTable, ColumnsKeepOneWordWholeAndWrapSentencesAtThreeHundred) {
    QFont font;
    font.setPixelSize(13);
    const std::string word(80, 'W');
    const std::string sentence = "many short words " + std::string(200, ' ') + "and more words to make it long enough to wrap";
    auto widths = MarkdownBlocksModel::columnWidths({"A", "B", "C"}, {{word, sentence}, {"x", "y", "z", "extra"}}, font, font);
    // The header sets the number of columns, so the fourth cell of the second row adds none.
    ASSERT_EQ(widths.size(), 3u);
    // The limit of 320 holds for text that can break at spaces; a single word has no such place,
    // so its column grows past it.
    EXPECT_GT(widths[0], 320);  // the word never wraps
    EXPECT_EQ(widths[1], 320);  // 300 + padding
    EXPECT_LT(widths[2], 60);
}

TEST(MarkdownLinks, OnlyWebAndMailAddressesOpen) {
    auto recorder = std::make_shared<apptest::RecordingOpener>();
    UrlOpener::setCurrent(recorder);
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "pevra://x", "ftp://a"})
        EXPECT_FALSE(MarkdownBlocksModel::openLink(url)) << url;
    EXPECT_TRUE(MarkdownBlocksModel::openLink("https://example.com"));
    EXPECT_TRUE(MarkdownBlocksModel::openLink("mailto:a@b.c"));
    UrlOpener::setCurrent(nullptr);
    // Two of six addresses arrived, so the refused ones were stopped before the opener and not
    // merely reported as failed.
    EXPECT_EQ(recorder->opened.size(), 2u);
}

TEST(MarkdownBlocks, ARowWhoseKindStaysChangesInPlace) {
    // A list row reused for another reply, or a streaming reply: the block views are kept.
    MarkdownBlocksModel m;
    m.setText("I changed **one**:\n\n- a\n- b");
    ASSERT_EQ(m.rowCount(), 2);
    // The spies are made after the first setText(), so they count just the changes that follow it.
    QSignalSpy inserted(&m, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&m, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
    m.setText("I changed **two**:\n\n- c");
    EXPECT_EQ(inserted.count(), 0);
    EXPECT_EQ(removed.count(), 0);
    // One signal for each of the two rows, although the list also lost an item: the items are data
    // of their row, not rows themselves.
    EXPECT_EQ(changed.count(), 2);
    EXPECT_TRUE(m.data(m.index(0), MarkdownBlocksModel::HtmlRole).toString().contains("two"));
    EXPECT_EQ(m.data(m.index(1), MarkdownBlocksModel::ItemsRole).toList().size(), 1);

    // Another shape: the rows from the first other kind on are made again.
    m.setText("# Title\n\n- c");
    // The signals count ranges, not rows: the first row already differs in kind, so both rows go
    // in one removal and both new ones come in one insertion.
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(m.data(m.index(0), MarkdownBlocksModel::KindRole).toString(), "heading");
}
