#include "RtspUrl.h"

#include <gtest/gtest.h>

namespace {

TEST(RtspUrl, CredentialsGoInFrontOfTheHostOfAnRtspAddressOnly) {
    struct Case {
        const char* url;
        const char* user;
        const char* password;
        const char* expected;
    } cases[] = {
        {"rtsp://10.0.0.2:554/live", "admin", "12345", "rtsp://admin:12345@10.0.0.2:554/live"},
        {"rtsps://cam.local/s1", "admin", "pw", "rtsps://admin:pw@cam.local/s1"},
        {"RTSP://10.0.0.2", "admin", "pw", "RTSP://admin:pw@10.0.0.2"},
        {"rtsp://10.0.0.2/a?b=1", "", "pw", "rtsp://:pw@10.0.0.2/a?b=1"},
        {"rtsp://10.0.0.2/live", "ad:min", "p@ss/w%rd",
         "rtsp://ad%3Amin:p%40ss%2Fw%25rd@10.0.0.2/live"},
        {"rtsp://10.0.0.2/live", "管理", "a b", "rtsp://%E7%AE%A1%E7%90%86:a%20b@10.0.0.2/live"},
        // Unchanged: nothing to put in.
        {"rtsp://10.0.0.2/live", "", "", "rtsp://10.0.0.2/live"},
        // Unchanged: not an RTSP address of the right form.
        {"http://10.0.0.2/live", "admin", "pw", "http://10.0.0.2/live"},
        {"rtmp://10.0.0.2/live", "admin", "pw", "rtmp://10.0.0.2/live"},
        {"rtspx://10.0.0.2/live", "admin", "pw", "rtspx://10.0.0.2/live"},
        {"rtsp:10.0.0.2/live", "admin", "pw", "rtsp:10.0.0.2/live"},
        {"rtsp:///live", "admin", "pw", "rtsp:///live"},
        {"rtsp://:554/live", "admin", "pw", "rtsp://:554/live"},
        {"rtsp://", "admin", "pw", "rtsp://"},
        {"", "admin", "pw", ""},
        {"rtsp://10.0.0.2 /live", "admin", "pw", "rtsp://10.0.0.2 /live"},
        // Unchanged: the camera put credentials of its own in.
        {"rtsp://u:p@10.0.0.2/live", "admin", "pw", "rtsp://u:p@10.0.0.2/live"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, RtspUrl::withCredentials(c.url, c.user, c.password))
            << c.url << " " << c.user << ":" << c.password;
    }
}

TEST(RtspUrl, MaskingHidesTheCredentialsHoweverTheyAreWritten) {
    struct Case {
        const char* url;
        const char* expected;
    } cases[] = {
        {"rtsp://admin:12345@10.0.0.2:554/live", "rtsp://***@10.0.0.2:554/live"},
        {"rtsp://ad%3Amin:p%40ss@10.0.0.2/live", "rtsp://***@10.0.0.2/live"},
        {"rtsp://admin:pa/ss@10.0.0.2/live", "rtsp://***@10.0.0.2/live"},
        {"rtsp://admin:p@ss@10.0.0.2/live", "rtsp://***@10.0.0.2/live"},
        {"http://user@cam/onvif/device_service", "http://***@cam/onvif/device_service"},
        {"rtsp://10.0.0.2/live", "rtsp://10.0.0.2/live"},
        {"mailto:a@b", "mailto:a@b"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, RtspUrl::masked(c.url)) << c.url;
    }
}

TEST(RtspUrl, MaskingWithinATextHidesTheCredentialsOfEveryAddressInIt) {
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"Unable to open rtsp://admin:12345@10.0.0.2/live: refused",
         "Unable to open rtsp://***@10.0.0.2/live: refused"},
        {"from 'rtsp://admin:p@ss@10.0.0.2/live', then \"rtmp://u:p@h/app\"",
         "from 'rtsp://***@10.0.0.2/live', then \"rtmp://***@h/app\""},
        {"rtsp://a:b@h1/x\thttp://c@h2/y", "rtsp://***@h1/x\thttp://***@h2/y"},
        {"Connection to tcp://127.0.0.1:554?timeout=0 failed: mail me@home",
         "Connection to tcp://127.0.0.1:554?timeout=0 failed: mail me@home"},
        {"a :// b@c", "a :// b@c"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, RtspUrl::maskedWithin(c.text)) << c.text;
    }
}

TEST(RtspUrl, ATextCutInsideAnAddressLosesThatAddressFromItsScheme) {
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"cannot open rtsp://admin:pa", "cannot open "},
        {"cannot open 'rtsp://admin:pa@s", "cannot open '"},
        {"from http://u:p@h/x to url=rtsps://ad", "from http://u:p@h/x to url="},
        {"from http://u:p@h/x to 10.0.0.2", "from http://u:p@h/x to 10.0.0.2"},
        {"'rtsp://u:p@h/x'", "'rtsp://u:p@h/x'"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, RtspUrl::withoutCutAddress(c.text)) << c.text;
    }
}

TEST(RtspUrl, WithoutCredentialsLeavesTheAddressOfTheStreamAlone) {
    struct Case {
        const char* url;
        const char* expected;
    } cases[] = {
        {"rtsp://admin:12345@10.0.0.2:554/live", "rtsp://10.0.0.2:554/live"},
        {"rtsp://ad%3Amin:p%40ss@10.0.0.2/live", "rtsp://10.0.0.2/live"},
        {"rtsp://admin:p@ss@10.0.0.2", "rtsp://10.0.0.2"},
        {"rtsp://:pw@10.0.0.2/a?b=1", "rtsp://10.0.0.2/a?b=1"},
        {"rtsp://10.0.0.2/live", "rtsp://10.0.0.2/live"},
        // An '@' behind the host belongs to the path, not to a login.
        {"rtsp://10.0.0.2/user@live", "rtsp://10.0.0.2/user@live"},
        {"rtsp://10.0.0.2?to=a@b", "rtsp://10.0.0.2?to=a@b"},
        {"/media/clip@1.mp4", "/media/clip@1.mp4"},
        {"rtsp://", "rtsp://"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, RtspUrl::withoutCredentials(c.url)) << c.url;
    }
}

TEST(RtspUrl, PercentEncodingKeepsOnlyUnreservedCharacters) {
    EXPECT_EQ("AZaz09-._~", RtspUrl::percentEncode("AZaz09-._~"));
    EXPECT_EQ("%3A%40%2F%25%3F%23%5B%5D%21%24%26%27%28%29%2A%2B%2C%3B%3D%20%00%FF",
              RtspUrl::percentEncode(std::string(":@/%?#[]!$&'()*+,;= \0\xFF", 22)));
}

}  // namespace
