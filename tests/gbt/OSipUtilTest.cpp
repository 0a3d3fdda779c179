/*
 * Checks the OSipUtil readers of an oSIP message: the From and To URIs, Expires, Content-Type
 * copied into an OSipString holder, and the received address and port from a response's Via. Every
 * message comes from the fixture's parse helper. That helper appends an empty body and returns
 * null when oSIP cannot create or parse the message, so each test asserts non-null before reading.
 * The oSIP parser is set up once for the suite before any message is parsed. A reader that fails
 * is expected to return false and leave its outputs exactly as they were.
 */
#include "OSipUtil.h"

#include <osipparser2/osip_parser.h>

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>

namespace {

// Lets Message free itself through osip_message_free when it goes out of scope, including on the
// early returns inside parse.
struct MessageFree {
    void operator()(osip_message_t* message) const { osip_message_free(message); }
};
using Message = std::unique_ptr<osip_message_t, MessageFree>;

class OSipUtilTest : public ::testing::Test {
protected:
    // Runs once before any test of the suite, so the parser is initialised before the first
    // osip_message_parse call.
    static void SetUpTestSuite() { parser_init(); }

    // The message parsed from its head lines (CR LF added) with an empty body.
    static Message parse(const std::string& headLines) {
        osip_message_t* message = nullptr;
        if (osip_message_init(&message) != OSIP_SUCCESS) {
            return nullptr;
        }
        // Ownership is taken before parsing, so when the parse below fails, returning nullptr
        // destroys owned and frees the message.
        Message owned(message);
        // Content-Length 0 followed by the blank line ends the head, so every parsed message has
        // an empty body.
        const std::string text = headLines + "Content-Length: 0\r\n\r\n";
        if (osip_message_parse(message, text.data(), text.size()) != OSIP_SUCCESS) {
            return nullptr;
        }
        return owned;
    }

    // A SUBSCRIBE request whose extra header lines, each ending in CR LF, are placed just before
    // the Content-Length line that parse appends.
    static Message subscribe(const std::string& extraHeaders) {
        return parse(
            "SUBSCRIBE sip:34020000001320000001@127.0.0.1:5060 SIP/2.0\r\n"
            "Via: SIP/2.0/UDP 127.0.0.2:5060;rport;branch=z9hG4bK17\r\n"
            "From: \"Platform\" <sip:34020000002000000001@3402000000>;tag=8\r\n"
            "To: <sip:34020000001320000001@127.0.0.1:5061;transport=udp>\r\n"
            "Call-ID: 17@127.0.0.2\r\n"
            "CSeq: 1 SUBSCRIBE\r\n" +
            extraHeaders);
    }

    // A 200 OK response to a REGISTER, built around the given Via value; the received and rport
    // parameters under test come from that Via.
    static Message response(const std::string& via) {
        return parse(
            "SIP/2.0 200 OK\r\n"
            "Via: " +
            via +
            "\r\n"
            "From: <sip:34020000001320000001@3402000000>;tag=1\r\n"
            "To: <sip:34020000002000000001@3402000000>;tag=2\r\n"
            "Call-ID: 5@127.0.0.1\r\n"
            "CSeq: 2 REGISTER\r\n");
    }

    static Message emptyMessage() {
        osip_message_t* message = nullptr;
        // The init result is not checked here; the caller asserts the message is non-null, and it
        // is never parsed, so it has no headers at all.
        osip_message_init(&message);
        return Message(message);
    }
};

}  // namespace

// The expected text drops the display name and the tag from From but keeps the port and the
// transport parameter of the To URI.
TEST_F(OSipUtilTest, FromAndToGiveTheWholeUriWithoutDisplayNameOrTag) {
    Message message = subscribe("");
    ASSERT_NE(nullptr, message);
    std::string from;
    std::string to;
    ASSERT_TRUE(sip::OSipUtil::getFromUri(message.get(), from));
    ASSERT_TRUE(sip::OSipUtil::getToUri(message.get(), to));
    EXPECT_EQ("sip:34020000002000000001@3402000000", from);
    EXPECT_EQ("sip:34020000001320000001@127.0.0.1:5061;transport=udp", to);
}

TEST_F(OSipUtilTest, MissingMessageOrHeaderGivesFalseAndKeepsTheOutput) {
    Message bare = emptyMessage();
    ASSERT_NE(nullptr, bare);
    // Each reader runs on a null message and then on a message with no headers; the outputs are
    // preset to sentinels so a write on failure would show.
    for (const osip_message_t* message : {static_cast<const osip_message_t*>(nullptr),
                                          static_cast<const osip_message_t*>(bare.get())}) {
        std::string uri = "kept";
        int expires = 77;
        sip::OSipString contentType;
        ASSERT_TRUE(contentType.assign("kept/type", 9));
        std::string ip = "kept";
        int port = 77;
        EXPECT_FALSE(sip::OSipUtil::getFromUri(message, uri));
        EXPECT_FALSE(sip::OSipUtil::getToUri(message, uri));
        EXPECT_FALSE(sip::OSipUtil::getExpires(message, expires));
        EXPECT_FALSE(sip::OSipUtil::getContentType(message, contentType));
        EXPECT_FALSE(sip::OSipUtil::getReceived(message, ip, port));
        EXPECT_EQ("kept", uri);
        EXPECT_EQ(77, expires);
        EXPECT_STREQ("kept/type", contentType.c_str());
        EXPECT_EQ("kept", ip);
        EXPECT_EQ(77, port);
    }
    std::string uri = "kept";
    // uriToString takes a URI rather than a message, so it is checked on its own with a null URI.
    EXPECT_FALSE(sip::OSipUtil::uriToString(nullptr, uri));
    EXPECT_EQ("kept", uri);
}

TEST_F(OSipUtilTest, ExpiresIsFoundInAnyCaseAndReadWithinItsOwnText) {
    struct Case {
        const char* header;
        bool found;
        int expires;
    } cases[] = {
        {"Expires: 3600\r\n", true, 3600},
        {"EXPIRES: 60\r\n", true, 60},
        {"expires: 0\r\n", true, 0},
        {"Expires: 3600\r\nExpires: 90\r\n", true, 3600},  // the first one counts
        {"Expires: 99999999999999\r\n", true, INT_MAX},    // saturates, never wraps
        {"Expires:\r\n", false, -5},
        {"Max-Forwards: 70\r\n", false, -5},
    };
    // The cases expect a case-blind header name, the first of two Expires headers to win, and an
    // out-of-range value to saturate to INT_MAX; an empty or absent header returns false and
    // leaves -5.
    for (const Case& c : cases) {
        Message message = subscribe(c.header);
        ASSERT_NE(nullptr, message) << c.header;
        int expires = -5;
        EXPECT_EQ(c.found, sip::OSipUtil::getExpires(message.get(), expires)) << c.header;
        EXPECT_EQ(c.expires, expires) << c.header;
    }
}

TEST_F(OSipUtilTest, ContentTypeIsCopiedIntoTheHolderWithItsParameters) {
    struct Case {
        const char* header;
        const char* text;
    } cases[] = {
        {"Content-Type: Application/MANSCDP+xml\r\n", "Application/MANSCDP+xml"},
        {"Content-Type: application/sdp\r\n", "application/sdp"},
        {"Content-Type: text/plain;charset=UTF-8\r\n", "text/plain; charset=UTF-8"},
    };
    // One holder serves all three cases; its length must match each new text exactly, so no
    // remains of a longer earlier copy may survive.
    sip::OSipString holder;  // reused: each call releases the previous text
    for (const Case& c : cases) {
        Message message = subscribe(c.header);
        ASSERT_NE(nullptr, message) << c.header;
        ASSERT_TRUE(sip::OSipUtil::getContentType(message.get(), holder)) << c.header;
        EXPECT_STREQ(c.text, holder.c_str());
        EXPECT_EQ(std::string(c.text).size(), holder.length());
    }
}

TEST_F(OSipUtilTest, ReceivedGivesTheAddressAndPortOfTheResponsePath) {
    struct Case {
        const char* via;
        bool found;
        const char* ip;
        int port;
    } cases[] = {
        {"SIP/2.0/UDP 127.0.0.1:5060;received=127.0.0.9;branch=z9hG4bK1", true, "127.0.0.9", 5060},
        {"SIP/2.0/UDP 127.0.0.1:5070;received=127.0.0.9;rport=40000;branch=z9hG4bK1", true,
         "127.0.0.9", 40000},
        {"SIP/2.0/UDP 127.0.0.1;received=127.0.0.9;branch=z9hG4bK1", true, "127.0.0.9", 5060},
        {"SIP/2.0/UDP 127.0.0.1:5060;rport=40000;branch=z9hG4bK1", false, "kept", 77},
        {"SIP/2.0/UDP 127.0.0.1:5060;received;branch=z9hG4bK1", false, "kept", 77},
    };
    // For example, sent-by port 5070 with rport=40000 gives 40000, and a sent-by without a port
    // gives 5060; rport without received, or received without a value, returns false and keeps the
    // preset outputs.
    for (const Case& c : cases) {
        Message message = response(c.via);
        ASSERT_NE(nullptr, message) << c.via;
        std::string ip = "kept";
        int port = 77;
        EXPECT_EQ(c.found, sip::OSipUtil::getReceived(message.get(), ip, port)) << c.via;
        EXPECT_EQ(c.ip, ip) << c.via;
        EXPECT_EQ(c.port, port) << c.via;
    }
}
