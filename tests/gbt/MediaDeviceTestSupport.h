#pragma once

// Listeners that record what a media device hands out, for the device tests.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "GbtCallbacks.h"
#include "MediaRecords.h"
#include "MediaSink.h"
#include "PsParser.h"

namespace devicetest {

using Bytes = std::vector<uint8_t>;

/// One program-stream packet the device delivered, copied.
struct Delivered {
    int type = -1;
    int64_t pts = 0;
    int flags = 0;
    int duration = 0;
    Bytes bytes;
};

/// A media sink that keeps a copy of every format and packet it gets; a test waits
/// for a number of packets with a bounded wait.
class CollectingSink : public av::MediaSink {
public:
    void onMediaFormat(const av::MediaFormat& format) override {
        std::lock_guard<std::mutex> lock(mutex);
        formats.push_back(format);
    }

    int onMediaPacket(av::MediaPacketPtr& packet) override {
        std::lock_guard<std::mutex> lock(mutex);
        Delivered d;
        d.type = packet->type;
        d.pts = packet->pts;
        d.flags = packet->flags;
        d.duration = packet->duration;
        d.bytes.assign(packet->data, packet->data + packet->size);
        packets.push_back(std::move(d));
        changed.notify_all();
        return 0;
    }

    void onMediaEvent(int) override {}

    /// Waits up to 10 s until count packets have come; the packets so far.
    std::vector<Delivered> waitFor(size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return packets.size() >= count; });
        return packets;
    }

    std::vector<av::MediaFormat> takeFormats() {
        std::lock_guard<std::mutex> lock(mutex);
        return formats;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<av::MediaFormat> formats;
    std::vector<Delivered> packets;
};

/// One elementary frame read back from the device's program stream.
struct ParsedFrame {
    int type = 0;
    int64_t pts = 0;
    int flags = 0;
    Bytes bytes;
};

/// Reads every frame of a whole program stream.
inline std::vector<ParsedFrame> parseFrames(const Bytes& stream) {
    std::vector<ParsedFrame> frames;
    av::PsParser parser;
    av::PsPacket packet;
    auto take = [&](const av::PsPacket& p) {
        frames.push_back(ParsedFrame{p.type, p.pts, p.flags, Bytes(p.data, p.data + p.size)});
    };
    for (bool got = parser.parse(stream.data(), stream.size(), packet); got;
         got = parser.parse(nullptr, 0, packet)) {
        take(packet);
    }
    while (parser.flush(packet)) {
        take(packet);
    }
    return frames;
}

inline Bytes concatenate(const std::vector<Delivered>& packets) {
    Bytes stream;
    for (const auto& p : packets) {
        stream.insert(stream.end(), p.bytes.begin(), p.bytes.end());
    }
    return stream;
}

/// A format record for a device: codecs, picture and the clocks of the time stamps.
inline MFormat makeFormat(int codec, int audioCodec, int clockRate, int audioClockRate = 0) {
    MFormat format{};
    format.codec = codec;
    format.width = 160;
    format.height = 120;
    format.framerate = 25;
    format.clockRate = clockRate;
    format.audioCodec = audioCodec;
    format.channels = audioCodec != 0 ? 1 : 0;
    format.sampleRate = audioCodec != 0 ? 8000 : 0;
    format.audioClockRate = audioClockRate;
    return format;
}

inline MPacket makePacket(int type, const Bytes& bytes, int64_t pts, int flags = 0) {
    MPacket packet{};
    packet.type = type;
    packet.data = bytes.data();
    packet.size = static_cast<int32_t>(bytes.size());
    packet.pts = pts;
    packet.flags = flags;
    return packet;
}

/// An application's play listener and talk handler that count their calls.
class RecordingListener : public gbt::GbtMediaDeviceSink, public gbt::GbtMediaDeviceTalkHandler {
public:
    void onBeginPlay(gbt::GbtMediaDevice*, const char* peer) override {
        note("begin:" + std::string(peer));
    }
    void onEndPlay(gbt::GbtMediaDevice*, const char* peer) override {
        note("end:" + std::string(peer));
    }
    void onBeginTalk(const MAudioFormat* format) override {
        note("talk:" + std::to_string(format->codec) + "," + std::to_string(format->channels) +
             "," + std::to_string(format->sampleRate));
    }
    void onTalkData(const MPacket* packet) override {
        note("data:" + std::to_string(packet->type) + "," + std::to_string(packet->size) + "," +
             std::to_string(packet->pts) + "," + std::to_string(packet->duration) + "," +
             std::to_string(packet->flags) + "," +
             std::string(reinterpret_cast<const char*>(packet->data), packet->size));
    }
    void onEndTalk() override { note("endtalk"); }

    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> lock(mutex);
        return log;
    }

private:
    void note(const std::string& call) {
        std::lock_guard<std::mutex> lock(mutex);
        log.push_back(call);
    }

    std::mutex mutex;
    std::vector<std::string> log;
};

}  // namespace devicetest
