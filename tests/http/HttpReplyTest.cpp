/*
 * Checks HttpReply's status texts and reply layouts, and HttpUtil's reading of query-style
 * variables, against literal expected values. Replies are compared as whole strings, so any change
 * to header order or spelling fails here. The locale case changes the process's numeric locale and
 * puts it back before returning.
 */
#include <gtest/gtest.h>

#include <string>

#include "HttpReply.h"
#include "HttpUtil.h"

namespace {

TEST(HttpReply, ReasonsComeFromTheServicesOwnTable) {
    const struct {
        int status;
        const char* reason;
    } cases[] = {
        {200, "OK"},
        {403, "Forbidden   "},
        {404, "Not Found   "},
        {410, "Gone        "},
        {457, "Invalid Range   PLAY"},
        {502, "Bad Gateway "},
        {551, "Option not support"},
        {299, ""},
        {0, ""},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(HttpReply::reason(c.status), c.reason) << c.status;
    }
}

TEST(HttpReply, JsonRepliesHaveTheFixedHeadAndTheWholeBinaryBody) {
    // The explicit length 10 keeps the NUL and the bytes after it; Content-Length: 10 below shows
    // the length comes from the string's size, not from strlen.
    const std::string body("{\"a\":\0\"b\"}", 10);
    EXPECT_EQ(HttpReply::json(404, body),
              "HTTP/1.1 404 Not Found   \r\nCache-Control: no-cache\r\n"
              "Content-Type: application/json\r\nAccess-Control-Allow-Origin: *\r\n"
              "Access-Control-Allow-Headers: Origin, X-Requested-With, Content-Type, Accept, "
              "Authorization\r\nAccess-Control-Allow-Methods: POST, GET, OPTIONS, DELETE, PUT\r\n"
              "Access-Control-Allow-Credentials: true\r\nContent-Length: 10\r\n\r\n" +
                  body);
    // File replies carry only the origin header of the CORS set that JSON replies carry.
    EXPECT_EQ(HttpReply::file(503, "text/plain", "x"),
              "HTTP/1.1 503 Service Unavailable\r\nCache-Control: no-cache\r\n"
              "Content-Type: text/plain\r\nAccess-Control-Allow-Origin: *\r\n"
              "Content-Length: 1\r\n\r\nx");
}

TEST(HttpUtil, VariablesReadAsNumbersTextsAndFlags) {
    const std::string text =
        "i=42&big=9000000000&d=2.5&s=hello%20you&t=TRUE&f=False&one=1&zero=0&"
        "bad=x12&empty=";
    int i = 0;
    EXPECT_TRUE(HttpUtil::getInt(text, "i", &i));
    EXPECT_EQ(i, 42);
    // 9000000000 is above the int maximum 2147483647, so getInt refuses it while getInt64 below
    // reads it.
    EXPECT_FALSE(HttpUtil::getInt(text, "big", &i)) << "out of int range";
    EXPECT_FALSE(HttpUtil::getInt(text, "bad", &i));
    EXPECT_FALSE(HttpUtil::getInt(text, "empty", &i)) << "empty counts as absent";
    EXPECT_EQ(HttpUtil::getInt(text, "missing", 7), 7);
    EXPECT_EQ(HttpUtil::getInt64(text, "big", int64_t(0)), 9000000000);
    EXPECT_DOUBLE_EQ(HttpUtil::getDouble(text, "d", 0.0), 2.5);
    EXPECT_EQ(HttpUtil::getString(text, "s", std::string("x")), "hello you");
    EXPECT_EQ(HttpUtil::getString(text, "empty", std::string("dflt")), "dflt");
    const struct {
        const char* name;
        bool value;
    } flags[] = {{"t", false}, {"f", false}, {"one", true}, {"zero", false}, {"i", true}};
    for (const auto& f : flags) {
        EXPECT_EQ(HttpUtil::getBool(text, f.name, !f.value), f.value) << f.name;
    }
    EXPECT_TRUE(HttpUtil::isGet("get"));
    EXPECT_TRUE(HttpUtil::isPost("POST"));
    EXPECT_TRUE(HttpUtil::isOptions("Options"));
    EXPECT_FALSE(HttpUtil::isGet("GETX"));
    EXPECT_TRUE(HttpUtil::startsWith("/api/ws/x", "/api/ws"));
    EXPECT_FALSE(HttpUtil::startsWith("/api", "/api/ws"));
}

TEST(HttpUtil, DoublesIgnoreTheProcessLocale) {
    const char* previous = setlocale(LC_NUMERIC, nullptr);
    // The text is copied because a later setlocale call may overwrite the buffer the returned
    // pointer refers to.
    const std::string saved = previous != nullptr ? previous : "C";
    // In de_DE the decimal separator is a comma, so a locale-dependent parser would stop at the
    // dot and read 2.
    if (setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) {
        GTEST_SKIP() << "no de_DE locale";
    }
    EXPECT_DOUBLE_EQ(HttpUtil::getDouble("d=2.5", "d", 0.0), 2.5);
    setlocale(LC_NUMERIC, saved.c_str());
}

}  // namespace
