// MANSRTSP messages: the INFO bodies platforms send, odd texts, the playback
// parameters read out of them, and the requests the codec writes.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <locale>
#include <stdexcept>
#include <string>
#include <vector>

#include "Mansrtsp.h"
#include "RtspMessage.h"

namespace {

using gbt::Mansrtsp;
using gbt::RtspMessage;

// Preset into outputs before a call; a value still equal to it afterwards shows that the call did
// not write that output.
constexpr int64_t kUntouched = -7;

// A failed parse records a test failure that includes the text, but the message is returned anyway
// so the caller's checks still run.
RtspMessage parsed(const std::string& text) {
    RtspMessage message;
    EXPECT_TRUE(message.parse(text.data(), static_cast<int>(text.size()))) << text;
    return message;
}

/// The same text with bare LF line ends.
std::string withBareLf(const std::string& text) {
    std::string lf;
    for (char c : text) {
        if (c != '\r') {
            lf += c;
        }
    }
    return lf;
}

// One INFO body a platform sends and what should be read from it; each case is run twice, once as
// written and once with bare LF line ends.
struct InfoCase {
    const char* what;
    std::string text;
    const char* method;
    const char* cseq;
    bool hasRange;
    int64_t start;  // kUntouched when the range names none
    bool hasScale;
    double scale;
};

TEST(RtspMessage, ReadsTheInfoBodiesPlatformsSendWithCrLfOrBareLf) {
    const std::vector<InfoCase> cases = {
        {"pause", "PAUSE RTSP/1.0\r\nCSeq: 123456789\r\nPauseTime: now\r\n\r\n", "PAUSE",
         "123456789", false, kUntouched, false, 0},
        {"resume", "PLAY RTSP/1.0\r\nCSeq: 2\r\nRange: npt=now-\r\n\r\n", "PLAY", "2", true,
         kUntouched, false, 0},
        {"seek", "PLAY RTSP/1.0\r\nCSeq: 3\r\nRange: npt=100-\r\n\r\n", "PLAY", "3", true, 100000,
         false, 0},
        {"speed", "PLAY RTSP/1.0\r\nCSeq: 4\r\nScale: 2.000000\r\n\r\n", "PLAY", "4", false,
         kUntouched, true, 2.0},
        {"slow", "PLAY MANSRTSP/1.0\r\nCSeq: 5\r\nScale: 0.5\r\n\r\n", "PLAY", "5", false,
         kUntouched, true, 0.5},
    };
    for (const InfoCase& c : cases) {
        // Both line-end forms must give the same method, CSeq, empty body, range and scale.
        for (const std::string& text : {c.text, withBareLf(c.text)}) {
            RtspMessage message = parsed(text);
            EXPECT_TRUE(message.isRequest()) << c.what;
            EXPECT_EQ(message.getMethod(), c.method) << c.what;
            std::string cseq;
            EXPECT_TRUE(message.getHeader("CSeq", cseq)) << c.what;
            EXPECT_EQ(cseq, c.cseq) << c.what;
            EXPECT_EQ(message.body, "") << c.what;
            int64_t start = kUntouched;
            int64_t end = kUntouched;
            // For "npt=100-", start becomes 100000, so seconds come out as milliseconds;
            // "npt=now-" returns true yet leaves start untouched, and no case names an end.
            EXPECT_EQ(Mansrtsp::parseRange(message, start, end), c.hasRange) << c.what;
            EXPECT_EQ(start, c.start) << c.what;
            EXPECT_EQ(end, kUntouched) << c.what;
            double scale = -1;
            EXPECT_EQ(Mansrtsp::parseScale(message, scale), c.hasScale) << c.what;
            // When parseScale refuses, the preset -1 must survive.
            EXPECT_EQ(scale, c.hasScale ? c.scale : -1) << c.what;
        }
    }
}

TEST(RtspMessage, StatusLinesMakeResponses) {
    RtspMessage message = parsed("MANSRTSP/1.0 200 OK\r\nCSeq: 3\r\n\r\n");
    EXPECT_FALSE(message.isRequest());
    EXPECT_TRUE(message.isResponse());
    EXPECT_EQ(message.getStatusCode(), 200);
    EXPECT_EQ(message.getReason(), "OK");
    EXPECT_EQ(message.startLine, "MANSRTSP/1.0 200 OK");

    // The reason phrase keeps its inner space, and a status line ending in bare LF is accepted.
    RtspMessage reasons = parsed("MANSRTSP/1.0 457 Invalid Range\n\n");
    EXPECT_EQ(reasons.getStatusCode(), 457);
    EXPECT_EQ(reasons.getReason(), "Invalid Range");

    // A status code too large for int saturates to INT_MAX instead of wrapping.
    RtspMessage huge = parsed("MANSRTSP/1.0 99999999999999999999 Odd\r\n\r\n");
    EXPECT_EQ(huge.getStatusCode(), std::numeric_limits<int>::max());
}

TEST(RtspMessage, HeaderBlocksOfAnyShape) {
    struct Case {
        const char* what;
        std::string text;
        size_t headers;
        const char* body;
    } cases[] = {
        {"empty block, then a body", "PLAY MANSRTSP/1.0\r\n\r\nbody", 0, "body"},
        {"empty block, bare LF", "PLAY MANSRTSP/1.0\n\nbody", 0, "body"},
        {"no empty line: no body", "PLAY MANSRTSP/1.0\r\nCSeq: 1\r\nScale: 2", 2, ""},
        {"start line alone", "PLAY MANSRTSP/1.0\r\n", 0, ""},
        {"body with its own blank lines", "MANSRTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\na\r\n\r\nb", 1,
         "a\r\n\r\nb"},
        {"line without colon", "PLAY MANSRTSP/1.0\r\nOdd\r\n\r\n", 1, ""},
        {"mixed line ends", "PLAY MANSRTSP/1.0\nCSeq: 1\r\nScale: 2\n\r\nx", 2, "x"},
    };
    // The first empty line splits head from body, so blank lines inside the body stay in it; with
    // no empty line at all, everything after the start line is headers and the body is empty; a
    // line without a colon still counts as a header.
    for (const Case& c : cases) {
        RtspMessage message = parsed(c.text);
        EXPECT_EQ(message.headers.size(), c.headers) << c.what;
        EXPECT_EQ(message.body, c.body) << c.what;
    }
    // Odd has no colon, so its value is empty; the tab and spaces before 9 do not matter, because
    // the later CSeq 10 replaces it.
    RtspMessage odd = parsed("PLAY MANSRTSP/1.0\r\nOdd\r\nCSeq:\t  9\r\nCSeq: 10\r\n\r\n");
    std::string value = "x";
    EXPECT_TRUE(odd.getHeader("Odd", value));
    EXPECT_EQ(value, "");
    EXPECT_TRUE(odd.getHeader("CSeq", value));
    EXPECT_EQ(value, "10") << "a repeated name keeps the last value";
}

TEST(RtspMessage, TextWithoutLineEndIsRefusedAndTheLengthBoundsEverySearch) {
    RtspMessage message;
    const std::string noEnd = "PLAY MANSRTSP/1.0";
    EXPECT_FALSE(message.parse(noEnd.data(), static_cast<int>(noEnd.size())));
    // Null data and zero length are both refused.
    EXPECT_FALSE(message.parse(nullptr, 5));
    EXPECT_FALSE(message.parse(noEnd.data(), 0));

    // The buffer holds more than the given length, and no NUL: nothing beyond the
    // length may be read (the line end lies just outside it).
    const std::string buffer = "PLAY MANSRTSP/1.0\r\nCSeq: 1\r\n\r\nbodyMORE";
    // Seventeen bytes stop just before the first CR LF, so the start line has no line end within
    // range.
    EXPECT_FALSE(message.parse(buffer.data(), 17));
    // Twenty-eight bytes cover the start line (19) and the CSeq line (9) but stop before the blank
    // line, so one header is read and the body is empty.
    EXPECT_TRUE(message.parse(buffer.data(), 28));
    EXPECT_EQ(message.headers.size(), 1u);
    EXPECT_EQ(message.body, "");
    // The full length of 38 minus 4 cuts off "MORE", leaving "body" as the body.
    EXPECT_TRUE(message.parse(buffer.data(), static_cast<int>(buffer.size()) - 4));
    EXPECT_EQ(message.body, "body");
    // The vector copy carries no trailing NUL, so parsing must rely on the length alone; the whole
    // tail, including MORE, becomes the body.
    std::vector<char> unterminated(buffer.begin(), buffer.end());
    EXPECT_TRUE(message.parse(unterminated.data(), static_cast<int>(unterminated.size())));
    EXPECT_EQ(message.body, "bodyMORE");
}

TEST(RtspMessage, ParsingAgainStartsFromNothing) {
    RtspMessage message = parsed("MANSRTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\nbody");
    // Twenty is exactly the length of "PAUSE MANSRTSP/1.0\r\n"; the status code, reason, headers
    // and body of the earlier response must all be cleared.
    EXPECT_TRUE(message.parse("PAUSE MANSRTSP/1.0\r\n", 20));
    EXPECT_EQ(message.getStatusCode(), 0);
    EXPECT_EQ(message.getReason(), "");
    EXPECT_TRUE(message.headers.empty());
    EXPECT_EQ(message.body, "");
    EXPECT_EQ(message.getMethod(), "PAUSE");
    EXPECT_EQ(message.version, "MANSRTSP/1.0");
}

TEST(RtspMessage, HeaderNamesAreExactOrCaseBlindAsAsked) {
    RtspMessage message = parsed(
        "PLAY MANSRTSP/1.0\r\nrange: npt=12.5-20\r\nContent-Length: 4\r\n"
        "Content-Type: Application/MANSRTSP\r\n\r\n");
    std::string value;
    // getHeader and hasHeader match the name exactly, while the NoCase variants and findHeader
    // ignore case; findHeader returns headers.end() when the name is absent.
    EXPECT_FALSE(message.getHeader("Range", value));
    EXPECT_FALSE(message.hasHeader("Range"));
    EXPECT_TRUE(message.hasHeaderNoCase("RANGE"));
    EXPECT_TRUE(message.getHeaderNoCase("Range", value));
    EXPECT_EQ(value, "npt=12.5-20");
    EXPECT_EQ(message.findHeader("rAnGe")->first, "range");
    EXPECT_EQ(message.findHeader("Scale"), message.headers.end());
    EXPECT_EQ(message.getContentLength(), 4);
    EXPECT_TRUE(message.getContentType(value));
    EXPECT_EQ(value, "Application/MANSRTSP");

    int64_t start = 0;
    int64_t end = 0;
    // Fractional seconds convert to milliseconds: 12.5 becomes 12500 and 20 becomes 20000.
    EXPECT_TRUE(Mansrtsp::parseRange(message, start, end));
    EXPECT_EQ(start, 12500);
    EXPECT_EQ(end, 20000);

    // A missing or negative Content-Length gives 0, and one beyond int range gives INT_MAX.
    EXPECT_EQ(parsed("PLAY MANSRTSP/1.0\r\n\r\n").getContentLength(), 0);
    EXPECT_EQ(parsed("PLAY MANSRTSP/1.0\r\nContent-Length: -5\r\n\r\n").getContentLength(), 0);
    EXPECT_EQ(parsed("PLAY MANSRTSP/1.0\r\nContent-Length: 99999999999\r\n\r\n").getContentLength(),
              std::numeric_limits<int>::max());
}

TEST(Mansrtsp, RangesWithoutNptAreRefusedAndHugeNumbersClamped) {
    struct Case {
        const char* range;
        bool read;
        int64_t start;
        int64_t end;
    } cases[] = {
        {"npt=now-", true, kUntouched, kUntouched},
        {"NPT=100-", true, 100000, kUntouched},
        {"Npt=12.5-20", true, 12500, 20000},
        {"npt=0-", true, 0, kUntouched},
        {"npt=100", true, 100000, kUntouched},
        {"npt=-30", true, kUntouched, 30000},
        {"npt= 5 - 6 ", true, 5000, 6000},
        {"npt=abc-", true, 0, kUntouched},
        {"npt=99999999999999999999-", true, std::numeric_limits<int64_t>::max(), kUntouched},
        {"npt=1e300-1e400", true, std::numeric_limits<int64_t>::max(), 0},
        {"npt=nan-inf", true, 0, 0},
        {"100-200", false, kUntouched, kUntouched},
        {"smpte=10:07:00-10:07:33", false, kUntouched, kUntouched},
        {"npt", false, kUntouched, kUntouched},
        {"", false, kUntouched, kUntouched},
    };
    // The npt= prefix is matched case-blind, and a missing dash or side leaves the other output
    // untouched. Spaces are tolerated and a non-number reads as 0. Overflow clamps to the int64
    // maximum, while 1e400, nan and inf give 0. Without npt= the range is refused and both outputs
    // stay.
    for (const Case& c : cases) {
        RtspMessage message = Mansrtsp::makeRequest("PLAY");
        message.setHeader("Range", std::string(c.range));
        int64_t start = kUntouched;
        int64_t end = kUntouched;
        EXPECT_EQ(Mansrtsp::parseRange(message, start, end), c.read) << c.range;
        EXPECT_EQ(start, c.start) << c.range;
        EXPECT_EQ(end, c.end) << c.range;
    }
    int64_t start = kUntouched;
    int64_t end = kUntouched;
    // A request with no Range header at all is refused as well.
    EXPECT_FALSE(Mansrtsp::parseRange(Mansrtsp::makeRequest("PLAY"), start, end));
}

TEST(Mansrtsp, ScalesThatAreNoFiniteNumberAreRefused) {
    struct Case {
        const char* scale;
        bool read;
        double value;
    } cases[] = {
        {"2.000000", true, 2.0}, {" 0.25", true, 0.25}, {"-1", true, -1.0},  {"fast", false, 9.0},
        {"", false, 9.0},        {"1e400", false, 9.0}, {"nan", false, 9.0}, {"inf", false, 9.0},
    };
    for (const Case& c : cases) {
        RtspMessage message = Mansrtsp::makeRequest("PLAY");
        // The header is stored as "sCaLe", yet it is still expected to be read. Negative values
        // are accepted, but text, empty, overflowing, nan and inf values are refused and leave the
        // preset 9.0.
        message.setHeader("sCaLe", std::string(c.scale));
        double scale = 9.0;
        EXPECT_EQ(Mansrtsp::parseScale(message, scale), c.read) << c.scale;
        EXPECT_EQ(scale, c.value) << c.scale;
    }
}

TEST(Mansrtsp, BuildersWriteTheStandardRequestsInNameOrder) {
    // A start of -1 writes npt=now-, and a scale of 0 omits the Scale header; 2.0 is written as
    // "2", and headers come out sorted by name, CSeq before PauseTime, Range and Scale.
    EXPECT_EQ(Mansrtsp::makePlay(1, -1, 0).toString(),
              "PLAY MANSRTSP/1.0\r\nCSeq: 1\r\nRange: npt=now-\r\n\r\n");
    EXPECT_EQ(Mansrtsp::makePlay(2, 100, 2.0).toString(),
              "PLAY MANSRTSP/1.0\r\nCSeq: 2\r\nRange: npt=100-\r\nScale: 2\r\n\r\n");
    EXPECT_EQ(Mansrtsp::makeScale(3, 0.5).toString(),
              "PLAY MANSRTSP/1.0\r\nCSeq: 3\r\nScale: 0.5\r\n\r\n");
    EXPECT_EQ(Mansrtsp::makePause(4).toString(),
              "PAUSE MANSRTSP/1.0\r\nCSeq: 4\r\nPauseTime: now\r\n\r\n");
    EXPECT_EQ(Mansrtsp::makeTeardown(5).toString(), "TEARDOWN MANSRTSP/1.0\r\nCSeq: 5\r\n\r\n");

    RtspMessage response = Mansrtsp::makeResponse(200, "OK");
    // A CSeq beyond int range is written in full, and the written response must parse back to the
    // same status and body.
    response.setHeader("CSeq", int64_t{9876543210});
    response.body = "x";
    const std::string text = response.toString();
    EXPECT_EQ(text, "MANSRTSP/1.0 200 OK\r\nCSeq: 9876543210\r\n\r\nx");
    RtspMessage back = parsed(text);
    EXPECT_EQ(back.getStatusCode(), 200);
    EXPECT_EQ(back.body, "x");
}

TEST(Mansrtsp, ScalesAreWrittenWithAPointWhateverTheLocale) {
    std::string text;
    try {
        // Constructing a locale that is not installed throws runtime_error, so the test is skipped
        // rather than failed; the global locale is restored before any check runs.
        std::locale previous = std::locale::global(std::locale("de_DE.UTF-8"));
        text = Mansrtsp::makeScale(1, 0.5).toString();
        std::locale::global(previous);
    } catch (const std::runtime_error&) {
        GTEST_SKIP() << "no locale with a decimal comma installed";
    }
    // Under a locale that writes a decimal comma, the number must still be written as 0.5.
    EXPECT_NE(text.find("Scale: 0.5\r\n"), std::string::npos) << text;
}

}  // namespace
