#include "StringUtil.h"

#include <gtest/gtest.h>

#include <string>

TEST(Format, ProducesWhatPrintfProducesAtAnyLength) {
    EXPECT_EQ("SipAgent::open. 127.0.0.1:5060\n",
              comn::format("SipAgent::open. %s:%d\n", "127.0.0.1", 5060));
    EXPECT_EQ("", comn::format("%s", ""));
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
