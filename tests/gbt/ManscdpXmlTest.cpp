// The MANSCDP writer (document, elements, value formats, header switch) and the
// element readers with the command-head reader.

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

#include "GbtXml.h"
#include "ManscdpTestSupport.h"
#include "XmlDocument.h"
#include "XmlElement.h"

namespace {

using namespace manscdp_test;

// Mode 1 writes the declaration with no encoding, mode 2 the utf-8 one, and modes 0 and 3 write
// none; each declaration ends with CR LF.
TEST(XmlWriter, DocumentModesWriteThePlainTheUtf8OrNoDeclaration) {
    const struct {
        int mode;
        const char* header;
    } cases[] = {
        {1, "<?xml version=\"1.0\"?>\r\n"},
        {2, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"},
        {0, ""},
        {3, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(xml::Document(c.mode).str(), c.header) << c.mode;
    }
    // Built from a string, the document starts with that text exactly as given.
    EXPECT_EQ(xml::Document(std::string("<x/>")).str(), "<x/>");
}

TEST(XmlWriter, ElementsNestLineByLineAndCloseOnce) {
    // An empty start text, so the output holds only the elements.
    xml::Document document("");
    {
        xml::Element root(document, "Response");
        gbt::writeElement(root, "SN", 17);
        xml::Attributes attributes;
        // Num is set before A, yet the expected line lists A first, so attributes come out in name
        // order, not insertion order.
        gbt::setNumAttribute(attributes, 2u);
        attributes["A"] = "x";
        xml::Element list(document, "DeviceList", attributes);
        // close writes the closing tag once; the second call adds nothing.
        list.close();
        EXPECT_FALSE(list.isOpen());
        list.close();
        // A write through a closed element is dropped: "Dropped" never appears in the expected
        // text.
        gbt::writeElement(list, "Dropped", "after close");
        EXPECT_TRUE(root.isOpen());
    }
    // The root's closing tag comes from its destructor at the end of the inner scope, after the
    // list's.
    EXPECT_EQ(document.str(),
              crlfLines({"<Response>", "<SN>17</SN>", "<DeviceList A=\"x\" Num=\"2\">",
                         "</DeviceList>", "</Response>"}));
}

TEST(XmlWriter, TextAndAttributeValuesAreEscapedSoTheBodyStaysWellFormed) {
    xml::Document document(gbt::writeXmlHeader());
    {
        xml::Attributes attributes{{"Note", "say \"hi\" & <go>"}};
        xml::Element root(document, "Notify", attributes);
        gbt::writeElement(root, "Name", "R&D lobby");
        // The expected text escapes <, >, " and &, but leaves the apostrophe as written.
        gbt::writeElement(root, "Address", "<gate> \"north\" & 'east'");
    }
    const std::string body = document.str();
    EXPECT_NE(body.find("<Name>R&amp;D lobby</Name>\r\n"), std::string::npos) << body;
    EXPECT_NE(body.find("<Address>&lt;gate&gt; &quot;north&quot; &amp; 'east'</Address>"),
              std::string::npos)
        << body;
    EXPECT_EQ(xmllintComplaint(body), "");
    // Checks the judge itself: a bare '&' must draw a complaint, or the first check would prove
    // nothing.
    EXPECT_NE(xmllintComplaint("<Name>R&D lobby</Name>"), "") << "the judge rejects a bare &";
    auto parsed = parse(body);
    std::string name;
    // Parsing with entities processed turns "&amp;" back into "&".
    EXPECT_TRUE(xml::getChildText(parsed->RootElement(), "Name", name));
    EXPECT_EQ(name, "R&D lobby");
}

struct NumberCase {
    double value;
    const char* text;
};

// The shortest plain text that reads back as the same double.
const NumberCase kDoubles[] = {
    {116.397128, "116.397128"},
    {39.9, "39.9"},
    {0.0, "0"},
    {-0.5, "-0.5"},
    {120.12345, "120.12345"},
    {1e-7, "0.0000001"},
    {1e21, "1000000000000000000000"},
    {-33.8688197, "-33.8688197"},
};

// root is closed before str() because its destructor only runs after the return value is built,
// which would leave "</R>" missing.
std::string writtenDouble(double value) {
    xml::Document document("");
    xml::Element root(document, "R");
    gbt::writeElement(root, "V", value);
    root.close();
    return document.str();
}

double readBackDouble(const std::string& text) {
    auto document = parse("<R><V>" + text + "</V></R>");
    // The -1 start value makes a reader that wrote nothing visible.
    double value = -1;
    EXPECT_TRUE(gbt::readElementDouble(document->RootElement(), "V", value));
    return value;
}

// Each value must give exactly its listed text and read back bit-equal: 1e21 becomes 22 digits and
// 0.0 becomes "0".
TEST(XmlWriter, DoublesAreWrittenInShortestPlainNotationAndReadBackExactly) {
    for (const NumberCase& c : kDoubles) {
        EXPECT_EQ(writtenDouble(c.value),
                  crlfLines({"<R>", std::string("<V>") + c.text + "</V>", "</R>"}));
        EXPECT_EQ(readBackDouble(c.text), c.value) << c.text;
    }
}

TEST(XmlWriter, NumbersIgnoreTheProcessLocale) {
    // setlocale's returned text can be overwritten by the next call, so it is copied into a
    // std::string first.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    // In de_DE the decimal separator is a comma; without that locale installed the test has
    // nothing to show and is skipped.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
        GTEST_SKIP() << "no locale with a decimal comma installed";
    }
    std::string written = writtenDouble(116.397128);
    double read = readBackDouble("39.9");
    std::string integer;
    {
        xml::Document document("");
        xml::Element root(document, "R");
        // 1234567 must appear with no grouping separators.
        gbt::writeElement(root, "V", 1234567);
        root.close();
        integer = document.str();
    }
    // The saved locale is restored before the checks, so it is back in place whatever they find.
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_EQ(written, crlfLines({"<R>", "<V>116.397128</V>", "</R>"}));
    EXPECT_EQ(read, 39.9);
    EXPECT_EQ(integer, crlfLines({"<R>", "<V>1234567</V>", "</R>"}));
}

TEST(XmlWriter, BodiesDeclareGb2312UnlessThePlainDeclarationIsChosen) {
    // Without an encoding a reader takes the GB18030 bytes for UTF-8.
    EXPECT_FALSE(gbt::isPlainXmlHeader());
    // The header switch is process-wide: this test assumes it starts unset and sets it back to
    // false so later bodies keep GB2312.
    EXPECT_STREQ(gbt::writeXmlHeader(), "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n");
    gbt::setPlainXmlHeader(true);
    EXPECT_STREQ(gbt::writeXmlHeader(), "<?xml version=\"1.0\"?>\r\n");
    gbt::setPlainXmlHeader(false);
    EXPECT_STREQ(gbt::writeXmlHeader(), "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n");
}

// ---- Readers -------------------------------------------------------------------

class XmlReaders : public ChinaTimeZone {};

// The ID field is filled with 'z' first, so a missing terminator or a leftover byte shows. A
// 25-character ID is cut to 20, the field size less one; a blank, self-closing or comment-only
// element gives "" yet still returns true.
TEST_F(XmlReaders, WordReadersSkipWhiteSpaceStopAtTheFirstBlankAndKeepCapacityLessOne) {
    const struct {
        const char* xml;
        const char* word;
    } cases[] = {
        {"<D>34020000001320000001</D>", "34020000001320000001"},
        {"<D>\r\n  34020000001320000001 \n</D>", "34020000001320000001"},
        {"<D>3402000000132000000123456</D>", "34020000001320000001"},  // 25 characters
        {"<D>two words</D>", "two"},
        {"<D>   </D>", ""},
        {"<D/>", ""},
        {"<D><!-- none --></D>", ""},
    };
    for (const auto& c : cases) {
        auto document = parse(std::string("<R>") + c.xml + "</R>");
        char field[GBT_ID_SIZE];
        std::memset(field, 'z', sizeof(field));
        EXPECT_TRUE(gbt::readElementText(document->RootElement(), "D", field)) << c.xml;
        EXPECT_STREQ(field, c.word) << c.xml;
    }
}

// Unlike the word readers, copyChildText keeps leading and trailing blanks and decoded entities,
// and cuts to the array size less one: char[5] gets "abcd". A missing element returns false and
// leaves the field as it was.
TEST_F(XmlReaders, TextReadersKeepTheWholeTextCutToTheField) {
    auto document =
        parse("<R><Name>  R&amp;D lobby, east gate </Name><Long>abcdefghij</Long><Empty/></R>");
    char name[GBT_TEXT_SIZE] = {};
    EXPECT_TRUE(xml::copyChildText(document->RootElement(), "Name", name));
    EXPECT_STREQ(name, "  R&D lobby, east gate ");
    char small[5];
    EXPECT_TRUE(xml::copyChildText(document->RootElement(), "Long", small));
    EXPECT_STREQ(small, "abcd");
    char empty[8] = "keep";
    EXPECT_TRUE(xml::copyChildText(document->RootElement(), "Empty", empty));
    EXPECT_STREQ(empty, "");
    char absent[8] = "keep";
    EXPECT_FALSE(xml::copyChildText(document->RootElement(), "Missing", absent));
    EXPECT_STREQ(absent, "keep");
    std::string text = "old";
    EXPECT_FALSE(xml::getChildText(document->RootElement(), "Missing", text));
    EXPECT_TRUE(xml::getChildText(document->RootElement(), "Empty", text));
    EXPECT_EQ(text, "");
}

// The leading number is read ("12abc" gives 12). With no number, or one beyond int32 such as
// 99999999999, the field keeps 99 while the call still returns true because the element exists.
TEST_F(XmlReaders, IntegersReadTheLeadingNumberAndKeepTheFieldWhenThereIsNone) {
    const struct {
        const char* text;
        int32_t expected;
    } cases[] = {
        {"42", 42}, {" 42", 42},         {"-7", -7},
        {"+8", 8},  {"12abc", 12},       {"abc", 99},
        {"", 99},   {"99999999999", 99}, {"2147483647", 2147483647},
    };
    for (const auto& c : cases) {
        auto document = parse(std::string("<R><N>") + c.text + "</N></R>");
        int32_t value = 99;
        EXPECT_TRUE(gbt::readElementInt(document->RootElement(), "N", value)) << c.text;
        EXPECT_EQ(value, c.expected) << c.text;
    }
    auto document = parse("<R><P>5060</P><Big>70000</Big><Neg>-1</Neg></R>");
    uint16_t port = 1;
    EXPECT_TRUE(gbt::readElementU16(document->RootElement(), "P", port));
    EXPECT_EQ(port, 5060);
    // 70000 and -1 do not fit a uint16_t, so port keeps 5060 from the first read.
    EXPECT_TRUE(gbt::readElementU16(document->RootElement(), "Big", port));
    EXPECT_TRUE(gbt::readElementU16(document->RootElement(), "Neg", port));
    EXPECT_EQ(port, 5060);
    int32_t untouched = 3;
    EXPECT_FALSE(gbt::readElementInt(document->RootElement(), "Missing", untouched));
    EXPECT_EQ(untouched, 3);
}

// A local time text under UTC+8 gives kTime. An empty, comment-only or unreadable time gives 0,
// not the starting 5, and still returns true.
TEST_F(XmlReaders, TimesReadLocalTimeAndAnEmptyOrUnreadableTimeGivesZero) {
    const struct {
        const char* xml;
        int64_t expected;
    } cases[] = {
        {"<T>2023-11-15T06:13:20</T>", kTime},
        {"<T/>", 0},
        {"<T></T>", 0},
        {"<T><!-- later --></T>", 0},
        {"<T>yesterday</T>", 0},
    };
    for (const auto& c : cases) {
        auto document = parse(std::string("<R>") + c.xml + "</R>");
        int64_t value = 5;
        EXPECT_TRUE(gbt::readElementTime(document->RootElement(), "T", value)) << c.xml;
        EXPECT_EQ(value, c.expected) << c.xml;
    }
}

// The words match regardless of case ("on" and "time" are read). An unknown word gets the table
// default: 0 for Online, 1 for Result, 255 for RecordType. A missing element returns false and
// leaves the value as it was.
TEST_F(XmlReaders, NamedValuesMapTheirWordsAndGiveTheTableDefaultForOthers) {
    using Reader = bool (*)(const tinyxml2::XMLElement*, const char*, int32_t&);
    const struct {
        const char* what;
        Reader read;
        const char* word;
        int32_t expected;
    } cases[] = {
        {"Status", gbt::readElementStatus, "OFF", 0},
        {"Status", gbt::readElementStatus, "on", 1},
        {"Online", gbt::readElementOnline, "ONLINE", 1},
        {"Online", gbt::readElementOnline, "maybe", 0},
        {"OnOff", gbt::readElementOnOff, "ON", 1},
        {"DutyStatus", gbt::readElementDutyStatus, "ONDUTY", 1},
        {"DutyStatus", gbt::readElementDutyStatus, "ALARM", 0},
        {"Result", gbt::readElementResult, "ERROR", 0},
        {"Result", gbt::readElementResult, "", 1},
        {"RecordType", gbt::readElementRecordType, "time", 1},
        {"RecordType", gbt::readElementRecordType, "manual", 4},
        {"RecordType", gbt::readElementRecordType, "motion", 255},
    };
    for (const auto& c : cases) {
        auto document = parse(std::string("<R><V>") + c.word + "</V></R>");
        int32_t value = -5;
        EXPECT_TRUE(c.read(document->RootElement(), "V", value)) << c.what << " " << c.word;
        EXPECT_EQ(value, c.expected) << c.what << " " << c.word;
        value = -5;
        EXPECT_FALSE(c.read(document->RootElement(), "Missing", value)) << c.what;
        EXPECT_EQ(value, -5) << c.what;
    }
}

// ---- Command head ----------------------------------------------------------------

struct HeadCase {
    const char* what;
    const char* xml;
    bool result;
    int type;
    const char* cmdType;
    int sn;
    const char* deviceId;
    const char* bodyElement;
};

// Root names give type 1 for Control, 2 for Query, 3 for Notify and 4 for Response. A lower-case
// root gives 0 but still returns true. Missing SN gives sn 0 and true, while a head with neither
// SN nor DeviceID returns false.
const HeadCase kHeads[] = {
    {"query",
     "<Query><CmdType>DeviceInfo</CmdType><SN>17</SN><DeviceID>34020000001320000001</DeviceID></"
     "Query>",
     true, 2, "DeviceInfo", 17, "34020000001320000001", ""},
    {"control with body",
     "<Control><CmdType>DeviceControl</CmdType><SN>3</SN><DeviceID>3402</DeviceID><TeleBoot>Boot</"
     "TeleBoot><Info/></Control>",
     true, 1, "DeviceControl", 3, "3402", "TeleBoot"},
    {"padded head",
     "<Query><CmdType> Catalog\n</CmdType><SN> 42</SN><DeviceID>\n  3402 \n</DeviceID></Query>",
     true, 2, "Catalog", 42, "3402", ""},
    {"unreadable SN",
     "<Query><CmdType>Catalog</CmdType><SN>x1</SN><DeviceID>3402</DeviceID></Query>", true, 2,
     "Catalog", 0, "3402", ""},
    {"long ID",
     "<Notify><CmdType>Keepalive</CmdType><SN>1</SN><DeviceID>3402000000132000000123456</"
     "DeviceID></Notify>",
     true, 3, "Keepalive", 1, "34020000001320000001", ""},
    {"no SN", "<Response><CmdType>Catalog</CmdType><DeviceID>3402</DeviceID></Response>", true, 4,
     "Catalog", 0, "3402", ""},
    {"only CmdType", "<Query><CmdType>Catalog</CmdType></Query>", false, 2, "Catalog", 0, "", ""},
    {"lower-case root",
     "<response><CmdType>Catalog</CmdType><SN>1</SN><DeviceID>3402</DeviceID></response>", true, 0,
     "Catalog", 1, "3402", ""},
    {"no child", "<Query>text</Query>", false, 2, "", 0, "", ""},
    {"body before head",
     "<Control><PTZCmd>A5</PTZCmd><CmdType>DeviceControl</CmdType><SN>1</SN><DeviceID>3402</"
     "DeviceID><Info/></Control>",
     true, 1, "DeviceControl", 1, "3402", "Info"},
};

TEST(CommandHead, HeadElementsFillTheRecordAndTheFirstBodyElementIsNamed) {
    for (const HeadCase& c : kHeads) {
        auto document = parse(c.xml);
        GBT_Cmd cmd;
        // Zeroed so that fields the reader does not touch read as 0, "" and nullptr in the checks.
        std::memset(&cmd, 0, sizeof(cmd));
        EXPECT_EQ(gbt::decodeCmdHead(*document, &cmd), c.result) << c.what;
        EXPECT_EQ(cmd.type, c.type) << c.what;
        EXPECT_STREQ(cmd.cmdType, c.cmdType) << c.what;
        EXPECT_EQ(cmd.sn, c.sn) << c.what;
        EXPECT_STREQ(cmd.deviceId, c.deviceId) << c.what;
        EXPECT_STREQ(cmd.bodyElement, c.bodyElement) << c.what;
        EXPECT_EQ(cmd.body, nullptr) << c.what;
    }
}

TEST(CommandHead, ADocumentWithoutRootGivesFalseAndTypeZero) {
    tinyxml2::XMLDocument document;
    GBT_Cmd cmd;
    std::memset(&cmd, 0, sizeof(cmd));
    // A non-zero type shows that the reader resets it to 0 when the document has no root.
    cmd.type = 9;
    EXPECT_FALSE(gbt::decodeCmdHead(document, &cmd));
    EXPECT_EQ(cmd.type, 0);
}

}  // namespace
