// How a picked element is worded for chips, pills and the agent's message, and how a point finds
// its element in the cached list of the screen.
#include "ProjectFakes.h"

#include <gtest/gtest.h>

#include <limits>

using namespace pevra;
using namespace pevra::projecttest;

namespace {

// Nests the fields under "element" and goes through fromReply, so the wording tests also cover how
// a reply is parsed. `top` holds what sits beside the element, such as "views" or "swiftUI".
PickedElement element(const JSONValue& fields, QPointF at = {0, 0}, JSONValue top = JSONValue::object()) {
    top["element"] = fields;
    return PickedElement::fromReply(at, top);
}

QString repeated(const QString& s, int n) {
    QString out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

}  // namespace

// The order is a non-empty label, the identifier, the first UIKit view, the first SwiftUI view,
// the role, and last the truncated point. A label of 40 characters stays whole, while 41 become 38
// and an ellipsis. The accented label has 41 characters in 82 code units, so a cut that counted
// code units would fail here.
TEST(PickedElementWords, TitlesFollowLabelIdentifierViewsAndRole) {
    // "e\u0301" is one user-perceived character of two code units.
    const QString accented = repeated(QString::fromUtf8("e\u0301"), 41);
    struct Case {
        JSONValue element;
        JSONValue top;
        QPointF at;
        QString title;
    } cases[] = {
        {{{"role", "button"}, {"label", "Buy oat milk"}}, {}, {}, QString::fromUtf8("button \u201CBuy oat milk\u201D")},
        {{{"label", "Save"}}, {}, {}, QString::fromUtf8("element \u201CSave\u201D")},
        {{{"role", "text"}, {"label", repeated("a", 40).toStdString()}}, {}, {}, QString::fromUtf8("text \u201C") + repeated("a", 40) + QString::fromUtf8("\u201D")},
        {{{"role", "text"}, {"label", repeated("a", 41).toStdString()}}, {}, {}, QString::fromUtf8("text \u201C") + repeated("a", 38) + QString::fromUtf8("\u2026\u201D")},
        {{{"role", "text"}, {"label", accented.toStdString()}}, {}, {},
         QString::fromUtf8("text \u201C") + repeated(QString::fromUtf8("e\u0301"), 38) + QString::fromUtf8("\u2026\u201D")},
        {{{"role", "button"}, {"label", ""}, {"identifier", "save"}}, {}, {}, "button #save"},
        {{{"identifier", "save"}}, {}, {}, "element #save"},
        {{{"role", "image"}}, {{"views", {"UIImageView"}}, {"swiftUI", {"Row"}}}, {}, "UIImageView"},
        {{{"role", "image"}}, {{"swiftUI", {"Row", "List"}}}, {}, "Row"},
        {{{"role", "image"}}, {}, {}, "image"},
        {JSONValue::object(), {}, {12.9, -3.7}, "element at 12,-3"},
        {{{"role", 7}, {"label", false}}, {}, {1, 2}, "element at 1,2"},
        {JSONValue::object(), {}, {std::numeric_limits<double>::quiet_NaN(), 1e300}, "element at ?,?"},
    };
    // A case that leaves `top` out holds null, which is swapped for an empty object before the
    // element goes in.
    for (const auto& c : cases)
        EXPECT_EQ(element(c.element, c.at, c.top.is_null() ? JSONValue::object() : c.top).title(), c.title) << c.element.dump();
}

TEST(PickedElementWords, PlaceWhereAndPrompt) {
    // Four SwiftUI views go in and the path stops at the third.
    PickedElement e = element({{"role", "button"}}, {5.5, 6.5}, {{"swiftUI", {"A", "B", "C", "D"}}, {"viewController", "HomeController"}});
    EXPECT_EQ(e.place(), QString::fromUtf8("A \u203A B \u203A C \u00B7 HomeController"));
    // The controller is left out once the path already names it.
    e.viewController = "B";
    EXPECT_EQ(e.place(), QString::fromUtf8("A \u203A B \u203A C"));
    e.swiftUI = {};
    EXPECT_EQ(e.place(), "B");
    e.viewController = "";
    EXPECT_EQ(e.place(), "");
    // The first source gives the place, cut down to file name and line; the second is not
    // mentioned.
    e.sources = {"SaveBar in /p/App/SaveBar.swift:8", "Other in /q/O.swift:1"};
    EXPECT_EQ(e.place(), "SaveBar.swift:8");

    EXPECT_EQ(e.where(), "at 5,6 pt");
    // With a frame the size comes first, truncated like the point: 120.9 by 44.2 reads 120×44.
    e.frame = QRectF(10, 20, 120.9, 44.2);
    EXPECT_EQ(e.where(), QString::fromUtf8("120\u00D744 pt at 5,6"));

    // Pins the order of the parts and their separators. The sources are set by hand, since they
    // are not part of the reply parsed here.
    PickedElement full = element({{"role", "button"}, {"label", "Save"}, {"identifier", "save"}, {"value", "on"},
                                  {"frame", {10.5, -20.5, 100, 44}}},
                                 {15, 2}, {{"swiftUI", {"SaveBar", "Form"}}, {"views", {"UIButton"}}, {"viewController", "Home"}});
    full.sources = {"SaveBar in /p/SaveBar.swift:8"};
    EXPECT_EQ(full.prompt(), QString::fromUtf8("button \u201CSave\u201D; id save; value \u201Con\u201D; frame 10,-20 100\u00D744 pt; "
                                               "at 15,2 pt; SwiftUI: SaveBar \u203A Form; UIKit: UIButton; screen: Home; "
                                               "defined in: SaveBar in /p/SaveBar.swift:8"));
    // No id part without a label (the title carries it); no value part when it repeats the label.
    EXPECT_EQ(element({{"identifier", "save"}, {"value", "x"}}, {1, 1}).prompt(),
              QString::fromUtf8("element #save; value \u201Cx\u201D; at 1,1 pt"));
    EXPECT_EQ(element({{"label", "Same"}, {"value", "Same"}}, {1, 1}).prompt(), QString::fromUtf8("element \u201CSame\u201D; at 1,1 pt"));
}

TEST(PickedElementWords, FramesMustBeFourNumbersAndTopLevelListsOnlyStrings) {
    // Too few numbers, too many, a string among them, or plain text leave the frame unset; the
    // element itself is still made.
    for (const JSONValue& bad : {JSONValue{1, 2, 3}, JSONValue{1, 2, 3, 4, 5}, JSONValue{1, 2, "3", 4}, JSONValue("0,0,1,1")})
        EXPECT_FALSE(element({{"frame", bad}}).frame) << bad.dump();
    EXPECT_EQ(element({{"frame", {1, 2, 3, 4}}}).frame, QRectF(1, 2, 3, 4));
    // One entry of the wrong type empties the whole list, so "A" does not survive beside 1.
    auto e = element({}, {}, {{"views", {"A", 1}}, {"swiftUI", "Row"}, {"viewController", 3}});
    EXPECT_TRUE(e.views.isEmpty());
    EXPECT_TRUE(e.swiftUI.isEmpty());
    EXPECT_EQ(e.viewController, "");
    // Equal content still gets a new id per parse, so an id tells two reads of the same element
    // apart.
    EXPECT_NE(element({}).id, element({}).id);
}

TEST(PickedElementWords, WholeNumbersTruncateTowardZero) {
    // 2^63 is one more than a signed 64-bit integer can hold, while -2^63 just fits. Converting a
    // double outside that range is undefined in C++, so such values, infinities and NaN must read
    // "?".
    const double big = 9223372036854775808.0;
    struct Case {
        double v;
        const char* text;
    } cases[] = {{-3.9, "-3"}, {120.99, "120"}, {-0.5, "0"}, {0, "0"}, {std::numeric_limits<double>::infinity(), "?"},
                 {-std::numeric_limits<double>::infinity(), "?"}, {big, "?"}, {-big, "-9223372036854775808"}, {-big * 2, "?"},
                 {std::nan(""), "?"}};
    for (const auto& c : cases) EXPECT_EQ(PickedElement::whole(c.v), c.text) << c.v;
}
