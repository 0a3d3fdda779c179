#pragma once

// Shared pieces of the MANSCDP codec tests: bodies written as lists of lines,
// documents parsed as the SIP agent parses them, the real xmllint as judge of
// well-formedness and as the pretty-printer platforms use, and a fixed time zone.

#include <gtest/gtest.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace manscdp_test {

/// The declaration of every body the kit writes: its bytes leave as GB18030.
constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"GB2312\"?>";

/// A record with every byte zero, as the decoders' callers hand them in.
template <typename Record>
Record zeroed() {
    Record record;
    std::memset(&record, 0, sizeof(record));
    return record;
}

/// The lines, each ended with CR LF.
inline std::string crlfLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\r\n";
    }
    return text;
}

/// A whole body: declaration, root, head, the body lines, closing root tag.
inline std::string manscdpBody(const std::string& root, const std::string& cmdType, int sn,
                               const std::string& deviceId,
                               const std::vector<std::string>& bodyLines) {
    std::string text =
        crlfLines({kDeclaration, "<" + root + ">", "<CmdType>" + cmdType + "</CmdType>",
                   "<SN>" + std::to_string(sn) + "</SN>", "<DeviceID>" + deviceId + "</DeviceID>"});
    text += crlfLines(bodyLines);
    text += "</" + root + ">\r\n";
    return text;
}

/// Parses text as the SIP agent does: entities processed, white space kept,
/// explicit length.
inline std::unique_ptr<tinyxml2::XMLDocument> parse(const std::string& text) {
    auto document = std::make_unique<tinyxml2::XMLDocument>(true, tinyxml2::PRESERVE_WHITESPACE);
    EXPECT_EQ(document->Parse(text.data(), text.size()), tinyxml2::XML_SUCCESS) << text;
    return document;
}

/// A file in the temporary folder holding text, removed with the object.
class TempXmlFile {
public:
    explicit TempXmlFile(const std::string& text) {
        char name[] = "/tmp/manscdp-XXXXXX";
        int fd = mkstemp(name);
        if (fd >= 0) {
            ::close(fd);
            m_path = name;
            std::ofstream(m_path, std::ios::binary) << text;
        }
    }
    ~TempXmlFile() {
        if (!m_path.empty()) {
            std::remove(m_path.c_str());
        }
    }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

/// Runs command and returns its standard output and exit status.
inline std::string runCommand(const std::string& command, int* status) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        *status = -1;
        return output;
    }
    char buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        output.append(buffer, got);
    }
    *status = pclose(pipe);
    return output;
}

/// What xmllint --noout says about text: empty when it is well-formed XML.
inline std::string xmllintComplaint(const std::string& text) {
    TempXmlFile file(text);
    int status = 0;
    std::string output = runCommand("xmllint --noout '" + file.path() + "' 2>&1", &status);
    if (status != 0 && output.empty()) {
        output = "xmllint failed with status " + std::to_string(status);
    }
    return output;
}

/// text pretty-printed by xmllint --format (indented, one element per line).
inline std::string xmllintFormat(const std::string& text) {
    TempXmlFile file(text);
    int status = 0;
    std::string output = runCommand("xmllint --format '" + file.path() + "' 2>/dev/null", &status);
    EXPECT_EQ(status, 0) << text;
    return output;
}

/// 2023-11-14T22:13:20 UTC and its text in China Standard Time.
constexpr int64_t kTime = 1700000000;
constexpr char kTimeText[] = "2023-11-15T06:13:20";
/// One hour later.
constexpr int64_t kLaterTime = 1700003600;
constexpr char kLaterTimeText[] = "2023-11-15T07:13:20";

/// Runs each test in China Standard Time (UTC+8, no daylight saving) so that
/// time texts are fixed; puts the process's zone back afterwards.
class ChinaTimeZone : public testing::Test {
protected:
    void SetUp() override {
        const char* zone = std::getenv("TZ");
        m_hadZone = zone != nullptr;
        if (m_hadZone) {
            m_savedZone = zone;
        }
        setenv("TZ", "CST-8", 1);
        tzset();
    }
    void TearDown() override {
        if (m_hadZone) {
            setenv("TZ", m_savedZone.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    bool m_hadZone = false;
    std::string m_savedZone;
};

/// Copies text into a fixed field, cut to its size.
template <size_t N>
void setText(char (&field)[N], const char* text) {
    std::snprintf(field, N, "%s", text);
}

}  // namespace manscdp_test
