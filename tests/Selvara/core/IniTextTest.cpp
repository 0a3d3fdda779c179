#include "IniText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

TEST(IniText, OnlyLinesThatAreNoIniLinesAreLeftOut) {
    struct Case {
        const char* what;
        std::string text;
        std::string kept;
        std::vector<int> stray;
    } cases[] = {
        {"a clean file",
         "; settings\n[Sip]\nIP=1.2.3.4\n\n  # note\n[Demo]\nPlaybackFile=a b\n",
         "; settings\n[Sip]\nIP=1.2.3.4\n\n  # note\n[Demo]\nPlaybackFile=a b\n",
         {}},
        {"CR LF line ends", "[Sip]\r\nPort=7070\r\n", "[Sip]\nPort=7070\n", {}},
        {"a page of HTML", "<html>\n<body>it works</body>\n</html>\n", "", {1, 2, 3}},
        {"a line without '=' in a section",
         "[Server]\nPort 5060\nIP=10.0.0.5\n",
         "[Server]\nIP=10.0.0.5\n",
         {2}},
        {"settings before any section", "Port=5060\n[Sip]\nPort=7070\n", "[Sip]\nPort=7070\n", {1}},
        {"a broken section line takes its settings along",
         "[Server]\nIP=10.0.0.5\n[Junk\nUser=x\n[Demo]\nPlaybackFile=p\n",
         "[Server]\nIP=10.0.0.5\n[Demo]\nPlaybackFile=p\n",
         {3, 4}},
        {"a NUL byte",
         std::string("[Sip]\nPort=70\0"
                     "70\nIP=1.2.3.4\n",
                     27),
         "[Sip]\nIP=1.2.3.4\n",
         {2}},
        {"binary bytes before the settings",
         "\x89PNG\r\n\x1a\n\0\0\0\rIHDR=\x01\n[Sip]\nPort=7070\n"s,
         "[Sip]\nPort=7070\n",
         {1, 2, 3}},
    };
    for (const Case& c : cases) {
        std::vector<int> stray;
        EXPECT_EQ(c.kept, IniText::clean(c.text, stray)) << c.what;
        EXPECT_EQ(c.stray, stray) << c.what;
    }
}

}  // namespace
