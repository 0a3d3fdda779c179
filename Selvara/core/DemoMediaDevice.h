#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "CMediaReader.h"
#include "Event.h"
#include "GbtCallbacks.h"
#include "GbtMediaDevice.h"
#include "GbtRecords.h"
#include "RetryDelay.h"
#include "Thread.h"
#include "TimePoint.h"

/// One camera stream published as one channel of the gateway's device. A reader
/// thread opens the stream with FFmpeg, gives the kit's media device its format
/// and then every frame, paced to real time when the source is a local file. A
/// stream that cannot be opened, or a live one that breaks off (a camera reboot,
/// a network blip) or stays silent for the reader's silence limit (a camera that
/// froze or lost its power or cable without closing the connection), is opened
/// again after a growing wait (RetryDelay: 1 s doubling to 30 s) until the channel
/// stops; meanwhile the channel is marked OFF in the kit (its catalog entry and a
/// catalog notification say so) and ON again once the stream is back. Each
/// failure is logged with the channel, the address with its credentials masked
/// and FFmpeg's reason. A local file plays once. The channel also hears the
/// device's play sessions (it logs them) and receives its talk audio, which it
/// appends to "talk_%d.pcma" (index). For the demonstration alarms it walks the
/// channel's position around a small square.
///
/// The stream's clock goes on across opens: the time stamps of a stream opened
/// again continue from the latest ones handed, after the time it was away since the
/// source last delivered, so that a live view that runs meanwhile never goes back
/// in time and keeps pace with the wall clock.
///
/// Concurrency: setup, attach, open and stop run on the owner's thread (the
/// dialog's), one after the other. The reader thread is the only caller of the
/// reader and of the device's inputPacket; stop interrupts whatever FFmpeg call
/// it is blocked in and waits for it. onBeginTalk, onEndTalk and the play
/// callbacks run on the kit's SIP thread, onTalkData on an RTP receive thread; the
/// talk file is opened per packet, so they share no handle. stepPosition may run
/// on any thread; the position and the device pointer are guarded by the
/// channel's lock, which is never held while the kit is called.
class DemoMediaDevice : public gbt::GbtMediaDeviceTalkHandler,
                        public gbt::GbtMediaDeviceSink,
                        public comn::Thread {
public:
    /// talkFolder: the folder of the talk file; "" is the working folder.
    /// retryDelay: the waits between tries to open the stream. silenceLimitMs: how
    /// long a live stream may send nothing before it counts as broken off.
    explicit DemoMediaDevice(std::string talkFolder = std::string(),
                             RetryDelay retryDelay = RetryDelay(),
                             uint32_t silenceLimitMs = av::CMediaReader::kSilenceLimitMs);
    /// Stops the channel.
    ~DemoMediaDevice() override;

    /// Names the channel after its place in the address list (from 0) and the
    /// device's own ID: its channel and talk IDs, "Tormivadevice%d" (index + 1),
    /// its catalog entry. False when baseId gives no channel ID (empty, shorter
    /// than 16 characters, index outside 0 to 99).
    bool setup(const char* baseId, int index, const char* url);

    /// Takes the kit's media device of the channel (given back through the
    /// pointer's deleter when the channel stops), registers the channel as its
    /// play listener and talk handler and gives it the catalog entry and talk ID.
    void attach(std::shared_ptr<gbt::GbtMediaDevice> device);

    /// Starts the reader thread, which opens the stream, hands its format to the
    /// device and then feeds it; a stream that cannot be opened leaves the
    /// channel published without media, OFF, until a later try opens it. False
    /// when the thread could not start.
    bool open();

    /// Ends the reader thread (interrupting a blocked open or read, or the wait
    /// before the next try), closes the reader, then closes the device and gives
    /// it back. Again: nothing.
    void stop();

    /// One step along the square (ten steps a side: east, north, west, south),
    /// then a position report with a random speed, direction and altitude to the
    /// device.
    void stepPosition();

    int getIndex() const { return index; }
    const std::string& getName() const { return name; }
    const std::string& getChannelId() const { return channelId; }
    const std::string& getTalkId() const { return talkId; }
    /// A copy of the catalog entry with the current position.
    GBT_CatalogItem getCatalogItem() const;
    /// The path of "talk_%d.pcma".
    std::string getTalkFile() const;

    /// A talk session starts: its file is emptied (removed).
    void onBeginTalk(const MAudioFormat* format) override;
    /// Appends the audio bytes to the talk file; dropped when it cannot be written.
    void onTalkData(const MPacket* packet) override;
    void onEndTalk() override;
    void onBeginPlay(gbt::GbtMediaDevice* device, const char* peer) override;
    void onEndPlay(gbt::GbtMediaDevice* device, const char* peer) override;

protected:
    int run() override;
    /// Wakes the reader thread out of FFmpeg and out of its pacing wait.
    void interrupt() override;

private:
    /// Opens the stream and feeds the device, again and again while it is live
    /// and the channel runs.
    void keepStreaming();
    /// Feeds the device from the open reader until the stream ends or the
    /// channel stops; the reader's last result. handed counts the packets read.
    int stream(size_t& handed);
    /// Marks the channel on- or offline in the kit; whether that changed it.
    bool markOnline(bool value);
    void handFormat(gbt::GbtMediaDevice& target, const av::MediaFormat& format);
    void handPacket(gbt::GbtMediaDevice& target, const AVPacket& packet);
    /// Fixes the shift of an open again at its first packet, which came when the
    /// open's stream began (streamStart), however long the probe held it: the
    /// packet's earliest time, or the source's start when it has none, goes on from
    /// the latest time handed before plus the time since the source delivered that.
    void resumeClock(const AVPacket& packet, int64_t streamStart);
    /// Waits until the packet is due when the source is a local file.
    void pace(const AVPacket& packet);
    std::shared_ptr<gbt::GbtMediaDevice> currentDevice() const;

    const std::string talkFolder;
    RetryDelay retryDelay;  ///< reader thread only
    int index = 0;
    std::string name;
    std::string channelId;
    std::string talkId;
    std::string url;
    av::CMediaReader reader;

    mutable std::mutex lock;
    GBT_CatalogItem catalogItem{};
    std::shared_ptr<gbt::GbtMediaDevice> device;
    int steps = 0;

    // Reader thread only.
    bool online = true;  ///< as the catalog entry says; setup publishes it ON
    bool carriesAudio = false;
    bool anchored = false;
    av::TimePoint anchor;  ///< (wall clock, stream time) of the first paced packet
    int64_t lastPts = 0;
    // The reader starts the times of every open from zero, but the platform's
    // stream goes on across opens: an open again is shifted so that its times go
    // on from the latest one handed, after the time the stream was away.
    bool handedBefore = false;    ///< some packet has reached the device
    bool resuming = false;        ///< this open's shift waits for its first packet
    int64_t clockShift = 0;       ///< added to this open's times, microseconds
    int64_t latestTime = 0;       ///< the latest time handed, microseconds
    int64_t lastDeliveredAt = 0;  ///< when the source delivered the last packet handed
    comn::Event wake;
};
