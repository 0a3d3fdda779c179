// The GB/T 28181 view of an INVITE: what SessionInfo reads from the offers of
// the field and from odd ones, how SdpUtil picks a format, and the f= texts
// GbtUtil writes for the device's streams.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "GbtFeature.h"
#include "GbtUtil.h"
#include "PlatformOffers.h"
#include "SdpUtil.h"
#include "SessionInfo.h"

namespace {

using platform_offers::sdpText;

// Records a failure if parse reports false and returns the parsed view by value.
SessionInfo parsed(const std::string& text) {
    SessionInfo info;
    EXPECT_TRUE(info.parse(text));
    return info;
}

struct OfferCase {
    const char* what;
    std::string text;
    int operation;
    bool record;
    bool talk;
    int64_t start;
    int64_t end;
    const char* uriId;
    int downloadSpeed;
    unsigned ssrc;
};

TEST(SessionInfo, ReadsWhatTheOffersOfTheFieldAskFor) {
    const std::vector<OfferCase> cases = {
        {"live UDP", platform_offers::liveUdp(), 1, false, false, 0, 0, "", 1, 100000001},
        {"live TCP passive", platform_offers::liveTcpPassive(), 1, false, false, 0, 0, "", 1,
         100000002},
        {"live TCP active", platform_offers::liveTcpActive(), 1, false, false, 0, 0, "", 1,
         100000003},
        {"playback", platform_offers::playback(), 2, true, false, 1700000000, 1700003600,
         platform_offers::kChannelId, 1, 1100000004},
        {"download", platform_offers::download(), 3, true, false, 1700000000, 1700003600,
         platform_offers::kChannelId, 4, 1100000005},
        {"talk TCP", platform_offers::talkTcp(), 4, false, true, 0, 0, "", 1, 100000006},
        {"talk UDP", platform_offers::talkUdp(), 4, false, true, 0, 0, "", 1, 100000007},
    };
    for (const OfferCase& c : cases) {
        SessionInfo info = parsed(c.text);
        // The table maps live to 1, playback to 2, download to 3 and talk to 4. Start and end come
        // from t= and uriId from the part of u= before the colon, and only the recordings have
        // them.
        EXPECT_EQ(info.getOperation(), c.operation) << c.what;
        EXPECT_EQ(info.isRecord(), c.record) << c.what;
        EXPECT_EQ(info.isTalk(), c.talk) << c.what;
        EXPECT_EQ(info.getStartTime(), c.start) << c.what;
        EXPECT_EQ(info.getEndTime(), c.end) << c.what;
        EXPECT_EQ(*info.getUriId(), c.uriId) << c.what;
        EXPECT_EQ(info.getUriParameter(), 0) << c.what;
        // The download speed is 1 unless a download offer carries downloadspeed.
        EXPECT_EQ(info.getDownloadSpeed(), c.downloadSpeed) << c.what;
        unsigned ssrc = 0;
        // The SSRC comes from y= read as decimal, so "0100000001" gives 100000001.
        EXPECT_TRUE(info.getSsrc(ssrc)) << c.what;
        EXPECT_EQ(ssrc, c.ssrc) << c.what;
        EXPECT_EQ(info.getUsername(), "34020000002000000001") << c.what;
    }
    GBT_Feature feature{};
    // The talk offer's f= fills the audio fields. Live UDP has no f= line, so getFeature fails.
    EXPECT_TRUE(parsed(platform_offers::talkTcp()).getFeature(&feature));
    EXPECT_EQ(feature.audioCodec, 1);
    EXPECT_EQ(feature.audioBitrate, 8);
    EXPECT_EQ(feature.sampleRate, 1);
    EXPECT_FALSE(parsed(platform_offers::liveUdp()).getFeature(&feature));
}

TEST(SessionInfo, SessionNamesInAnyCaseGiveTheOperation) {
    struct Case {
        const char* name;
        const char* media;
        int operation;
    } cases[] = {
        {"Playback", "video", 2}, {"PLAYBACK", "video", 2},  {"playback", "video", 2},
        {"Download", "video", 3}, {"Play", "video", 1},      {"PLAY", "video", 1},
        {"Play", "audio", 4},     {"Talk", "audio", 4},      {"talk", "video", 4},
        {"Live", "video", 0},     {"Play back", "video", 0}, {"", "video", 0},
    };
    for (const Case& c : cases) {
        SessionInfo info = parsed(sdpText(
            {std::string("s=") + c.name, std::string("m=") + c.media + " 6000 RTP/AVP 96"}));
        // The operation comes from s= ignoring case, but the media type also counts: "Play" with
        // audio gives talk (4), while "Talk" gives 4 with either media. Names like "Live" or "Play
        // back", or an empty name, give 0.
        EXPECT_EQ(info.getOperation(), c.operation) << c.name << " " << c.media;
        EXPECT_EQ(info.getSessionName(), c.name);
    }
    // Without an s= line the operation is 0.
    EXPECT_EQ(parsed("m=video 6000 RTP/AVP 96\r\n").getOperation(), 0) << "no s= line";
}

TEST(SessionInfo, DownloadAttributesAreReadAtSessionOrMediaLevelAndBounded) {
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        int speed;
        int64_t size;
    } cases[] = {
        {"session level",
         {"s=Download", "a=downloadspeed:4", "a=filesize:1024", "m=video 6000 RTP/AVP 96"},
         4,
         1024},
        {"after the m= line",
         {"s=Download", "m=video 6000 RTP/AVP 96", "a=downloadspeed:8", "a=filesize:12345678901"},
         8,
         12345678901},
        {"absent", {"s=Download", "m=video 6000 RTP/AVP 96"}, 1, 0},
        {"not numbers", {"s=Download", "a=downloadspeed:fast", "a=filesize:big"}, 1, 0},
        {"zero or negative speed", {"s=Download", "a=downloadspeed:0"}, 1, 0},
        {"negative speed", {"s=Download", "a=downloadspeed:-4"}, 1, 0},
        {"huge speed", {"s=Download", "a=downloadspeed:99999999999"}, 1, 0},
        {"large speed", {"s=Download", "a=downloadspeed:1000"}, SessionInfo::kMaxDownloadSpeed, 0},
        {"playback never reads them", {"s=Playback", "a=downloadspeed:4", "a=filesize:1024"}, 1, 0},
    };
    // downloadspeed and filesize are read at session or media level. The speed stays 1 when
    // absent, unreadable, zero, negative or too large for int, and a value above kMaxDownloadSpeed
    // is cut to it. filesize is 64-bit and defaults to 0. Playback ignores both.
    for (const Case& c : cases) {
        SessionInfo info = parsed(sdpText(c.lines));
        EXPECT_EQ(info.getDownloadSpeed(), c.speed) << c.what;
        EXPECT_EQ(info.getFileSize(), c.size) << c.what;
    }
}

TEST(SessionInfo, RecordRangesAndUrisAreReadAndClamped) {
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        int64_t start;
        int64_t end;
        const char* uriId;
        int uriParameter;
    } cases[] = {
        {"channel and 0",
         {"s=Playback", "u=34020000001320000001:0", "t=1700000000 1700003600"},
         1700000000,
         1700003600,
         "34020000001320000001",
         0},
        {"fraction dropped",
         {"s=Playback", "u=id:3", "t=1700000000.9 1700003600.5"},
         1700000000,
         1700003600,
         "id",
         3},
        {"no colon", {"s=Playback", "u=34020000001320000001", "t=0 0"}, 0, 0, "", 0},
        {"no number", {"s=Playback", "u=id:x"}, 0, 0, "id", 0},
        {"beyond int64",
         {"s=Download", "t=1e300 -1e300"},
         std::numeric_limits<int64_t>::max(),
         std::numeric_limits<int64_t>::min(),
         "",
         0},
        {"not numbers", {"s=Playback", "t=nan inf"}, 0, 0, "", 0},
    };
    // Times are truncated toward zero, so 1700000000.9 gives 1700000000. Values beyond int64 clamp
    // to its limits, and "nan" and "inf" both give 0. A u= without a colon leaves uriId empty, and
    // a non-numeric parameter gives 0.
    for (const Case& c : cases) {
        SessionInfo info = parsed(sdpText(c.lines));
        EXPECT_EQ(info.getStartTime(), c.start) << c.what;
        EXPECT_EQ(info.getEndTime(), c.end) << c.what;
        EXPECT_EQ(*info.getUriId(), c.uriId) << c.what;
        EXPECT_EQ(info.getUriParameter(), c.uriParameter) << c.what;
    }
    // Play reads no range.
    SessionInfo play = parsed(sdpText({"s=Play", "u=id:3", "t=5 6", "m=video 1 RTP/AVP 96"}));
    EXPECT_EQ(play.getStartTime(), 0);
    // u= is not read for Play either.
    EXPECT_EQ(*play.getUriId(), "");
}

TEST(SessionInfo, SsrcAndSubject) {
    SessionInfo info;
    // The subject text is "sender:seq,receiver:seq". The sender id also becomes deviceId.
    info.setSubject("34020000001320000001:0100000001,34020000002000000001:0");
    EXPECT_EQ(info.deviceId, "34020000001320000001");
    EXPECT_STREQ(info.getSenderId(), "34020000001320000001");
    EXPECT_STREQ(info.getReceiverId(), "34020000002000000001");
    EXPECT_STREQ(info.getSubject()->sseq, "0100000001");

    GBT_Subject own{};
    // snprintf bounds the copy to the fixed-size senderId array and terminates it.
    std::snprintf(own.senderId, sizeof(own.senderId), "%s", "34020000001370000001");
    info.setSubject(own);
    EXPECT_STREQ(info.getSenderId(), "34020000001370000001");
    EXPECT_EQ(info.deviceId, "34020000001320000001") << "a record leaves deviceId";

    unsigned ssrc = 5;
    std::string text;
    // Without a y= line both SSRC getters fail.
    EXPECT_FALSE(parsed("s=Play\r\n").getSsrc(ssrc));
    EXPECT_FALSE(parsed("s=Play\r\n").getSsrcText(text));
    // y= values above 4294967295, and values that are not numbers, fail. Every failed read here
    // leaves ssrc at its starting 5.
    EXPECT_FALSE(parsed("y=9999999999\r\n").getSsrc(ssrc)) << "beyond 32 bits";
    EXPECT_FALSE(parsed("y=abc\r\n").getSsrc(ssrc));
    EXPECT_EQ(ssrc, 5u);
    // Exactly the 32-bit maximum is accepted.
    EXPECT_TRUE(parsed("y=4294967295\r\n").getSsrc(ssrc));
    EXPECT_EQ(ssrc, 4294967295u);
    // getSsrcText returns y= as written, leading zero included.
    EXPECT_TRUE(parsed("y=0100000001\r\n").getSsrcText(text));
    EXPECT_EQ(text, "0100000001");

    GBT_Feature feature{};
    // getFeature fails when f= lacks slots or when given a null out-pointer.
    EXPECT_FALSE(parsed("f=v/2/6\r\n").getFeature(&feature)) << "slots missing";
    EXPECT_FALSE(parsed("f=v/2/6/25/2/2048/a/1/8/1\r\n").getFeature(nullptr));
}

// ---- SdpUtil -------------------------------------------------------------------

TEST(SdpUtil, FindFormatTriesTheNamesInTheOrderOfTheList) {
    SdpSession sdp;
    sdp.parse(
        sdpText({"m=video 6000 RTP/AVP 96 98", "a=rtpmap:96 H264/90000", "a=rtpmap:98 PS/90000"}));
    const SdpMedia& media = sdp.getMedia(0);
    const char* const psFirst[] = {"PS", "H264"};
    const char* const h264First[] = {"H264", "PS"};
    const char* const none[] = {"H265", "ps"};
    // findFormat walks the name list in order and returns the formats index of the first name
    // present, so PS first gives 1. Matching is case-sensitive ("ps" finds nothing). A count of 0
    // or a null list gives -1.
    EXPECT_EQ(SdpUtil::findFormat(media, psFirst, 2), 1);
    EXPECT_EQ(SdpUtil::findFormat(media, h264First, 2), 0);
    EXPECT_EQ(SdpUtil::findFormat(media, none, 2), -1);
    EXPECT_EQ(SdpUtil::findFormat(media, psFirst, 0), -1);
    EXPECT_EQ(SdpUtil::findFormat(media, nullptr, 2), -1);
}

TEST(SdpUtil, MediaInfoTakesTheMediasOwnAddressAndSetupOnlyWhenItHasThem) {
    SdpSession sdp;
    sdp.parse(sdpText({"c=IN IP4 192.168.1.10", "a=setup:active", "m=audio 30002 TCP/RTP/AVP 8",
                       "a=setup:passive", "a=sendrecv", "a=rtpmap:8 PCMA/8000/1",
                       "m=video 30000 RTP/AVP 96", "c=IN IP4 10.0.0.9", "a=recvonly",
                       "a=rtpmap:96 PS/90000", "y=0100000001"}));
    gbt::SdpMediaInfo audio;
    // The caller seeds address from the session connection. The media info replaces it only when
    // the media has its own c= line, and setup works the same way.
    audio.address = sdp.connection.address;
    EXPECT_TRUE(SdpUtil::getMediaInfoByName(sdp.getMedia(0), "PCMA", audio));
    EXPECT_EQ(audio.media, "audio");
    EXPECT_EQ(audio.protocol, "TCP/RTP/AVP");
    EXPECT_EQ(audio.address, "192.168.1.10");
    EXPECT_EQ(audio.port, 30002);
    EXPECT_EQ(audio.direction, 3);
    EXPECT_EQ(audio.setup, "passive");
    EXPECT_EQ(audio.codec, "PCMA");
    EXPECT_EQ(audio.payloadType, 8);
    EXPECT_EQ(audio.clockRate, 8000);
    EXPECT_EQ(audio.parameters, "1");

    gbt::SdpMediaInfo video;
    video.address = sdp.connection.address;
    video.setup = "from the session";
    // The video has its own c= line but no setup, so the address changes while the seeded setup
    // stays.
    EXPECT_TRUE(SdpUtil::getMediaInfo(sdp.getMedia(1), sdp.getMedia(1).formats[0], video));
    EXPECT_EQ(video.address, "10.0.0.9");
    EXPECT_EQ(video.setup, "from the session");
    EXPECT_EQ(video.direction, 1);
    EXPECT_EQ(video.codec, "PS");
    // Lookup by name fails when no format has that codec and when the name is null.
    EXPECT_FALSE(SdpUtil::getMediaInfoByName(sdp.getMedia(1), "H264", video));
    EXPECT_FALSE(SdpUtil::getMediaInfoByName(sdp.getMedia(1), nullptr, video));

    unsigned ssrc = 0;
    // getSsrc finds y= even though it follows the media lines.
    EXPECT_TRUE(SdpUtil::getSsrc(sdp, ssrc));
    EXPECT_EQ(ssrc, 100000001u);
}

// ---- GbtUtil -------------------------------------------------------------------

av::MediaFormat format(int codec, int width, int height, int framerate, int bitrate, int audioCodec,
                       int sampleRate) {
    // Only these seven fields are set; the rest keep their defaults.
    av::MediaFormat f;
    f.codec = codec;
    f.width = width;
    f.height = height;
    f.framerate = framerate;
    f.bitrate = bitrate;
    f.audioCodec = audioCodec;
    f.sampleRate = sampleRate;
    return f;
}

TEST(GbtUtil, FeatureTextsKeepEverySlotAndClaimOnlyWhatTheStreamHas) {
    struct Case {
        const char* what;
        av::MediaFormat format;
        const char* text;
    } cases[] = {
        {"H.264 1080p with A-law", format(MCODEC_H264, 1920, 1080, 25, 2048000, MCODEC_PCMA, 8000),
         "v/2/6/25/2/2048/a/1/8/1"},
        {"HEVC 720p with mu-law at 16 kHz",
         format(MCODEC_HEVC, 1280, 720, 30, 4000000, MCODEC_PCMU, 16000),
         "v/5/5/30/2/4000/a/1/8/3"},
        {"MPEG-4 CIF with G.722", format(MCODEC_MPEG4, 352, 288, 15, 512000, MCODEC_G722, 16000),
         "v/1/2/15/2/512/a/4/6/3"},
        {"G.723.1 and G.729", format(MCODEC_H264, 704, 576, 25, 0, MCODEC_G723_1, 8000),
         "v/2/3/25/2//a/2/3/1"},
        {"G.729", format(MCODEC_H264, 720, 576, 0, 1499, MCODEC_G729, 8000), "v/2/4//2/1/a/3/3/1"},
        {"video alone", format(MCODEC_H264, 1920, 1080, 25, 2048000, 0, 0), "v/2/6/25/2/2048/a///"},
        {"unknown size and rates", format(MCODEC_H264, 640, 480, 0, 0, MCODEC_PCMA, 44100),
         "v/2///2//a/1/8/"},
        {"AAC has no f= code", format(MCODEC_H264, 1920, 1080, 25, 0, MCODEC_AAC, 48000),
         "v/2/6/25/2//a///"},
        {"a pass-through stream names no codec", format(MCODEC_PS, 0, 0, 0, 0, 0, 0),
         "v////2//a///"},
    };
    // Every text keeps all ten slash-separated slots and leaves a slot empty when the stream lacks
    // a known code. Bitrate is written in thousands, truncated: 2048000 gives 2048, 1499 gives 1
    // and 0 gives empty. A framerate of 0, a size without a code (640x480, 0x0), a sample rate of
    // 44100, AAC and no audio all leave their slots empty.
    for (const Case& c : cases) {
        EXPECT_EQ(GbtUtil::getFeatureText(c.format), c.text) << c.what;
    }
    GBT_Feature feature;
    // toFeature fills the struct. Printing it and parsing it back must return 1 and restore
    // bitrate 2048 and sample-rate code 1.
    GbtUtil::toFeature(feature, format(MCODEC_H264, 1920, 1080, 25, 2048000, MCODEC_PCMA, 8000));
    char text[64] = {};
    gbtFeatureToString(&feature, text, sizeof(text));
    GBT_Feature back{};
    EXPECT_EQ(gbtFeatureParse(&back, text, static_cast<int>(std::strlen(text))), 1);
    EXPECT_EQ(back.bitrate, 2048);
    EXPECT_EQ(back.sampleRate, 1);
}

TEST(GbtUtil, AudioCodesAndTalkTexts) {
    struct Case {
        int codec;
        int code;
    } cases[] = {{MCODEC_PCMA, 1},   {MCODEC_PCMU, 1}, {MCODEC_G722, 4},
                 {MCODEC_G723_1, 2}, {MCODEC_G729, 3}, {MCODEC_AAC, 1}};
    // A-law and mu-law share code 1. AAC also maps to 1 here, although the feature text above
    // leaves its audio slots empty.
    for (const Case& c : cases) {
        EXPECT_EQ(GbtUtil::getAudioCode(c.codec), c.code) << c.codec;
    }
    // Talk texts leave all five video slots empty and fill only the audio ones. A 44100 sample
    // rate has no code, so its slot stays empty.
    EXPECT_EQ(GbtUtil::getAudioFeatureText(MAudioFormat{MCODEC_PCMA, 1, 8000}), "v/////a/1/8/1");
    EXPECT_EQ(GbtUtil::getAudioFeatureText(MAudioFormat{MCODEC_PCMU, 1, 8000}), "v/////a/1/8/1");
    EXPECT_EQ(GbtUtil::getAudioFeatureText(MAudioFormat{MCODEC_G722, 1, 16000}), "v/////a/4/6/3");
    EXPECT_EQ(GbtUtil::getAudioFeatureText(MAudioFormat{MCODEC_PCMA, 1, 44100}), "v/////a/1/8/");
}

}  // namespace
