// FFmpeg's messages at a camera open, with the log set up as the program sets it
// up: a GStreamer RTSP camera joined while it streams (so that the probe's decoder
// begins between key frames), the same camera refusing a wrong password, and an
// address where no camera listens.

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "CLog.h"
#include "CMediaReader.h"
#include "FileUtil.h"
#include "GatewayLog.h"
#include "RtspCamera.h"
#include "TestSupport.h"

namespace gateway_test {
namespace {

using av::CMediaReader;

/// The log's lines on the console without the kit's settings begin with the
/// date and time, then the level.
const std::string kStamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )";
const std::regex kPrefixed(kStamp + R"((debug|info|warning|error|fatal) \| .*)");

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

/// The lines of text that match pattern.
std::vector<std::string> matching(const std::string& text, const std::string& pattern) {
    const std::regex wanted(pattern);
    std::vector<std::string> found;
    for (const std::string& line : linesOf(text)) {
        if (std::regex_match(line, wanted)) {
            found.push_back(line);
        }
    }
    return found;
}

/// What the program's console got on standard output and standard error.
struct Console {
    std::string out;
    std::string err;
};

/// Sets the log up in a folder of no kit settings, as the program does, and
/// opens each address with a reader of its own while the readers before it
/// stay open.
Console openWithTheProgramsLog(const std::vector<std::string>& urls) {
    testsupport::ScratchFolder folder;
    const std::string workingFolder = comn::getCurrentDir();
    EXPECT_EQ(0, chdir(folder.path().c_str()));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    GatewayLog::setUp();
    {
        std::vector<std::unique_ptr<CMediaReader>> readers;
        for (const std::string& url : urls) {
            readers.push_back(std::make_unique<CMediaReader>());
            readers.back()->open(url, "");
        }
    }
    Console console;
    console.err = testing::internal::GetCapturedStderr();
    console.out = testing::internal::GetCapturedStdout();
    CLog::reset();
    EXPECT_EQ(0, chdir(workingFolder.c_str()));
    return console;
}

TEST(FfmpegLogCamera, AtACameraOpenFfmpegsLinesCarryTheLogsPrefixTheProbesConcealmentAsDebug) {
    if (!haveGstreamerRtsp()) {
        GTEST_SKIP() << "GStreamer's RTSP server (gir1.2-gst-rtsp-server-1.0, python3-gi, "
                        "x264enc, alawenc) is not installed";
    }
    RtspCamera camera(true);
    ASSERT_TRUE(camera.up());
    const int nobody = testsupport::freePort(testsupport::Transport::kTcp);
    const std::string right = camera.url(RtspCamera::kUser, RtspCamera::kPassword);
    // The second reader joins the stream the first keeps going, between key frames.
    const Console console = openWithTheProgramsLog(
        {right, right, camera.url(RtspCamera::kUser, "wrong"),
         RtspUrl::withCredentials("rtsp://127.0.0.1:" + std::to_string(nobody) + "/live",
                                  RtspCamera::kUser, RtspCamera::kPassword)});

    for (const std::string& line : linesOf(console.err)) {
        EXPECT_TRUE(std::regex_match(line, kPrefixed)) << "a raw line on standard error: " << line;
    }
    const std::string concealing =
        R"(.* debug \| \[h264 @ 0x[0-9a-f]+\] concealing \d+ DC, \d+ AC, \d+ MV errors in . frame)";
    EXPECT_FALSE(matching(console.out, concealing).empty()) << console.out;
    EXPECT_TRUE(matching(console.out, R"(.* (warning|error|fatal) \| \[h264 @.*)").empty())
        << console.out;
    // What the operator acts on: the camera refused the login, nobody listens.
    for (const std::string& refusal :
         {std::string(R"(\[rtsp @ 0x[0-9a-f]+\] method DESCRIBE failed: 401 Unauthorized)"),
          R"(\[tcp @ 0x[0-9a-f]+\] Connection to tcp://127\.0\.0\.1:)" + std::to_string(nobody) +
              R"(\?timeout=0 failed: Connection refused)"}) {
        const std::string shown = kStamp + R"(error \| )" + refusal;
        EXPECT_EQ(1u, matching(console.out, shown).size()) << refusal << "\n" << console.out;
        EXPECT_EQ(1u, matching(console.err, shown).size()) << refusal << "\n" << console.err;
    }
    // The kit's file beside the program holds them too.
    const std::string file = testsupport::ScratchFolder::read(
        comn::joinPath(comn::getModuleDir(), std::string("GbtDevice.log")));
    EXPECT_FALSE(
        matching(file, ".*error \\| \\[tcp @ .*127\\.0\\.0\\.1:" + std::to_string(nobody) + "\\?.*")
            .empty());
    EXPECT_EQ(std::string::npos, (console.out + console.err).find("Secret"));
}

}  // namespace
}  // namespace gateway_test
