/*
 * Checks how MANSCDP XML bodies are converted between the program's UTF-8 text and the GBK or
 * GB18030 bytes used on the wire. toWireText turns outgoing UTF-8 into GBK bytes whatever the
 * declaration says, and passes on unchanged any text that is not valid UTF-8. fromWireText reads a
 * received body back as UTF-8 whether it declares GB2312, gbk, GB18030 or UTF-8, or declares
 * nothing. Bytes it cannot read become replacement characters. isValidUtf8 accepts only the
 * standard form of UTF-8.
 */
#include "ManscdpWireText.h"

#include "AgentTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using gbt::fromWireText;
using gbt::isValidUtf8;
using gbt::toWireText;

using agent_test::kNameGbk;
using agent_test::kNameUtf8;

// Only the Name element carries non-ASCII bytes, so a comparison of the whole body shows that
// everything else passes through untouched. An empty declaration builds a body with no XML
// declaration at all.
std::string body(const std::string& declaration, const std::string& name) {
    return declaration + "<Response>\r\n<Name>" + name + "</Name>\r\n</Response>\r\n";
}

// Both wrappers pass an explicit length, so the converters never rely on a terminating zero byte.
std::string wire(const std::string& text) { return toWireText(text.data(), text.size()); }
std::string fromWire(const std::string& text) { return fromWireText(text.data(), text.size()); }

TEST(ManscdpWireText, SentBodiesCarryGbkBytesUnderTheirOwnDeclaration) {
    for (const char* declaration :
         {"<?xml version=\"1.0\"?>\r\n", "<?xml version=\"1.0\" encoding=\"GBK\"?>\r\n"}) {
        // The declaration is compared too: it is kept as written, even when it names no encoding,
        // and only the name's bytes change.
        EXPECT_EQ(body(declaration, kNameGbk), wire(body(declaration, kNameUtf8))) << declaration;
    }
}

TEST(ManscdpWireText, CharactersOutsideGbkSurviveTheRoundTrip) {
    const std::string emoji = "\xF0\x9F\x98\x80";  // GB18030 has four-byte forms for it
    std::string sent = wire(body("", emoji));
    // The sent text must hold the four-byte form, and reading it back must give the original
    // UTF-8, so nothing is lost for characters that GBK cannot hold.
    EXPECT_NE(std::string::npos, sent.find("\x94\x39\xFC\x36"));
    EXPECT_EQ(body("", emoji), fromWire(sent));
}

TEST(ManscdpWireText, TextThatIsNoUtf8IsSentUnchanged) {
    // kNameGbk is not valid UTF-8 (see the validity cases below), so sending it must not convert
    // it a second time.
    std::string text = body("", kNameGbk);
    EXPECT_EQ(text, wire(text));
}

struct ReceivedCase {
    const char* name;
    std::string declaration;
    std::string nameBytes;
};

// Makes gtest print the case's name for a failing parameter instead of dumping its raw bytes.
void PrintTo(const ReceivedCase& c, std::ostream* out) { *out << c.name; }

class ReceivedBody : public ::testing::TestWithParam<ReceivedCase> {};

TEST_P(ReceivedBody, ReadsAsUtf8) {
    const ReceivedCase& c = GetParam();
    EXPECT_EQ(body(c.declaration, kNameUtf8), fromWire(body(c.declaration, c.nameBytes)));
}

// The undeclared-GBK and declared-UTF-8-but-GBK cases show that reading goes by the bytes
// themselves and not only by the declaration, while UTF-8 bytes are left as they are.
INSTANTIATE_TEST_SUITE_P(
    ByDeclarationAndBytes, ReceivedBody,
    ::testing::Values(
        ReceivedCase{"DeclaredGb2312", "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n", kNameGbk},
        ReceivedCase{"DeclaredGbkLowerCase", "<?xml version='1.0' encoding='gbk'?>\r\n", kNameGbk},
        ReceivedCase{"DeclaredGb18030", "<?xml version=\"1.0\" encoding=\"GB18030\"?>\r\n",
                     kNameGbk},
        ReceivedCase{"UndeclaredUtf8", "<?xml version=\"1.0\"?>\r\n", kNameUtf8},
        ReceivedCase{"DeclaredUtf8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n", kNameUtf8},
        ReceivedCase{"UndeclaredGbk", "<?xml version=\"1.0\"?>\r\n", kNameGbk},
        ReceivedCase{"DeclaredUtf8ButGbk", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n",
                     kNameGbk},
        ReceivedCase{"NoDeclarationGbk", "", kNameGbk}),
    [](const ::testing::TestParamInfo<ReceivedCase>& info) { return info.param.name; });

TEST(ManscdpWireText, BytesThatAreNoGb18030BecomeReplacementCharacters) {
    // 0xFF starts no GB18030 sequence; a lead byte at the very end has no trail.
    std::string received = "<?xml version=\"1.0\" encoding=\"GB2312\"?><A>\xFF</A>\xB4";
    // Each unreadable byte becomes one replacement sequence. This covers both the 0xFF inside the
    // element and the lead byte cut off at the very end, and the declaration stays as it was.
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"GB2312\"?><A>\xEF\xBF\xBD</A>\xEF\xBF\xBD",
              fromWire(received));
}

TEST(ManscdpWireText, Utf8ValidityFollowsTheStandardForm) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"plain ASCII", true},
        {kNameUtf8, true},
        {"\xF0\x9F\x98\x80", true},
        {"\xC0\xAF", false},          // overlong '/'
        {"\xE0\x80\xAF", false},      // overlong, three bytes
        {"\xED\xA0\x80", false},      // a surrogate
        {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
        {"\xE5\xA4", false},          // cut short
        {"\x80", false},              // a lone continuation byte
        {kNameGbk, false},
    };
    for (const Case& c : cases) {
        // On a failure, the offending bytes are streamed into the message so the bad case can be
        // found.
        EXPECT_EQ(c.valid, isValidUtf8(c.bytes.data(), c.bytes.size())) << c.bytes;
    }
}

}  // namespace
