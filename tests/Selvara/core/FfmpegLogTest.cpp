#include "FfmpegLog.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/avutil.h>
}

#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "LogCapture.h"

namespace {

using ffmpeg::Log;
using Message = std::pair<int, std::string>;

constexpr int kLogDebug = 1;
constexpr int kLogInfo = 2;
constexpr int kLogWarning = 3;
constexpr int kLogError = 4;
constexpr int kLogFatal = 5;

/// An object of FFmpeg's kind, as a demuxer is one: its class comes first.
struct FakeDemuxer {
    const AVClass* avClass;
};

const AVClass kRtspClass = {"rtsp",
                            av_default_item_name,
                            nullptr,
                            LIBAVUTIL_VERSION_INT,
                            0,
                            0,
                            AV_CLASS_CATEGORY_DEMUXER,
                            nullptr,
                            nullptr,
                            nullptr,
                            nullptr};

/// What FFmpeg puts in front of a line of object: "[name @ 0x...] ".
std::string prefixOf(const char* name, const void* object) {
    char prefix[64];
    std::snprintf(prefix, sizeof(prefix), "[%s @ %p] ", name, object);
    return prefix;
}

TEST(FfmpegLog, EachOfFfmpegsLevelsHasALevelOfTheLogAndTheProbesCodecsSayOnlyDebug) {
    struct Case {
        int ffmpeg;
        AVClassCategory category;
        int expected;
    } cases[] = {
        {AV_LOG_PANIC, AV_CLASS_CATEGORY_NA, kLogFatal},
        {AV_LOG_FATAL, AV_CLASS_CATEGORY_DEMUXER, kLogError},
        {AV_LOG_ERROR, AV_CLASS_CATEGORY_NA, kLogError},
        {AV_LOG_ERROR | AV_LOG_C(134), AV_CLASS_CATEGORY_DEMUXER, kLogError},
        {AV_LOG_ERROR, AV_CLASS_CATEGORY_BITSTREAM_FILTER, kLogError},
        {AV_LOG_WARNING, AV_CLASS_CATEGORY_DEMUXER, kLogWarning},
        {AV_LOG_INFO, AV_CLASS_CATEGORY_NA, kLogInfo},
        {AV_LOG_VERBOSE, AV_CLASS_CATEGORY_DEMUXER, kLogDebug},
        {AV_LOG_DEBUG, AV_CLASS_CATEGORY_NA, kLogDebug},
        {AV_LOG_TRACE, AV_CLASS_CATEGORY_NA, kLogDebug},
        // The decoder of the probe: concealment, missing references, no frame.
        {AV_LOG_INFO, AV_CLASS_CATEGORY_DECODER, kLogDebug},
        {AV_LOG_WARNING, AV_CLASS_CATEGORY_DECODER, kLogDebug},
        {AV_LOG_ERROR, AV_CLASS_CATEGORY_DECODER, kLogDebug},
        {AV_LOG_ERROR, AV_CLASS_CATEGORY_ENCODER, kLogDebug},
        {AV_LOG_PANIC, AV_CLASS_CATEGORY_DECODER, kLogFatal},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, Log::levelOf(c.ffmpeg, c.category))
            << "FFmpeg level " << c.ffmpeg << ", category " << c.category;
    }
}

/// One call of av_log: the object (null for none), FFmpeg's level and the text.
struct Piece {
    void* object;
    int level;
    std::string text;
};

/// What the log got from FFmpeg for pieces.
std::vector<Message> logged(const std::vector<Piece>& pieces) {
    LogCapture capture;
    Log::install();
    for (const Piece& piece : pieces) {
        av_log(piece.object, piece.level, "%s", piece.text.c_str());
    }
    return capture.messages();
}

TEST(FfmpegLog, MessagesReachTheLogAsWholeLinesWithoutControlsOrCredentials) {
    FakeDemuxer rtsp{&kRtspClass};
    const std::string demuxer = prefixOf("rtsp", &rtsp);
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> decoder(
        avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_H264)),
        [](AVCodecContext* context) { avcodec_free_context(&context); });
    ASSERT_NE(nullptr, decoder);
    const std::string h264 = prefixOf("h264", decoder.get());
    const std::string concealing = "concealing 200 DC, 200 AC, 200 MV errors in I frame\n";

    struct Case {
        const char* name;
        std::vector<Piece> pieces;
        std::vector<Message> expected;
    } cases[] = {
        {"the probe's concealment",
         {{decoder.get(), AV_LOG_INFO, concealing}},
         {{kLogDebug, h264 + concealing}}},
        {"a camera that refuses",
         {{&rtsp, AV_LOG_ERROR, "method DESCRIBE failed: 401 Unauthorized\n"}},
         {{kLogError, demuxer + "method DESCRIBE failed: 401 Unauthorized\n"}}},
        {"pieces of one line, at the most severe of their levels",
         {{&rtsp, AV_LOG_INFO, "Stream #0:0: "},
          {&rtsp, AV_LOG_WARNING, "Video: h264"},
          {&rtsp, AV_LOG_INFO, ", 25 fps\n"}},
         {{kLogWarning, demuxer + "Stream #0:0: Video: h264, 25 fps\n"}}},
        {"two lines in one message",
         {{&rtsp, AV_LOG_WARNING, "first\r\nsecond\n"}},
         {{kLogWarning, demuxer + "first\n"}, {kLogWarning, "second\n"}}},
        {"colour and control characters",
         {{nullptr, AV_LOG_ERROR | AV_LOG_C(134), "\x1b[31mred\x1b[0m\a\tend\n"}},
         {{kLogError, "?[31mred?[0m?\tend\n"}}},
        {"credentials in addresses",
         {{&rtsp, AV_LOG_ERROR,
           "cannot open 'rtsp://admin:pa@ss@10.0.0.2/live' or http://u:p@cam/x: refused\n"}},
         {{kLogError, demuxer + "cannot open 'rtsp://***@10.0.0.2/live' or http://***@cam/x: "
                                "refused\n"}}},
        {"FFmpeg's level filter: nothing beyond INFO",
         {{&rtsp, AV_LOG_VERBOSE, "SDP:\n"},
          {&rtsp, AV_LOG_DEBUG, "Authorization: Basic YWRtaW46c2VjcmV0\n"}},
         {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, logged(c.pieces)) << c.name;
    }
}

TEST(FfmpegLog, ALineLongerThanTheLongestIsCutAtAWordWithoutAHalfAddress) {
    std::string text;
    while (text.size() < Log::kLongestLine - 20) {
        text += "word ";
    }
    text += "rtsp://admin:secret@10.0.0.2/live and more\n";
    const std::vector<Message> messages = logged({{nullptr, AV_LOG_ERROR, text}});

    ASSERT_EQ(1u, messages.size());
    const std::string& line = messages[0].second;
    EXPECT_EQ(kLogError, messages[0].first);
    EXPECT_LE(line.size(), static_cast<size_t>(Log::kLongestLine) + 1);
    EXPECT_EQ(text.substr(0, line.size() - 4) + "...\n", line);
    EXPECT_EQ(std::string::npos, line.find("admin")) << line;
    // The next line is whole again.
    EXPECT_EQ((std::vector<Message>{{kLogInfo, "next\n"}}),
              logged({{nullptr, AV_LOG_INFO, "next\n"}}));
}

/// text repeated until it is at least size bytes long.
std::string repeated(const std::string& text, size_t size) {
    std::string whole;
    while (whole.size() < size) {
        whole += text;
    }
    return whole;
}

TEST(FfmpegLog, ALineStaysWithinTheLongestWithItsCutMarkAfterMaskingAndKeepsWhatFits) {
    FakeDemuxer rtsp{&kRtspClass};
    const std::string demuxer = prefixOf("rtsp", &rtsp);
    constexpr size_t kKept = Log::kLongestLine - 3;  // before the "..."
    const std::string shortLogins = repeated("rtsp://a@h ", 1100);
    const std::string shortLoginsMasked = repeated("rtsp://***@h ", 1500);
    // FFmpeg's text cut behind the '@' in the password: masking alone would show "s".
    const std::string cutAddress = ",rtsp://admin:pa@s";
    const std::string filler(Log::kLongestLine - demuxer.size() - cutAddress.size(), 'z');
    const std::string nearTheLongest = repeated("rtsp://a@h ", 990);
    // Every continuation byte of these characters lies in 0x80 to 0x9F.
    const std::string channelOne = "\xE9\x80\x9A\xE9\x81\x93\xE4\xB8\x80";  // "通道一"
    const std::string chinese = repeated(channelOne, 1100);
    const std::string longLogin = "rtsp://" + std::string(100, 'u') + "@h ";
    // A line of exactly the longest length that ends in an address with a login.
    const std::string lastAddress = " rtsp://admin:pw@10.0.0.2/live";
    const std::string longestFiller(Log::kLongestLine - demuxer.size() - lastAddress.size(), 'w');

    struct Case {
        const char* name;
        void* object;
        std::string text;
        std::string expected;
    } cases[] = {
        {"exactly the longest, in one piece with its line end", &rtsp,
         longestFiller + lastAddress + "\n",
         demuxer + longestFiller + " rtsp://***@10.0.0.2/live\n"},
        {"exactly the longest, in one piece with CR LF", &rtsp,
         longestFiller + lastAddress + "\r\n",
         demuxer + longestFiller + " rtsp://***@10.0.0.2/live\n"},
        {"one byte beyond the longest", nullptr, std::string(Log::kLongestLine + 1, 'v') + "\n",
         std::string(kKept, 'v') + "...\n"},
        {"a cut just behind a blank", nullptr, std::string(1022, 'x') + " and more\n",
         std::string(kKept, 'x') + "...\n"},
        {"no blank behind the prefix", &rtsp, std::string(1100, 'y') + "\n",
         demuxer + std::string(kKept - demuxer.size(), 'y') + "...\n"},
        {"a cut inside an address, no blank behind the prefix", &rtsp,
         filler + cutAddress + "s@10.0.0.2/live\n", demuxer + filler + ",...\n"},
        {"masking grows a line cut short", nullptr, shortLogins + "\n",
         shortLoginsMasked.substr(0, kKept) + "...\n"},
        {"masking grows a line beyond the longest", nullptr, nearTheLongest + "\n",
         shortLoginsMasked.substr(0, kKept) + "...\n"},
        {"a cut between two characters", nullptr, "a" + chinese + "\n",
         "a" + chinese.substr(0, (kKept - 1) / 3 * 3) + "...\n"},
        {"a cut of a line that masking shortens, between two characters", nullptr,
         longLogin + chinese + "\n",
         "rtsp://***@h " + chinese.substr(0, (Log::kLongestLine - longLogin.size()) / 3 * 3) +
             "...\n"},
        {"C1 controls as characters and as bare bytes, beside UTF-8 text", &rtsp,
         "\xC2\x9B?25l" + channelOne + "\xC2\x85|\x9BK|\x85|\xC0\x9B|\xE4\xB8|\xC2\xA0\n",
         demuxer + "??25l" + channelOne + "?|?K|?|\xC0?|\xE4\xB8|\xC2\xA0\n"},
    };
    for (const Case& c : cases) {
        const std::vector<Message> messages = logged({{c.object, AV_LOG_ERROR, c.text}});
        ASSERT_EQ(1u, messages.size()) << c.name;
        const std::string& line = messages[0].second;
        EXPECT_LE(line.size() - 1, static_cast<size_t>(Log::kLongestLine)) << c.name;
        EXPECT_EQ(c.expected, line) << c.name;
    }
}

TEST(FfmpegLog, LinesGivenInPiecesOnManyThreadsAtOnceStayWhole) {
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    LogCapture capture;
    Log::install();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                av_log(nullptr, AV_LOG_WARNING, "thread %d ", t);
                av_log(nullptr, AV_LOG_WARNING, "line ");
                av_log(nullptr, AV_LOG_WARNING, "%d\n", i);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }

    const std::vector<Message> messages = capture.messages();
    EXPECT_EQ(static_cast<size_t>(kThreads * kLines), messages.size());
    const std::regex whole("thread [0-3] line [0-9]+\n");
    for (const Message& message : messages) {
        EXPECT_EQ(kLogWarning, message.first);
        EXPECT_TRUE(std::regex_match(message.second, whole)) << message.second;
    }
}

}  // namespace
