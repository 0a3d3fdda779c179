/*
 * Checks the comn string helpers: printf-style format at lengths around 2048 characters, and
 * splitting at the first separator even when an output is the input string. It also covers XML
 * escaping by appending, plain decimal output for doubles, reading a leading number without
 * changing the value on failure, and clamping doubles to int64_t.
 */
#include "StringUtil.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

TEST(Format, ProducesWhatPrintfProducesAtAnyLength) {
    EXPECT_EQ("SipAgent::open. 127.0.0.1:5060\n",
              comn::format("SipAgent::open. %s:%d\n", "127.0.0.1", 5060));
    EXPECT_EQ("", comn::format("%s", ""));
    // Each length counts the two angle brackets, so the filler holds length - 2 characters; the
    // lengths sit on both sides of 2048 and far beyond it.
    for (size_t length : {2047u, 2048u, 2049u, 3000u, 70000u}) {
        const std::string filler(length - 2, 'x');
        const std::string text = comn::format("<%s>", filler.c_str());
        ASSERT_EQ(length, text.size());
        EXPECT_EQ('<', text.front());
        EXPECT_EQ('>', text.back());
    }
    // The argument list is walked twice for a long text: the second walk must see
    // the same arguments.
    const std::string tail = comn::format("%s|%d|%s", std::string(4000, 'a').c_str(), 42, "end");
    EXPECT_EQ("|42|end", tail.substr(4000));
}

// On a miss splitString returns false, puts the whole text in head and empties tail.
TEST(SplitString, CutsAtTheFirstSeparatorOnly) {
    struct Case {
        const char* text;
        bool found;
        const char* head;
        const char* tail;
    } cases[] = {
        {"0-100", true, "0", "100"}, {"a-b-c", true, "a", "b-c"}, {"-5", true, "", "5"},
        {"now-", true, "now", ""},   {"now", false, "now", ""},   {"", false, "", ""},
    };
    for (const Case& c : cases) {
        std::string head = "H";
        std::string tail = "T";
        EXPECT_EQ(c.found, comn::splitString(c.text, '-', head, tail)) << c.text;
        EXPECT_EQ(c.head, head) << c.text;
        EXPECT_EQ(c.tail, tail) << c.text;
    }
}

TEST(SplitString, MayWriteBackIntoItsOwnText) {
    std::string text = "npt=10-20";
    std::string head;
    ASSERT_TRUE(comn::splitString(text, '=', head, text));
    EXPECT_EQ("npt", head);
    EXPECT_EQ("10-20", text);

    std::string whole = "abc";
    std::string tail;
    // Passing whole as head on a miss leaves it holding its own text.
    EXPECT_FALSE(comn::splitString(whole, '=', whole, tail));
    EXPECT_EQ("abc", whole);
}

TEST(AppendXmlEscaped, AppendsTheTextWithItsMarkupCharactersAsEntities) {
    std::string out = "<Name>";
    comn::appendXmlEscaped(out, "R&D \"lobby\" <2>");
    EXPECT_EQ("<Name>R&amp;D &quot;lobby&quot; &lt;2&gt;", out);
    comn::appendXmlEscaped(out, "");
    EXPECT_EQ("<Name>R&amp;D &quot;lobby&quot; &lt;2&gt;", out);
}

// Output never uses an exponent: 1e-7 is written with its leading zeros, and whole numbers get no
// fraction part. Infinity and NaN give an empty string.
TEST(ToPlainText, WritesTheShortestPlainDecimalAndNothingForNonFiniteValues) {
    EXPECT_EQ("1700000000", comn::toPlainText(1700000000.0));
    EXPECT_EQ("116.397128", comn::toPlainText(116.397128));
    EXPECT_EQ("0.0000001", comn::toPlainText(1e-7));
    EXPECT_EQ("-2.5", comn::toPlainText(-2.5));
    EXPECT_EQ("", comn::toPlainText(std::numeric_limits<double>::infinity()));
    EXPECT_EQ("", comn::toPlainText(std::numeric_limits<double>::quiet_NaN()));
}

// The number may be followed by other text, as "12.5-20" shows. An unsigned target refuses "-1",
// and infinities, NaN and values beyond double's range such as 1e400 are refused; each refusal
// leaves the old value.
TEST(FromString, ReadsTheLeadingNumberOrLeavesTheValue) {
    int integer = 7;
    EXPECT_TRUE(comn::fromString(" 42abc", integer));
    EXPECT_EQ(42, integer);
    EXPECT_FALSE(comn::fromString("abc", integer));
    EXPECT_EQ(42, integer);
    unsigned ssrc = 1;
    EXPECT_FALSE(comn::fromString("-1", ssrc));
    EXPECT_EQ(1u, ssrc);
    int64_t big = 0;
    EXPECT_TRUE(comn::fromString("12345678901", big));
    EXPECT_EQ(12345678901, big);
    double seconds = 0;
    EXPECT_TRUE(comn::fromString("12.5-20", seconds));
    EXPECT_EQ(12.5, seconds);
    for (const char* text : {"inf", "-infinity", "nan", "1e400"}) {
        EXPECT_FALSE(comn::fromString(text, seconds)) << text;
        EXPECT_EQ(12.5, seconds) << text;
    }
}

// The fraction is cut toward zero, so -2.5 gives -2. 9223372036854775808.0 is 2^63, one past the
// int64_t maximum, so it clamps; NaN gives 0.
TEST(ClampToInt64, DropsTheFractionAndClampsWhatACastCannotHold) {
    EXPECT_EQ(1700000000, comn::clampToInt64(1700000000.9));
    EXPECT_EQ(-2, comn::clampToInt64(-2.5));
    EXPECT_EQ(std::numeric_limits<int64_t>::max(), comn::clampToInt64(9223372036854775808.0));
    EXPECT_EQ(std::numeric_limits<int64_t>::min(), comn::clampToInt64(-1e300));
    EXPECT_EQ(std::numeric_limits<int64_t>::max(),
              comn::clampToInt64(std::numeric_limits<double>::infinity()));
    EXPECT_EQ(0, comn::clampToInt64(std::numeric_limits<double>::quiet_NaN()));
}
