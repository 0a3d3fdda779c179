/*
 * Checks two tokenizers that cut a byte range into slices, one at a single separator character and
 * one at a whole separator string. Each table case gives the text, how many of its bytes are
 * handed over, the separator and the slices expected. tokensOf drains a tokenizer into strings, so
 * one assertion compares a whole case. The cases show that a leading or doubled separator yields
 * an empty slice, a trailing one does not, and bytes past the given size are never cut.
 */
#include "CharTokenizer.h"
#include "StrTokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Case {
    std::string data;
    // Bytes handed to the tokenizer. This can be fewer than data holds, so a case can show that
    // the rest is ignored.
    size_t size;
    const char* separator;
    std::vector<std::string> tokens;
};

template <class Tokenizer>
std::vector<std::string> tokensOf(Tokenizer tokenizer) {
    std::vector<std::string> tokens;
    comn::StrSlice token;
    // The cap of 100 ends the loop if next keeps answering true, so a broken tokenizer fails the
    // comparison instead of hanging the test.
    while (tokenizer.next(token) && tokens.size() < 100) {
        tokens.emplace_back(token.data(), token.size());
    }
    return tokens;
}

}  // namespace

TEST(CharTokenizer, CutsAtEverySeparatorWithoutAnEmptyLastToken) {
    const Case cases[] = {
        {"a,,b", 4, ",", {"a", "", "b"}}, {"a,", 2, ",", {"a"}},
        {",a", 2, ",", {"", "a"}},        {",", 1, ",", {""}},
        {"abc", 3, ",", {"abc"}},         {"", 0, ",", {}},
        {"a,b,c", 3, ",", {"a", "b"}},  // only the given size is cut
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.tokens, tokensOf(comn::CharTokenizer(c.data.data(), c.size, c.separator[0])))
            << "'" << c.data << "' size " << c.size;
    }
}

TEST(StrTokenizer, CutsAtEveryWholeSeparatorWithoutAnEmptyLastToken) {
    const Case cases[] = {
        {"a\r\n\r\nb", 6, "\r\n", {"a", "", "b"}},
        {"a\r\n", 3, "\r\n", {"a"}},
        {"\r\na", 3, "\r\n", {"", "a"}},
        {"a\rb\nc", 5, "\r\n", {"a\rb\nc"}},  // parts of the separator do not cut
        {"", 0, "\r\n", {}},
        {"a;;b;;c", 4, ";;", {"a", "b"}},
        {"a;;b;;c", 5, ";;", {"a", "b;"}},  // a separator across the end does not cut
        {"a,b", 3, "", {"a,b"}},            // an empty separator never occurs
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.tokens, tokensOf(comn::StrTokenizer(c.data.data(), c.size, c.separator)))
            << "'" << c.data << "' size " << c.size;
    }
}

TEST(StrTokenizer, GivesFalseAndLeavesTheTokenOnceNothingIsLeft) {
    const char text[] = "x";
    comn::StrTokenizer tokenizer(text, 1, "\r\n");
    comn::StrSlice token;
    ASSERT_TRUE(tokenizer.next(token));
    EXPECT_FALSE(tokenizer.next(token));
    EXPECT_TRUE(token.equals("x"));
}
