/*
 * Builds a short program stream with PSMuxer, damages copies of it with seeded random edits and
 * feeds them to PsParser in random-sized chunks, checking that the frames it gives never add up to
 * more bytes than went in. A second test feeds random, mostly tiny payloads to the RTP unpackers
 * made for four codec names. Both tests seed std::mt19937 with a fixed number, so a failing round
 * comes out the same on every run.
 */
#include <gtest/gtest.h>

#include <random>

#include "CodecName.h"
#include "PSMuxer.h"
#include "PsParser.h"
#include "RtpPackerFactory.h"
#include "TestBytes.h"

// Bounded random corruption of the parser's and the unpackers' outside input; run
// under the address and undefined-behaviour sanitizers it shows that damaged input
// is read within its bytes.
namespace {

using namespace testbytes;

// Six video frames, with key frames (SPS, PPS and an IDR unit with 3000 filler bytes) at i = 0 and
// 3 and delta frames otherwise. Each frame is followed by 160 bytes of audio, and stamps step by
// 3600, which is 40 ms on the 90 kHz clock.
Bytes sampleStream() {
    av::PSMuxer muxer;
    muxer.setCodec(av::kCodecH264, av::kCodecPcmAlaw);
    Bytes stream;
    uint8_t* out = nullptr;
    int size = 0;
    const Bytes key =
        concat({bytes({0, 0, 0, 1, 0x67, 0x42, 0, 0x1F}), bytes({0, 0, 0, 1, 0x68, 1}),
                bytes({0, 0, 1, 0x65}), filled(3000, 0x88)});
    const Bytes delta = concat({bytes({0, 0, 0, 1, 0x41}), filled(900, 0x9A)});
    const Bytes audio = filled(160, 0xD5);
    for (int i = 0; i < 6; ++i) {
        const Bytes& frame = i % 3 == 0 ? key : delta;
        muxer.muxVideo(frame.data(), static_cast<int>(frame.size()), i % 3 == 0, i * 3600, &out,
                       &size);
        // Each result is appended as soon as it is made, before the next mux call sets out and
        // size again.
        stream.insert(stream.end(), out, out + size);
        muxer.muxAudio(audio.data(), static_cast<int>(audio.size()), i * 3600, &out, &size);
        stream.insert(stream.end(), out, out + size);
    }
    return stream;
}

void corrupt(Bytes& data, std::mt19937& random) {
    // One to eight edits per round, each at a random offset in the current data.
    const int edits = 1 + static_cast<int>(random() % 8);
    for (int e = 0; e < edits && !data.empty(); ++e) {
        const size_t at = random() % data.size();
        switch (random() % 4) {
            case 0:  // flip a byte
                data[at] = static_cast<uint8_t>(random());
                break;
            case 1:  // lose bytes
                data.erase(data.begin() + at,
                           data.begin() + std::min(data.size(), at + 1 + random() % 500));
                break;
            case 2:  // insert a start code that announces a unit
                data.insert(data.begin() + at,
                            {0, 0, 1, static_cast<uint8_t>(0xBA + random() % 63)});
                break;
            default:  // a length field of 0xFFFF
                // Where a 16-bit length is read, these two bytes announce 65535 bytes that the
                // data may not hold.
                data.insert(data.begin() + at, {0xFF, 0xFF});
                break;
        }
    }
}

TEST(Corruption, ParserReadsDamagedStreamsWithinTheirBytes) {
    const Bytes clean = sampleStream();
    std::mt19937 random(20261214);
    for (int round = 0; round < 400; ++round) {
        Bytes damaged = clean;
        corrupt(damaged, random);
        av::PsParser parser;
        av::PsPacket packet;
        size_t total = 0;
        for (size_t pos = 0; pos < damaged.size();) {
            // Chunks of 1 to 2048 bytes, clipped to what is left.
            const size_t n = std::min<size_t>(damaged.size() - pos, 1 + random() % 2048);
            // The first call hands over the chunk. Each later call with nullptr and 0 takes
            // another packet already buffered, until none is left.
            for (bool got = parser.parse(damaged.data() + pos, n, packet); got;
                 got = parser.parse(nullptr, 0, packet)) {
                ASSERT_GT(packet.size, 0);
                total += static_cast<size_t>(packet.size);
            }
            pos += n;
        }
        // At the end of the input, flush gives whatever the parser still holds.
        while (parser.flush(packet)) {
            total += static_cast<size_t>(packet.size);
        }
        // Frames are made of input bytes only.
        ASSERT_LE(total, damaged.size()) << round;
    }
}

TEST(Corruption, UnpackersReadDamagedPayloadsWithinTheirBytes) {
    av::RtpPackerFactory factory;
    std::mt19937 random(42);
    // Each codec gets its own unpacker, but all of them draw from the same random sequence.
    for (const char* codec : {"H264", "H265", "AAC", "PS"}) {
        const auto unpacker = factory.createUnPacker(codec);
        unpacker->init(0, 0);
        for (int round = 0; round < 3000; ++round) {
            // Mostly tiny payloads: those are where header reads can overrun.
            Bytes payload(random() % 4 == 0 ? random() % 1400 : random() % 5);
            for (auto& b : payload) {
                b = static_cast<uint8_t>(random());
            }
            if (!payload.empty() && random() % 2 == 0) {
                // 0x7C reads as an H.264 FU-A indicator and 0x62 as the first byte of an H.265
                // fragmentation-unit header, so fragment paths are reached with too few bytes
                // behind them.
                payload[0] = static_cast<uint8_t>(random() % 2 == 0 ? 0x7C : 0x62);  // FU headers
            }
            av::RtpPacket rtp;
            // An empty payload is passed as a null pointer with size 0.
            rtp.data = payload.empty() ? nullptr : payload.data();
            rtp.size = static_cast<int32_t>(payload.size());
            // The timestamp changes only every third round, so runs of payloads share a stamp as
            // the fragments of one frame would.
            rtp.timestamp = static_cast<uint32_t>(round / 3);
            rtp.marker = static_cast<uint8_t>(random() % 2);
            av::MediaPacket out;
            if (unpacker->unpack(rtp, out)) {
                ASSERT_GE(out.size, 0) << codec;
            }
        }
    }
}

}  // namespace
