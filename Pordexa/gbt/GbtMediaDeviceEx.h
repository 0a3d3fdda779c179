#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "GbtCallbacks.h"
#include "GbtMediaDevice.h"
#include "GbtMediaDeviceHandler.h"
#include "MediaFormat.h"
#include "MediaPacket.h"
#include "MediaPacketPool.h"
#include "MediaSink.h"
#include "MediaSinkList.h"
#include "PSMuxer.h"

namespace gbt {

/// One channel of the device as the agent and the media sessions see it: the
/// application's face (GbtMediaDevice) plus the catalog, play, talk and sink
/// operations of the kit. inputPacket muxes each frame on the caller's thread
/// straight into a program-stream packet (the frame's one copy) and hands it to
/// every attached media sink (the RTP channels of the sessions that play it, which
/// only queue it for their sender) before it returns: a device has no thread of its
/// own. As a media sink itself it receives talk audio and passes it to the talk
/// handler.
///
/// Time stamps: every frame is muxed with a 90 kHz time stamp. A video frame's
/// time is read in the format's clockRate; an audio unit's in audioClockRate, or
/// clockRate when that is not set. A clock below 1 or of 90000 Hz means the time
/// is 90 kHz already. A video frame's decoding time, when the application gives
/// one, is read in the same clock and written beside its presentation time.
///
/// Concurrency:
/// - The device lock (re-entrant) guards the IDs, catalog entry, device
///   information, talk ID, position, formats and the three listener pointers.
///   Texts are written and copied under it; the getters that hand out addresses
///   (getDeviceInfo, getCatalogItem, getTalkId) are for the owner's thread, other
///   threads use the copy operations.
/// - The mux lock serialises the muxer and the fan-out: inputPacket holds it while
///   it muxes one frame and hands the packet to the sinks (under the sink list's
///   lock), so the stream leaves in the order it was muxed; setMediaFormat and
///   close take it to change the format and the started state. Sinks must not call
///   inputPacket, setMediaFormat or close from their onMediaPacket.
/// - The callback lock (re-entrant) is held while the application's sink or talk
///   handler runs, and by detachCallbacks, so once detachCallbacks returns no
///   callback runs and none follows. Besides the listener calls, which it
///   serialises, only detachCallbacks waits for it, so a listener may wait for a
///   lock of the application that another thread holds while it calls the device
///   (setOnline included).
/// - The status lock (a plain mutex: the agent's handler never sets a status) is
///   held while setOnline decides a change and reports it to the agent's handler,
///   which runs no application code; detachCallbacks takes it after the callback
///   lock, so once it returns no status report runs and none follows. A listener may
///   call setOnline: the order is callback lock, status lock, device lock.
///   updatePosition calls the agent's handler without it.
/// - setMediaFormat starts the device (frames are taken) and close stops it.
class GbtMediaDeviceEx : public GbtMediaDevice, public av::MediaSink {
public:
    GbtMediaDeviceEx();
    ~GbtMediaDeviceEx() override;

    // GbtMediaDevice; any thread.
    int getChannelIndex() override;
    const char* getDeviceId() override;
    /// Copies the record (texts cut to their fields) under the device lock; null
    /// is ignored.
    void setDeviceInfo(const GBT_DeviceInfo* info) override;
    /// Replaces the position under the device lock, then tells the handler; null
    /// is ignored.
    void updatePosition(const GBT_MobilePosition* position) override;
    /// Stores the entry with the address and parent fix-ups, takes its coordinates
    /// into the position and, when talkId is not null, the talk ID. 0; 22 for a
    /// null item. Takes the device lock.
    int setCatalogItem(const GBT_CatalogItem* item, const char* talkId) override;
    /// Frames are refused from now on, until the next setMediaFormat; waits for a
    /// frame being handed out on another thread.
    void close() override;
    bool isValid() override;
    /// Stores the format, resets the muxer to its codecs (serialised with muxing)
    /// and starts the device when it is not started. true when it was started
    /// here, else whether the muxer took a codec; false for null.
    bool setMediaFormat(const MFormat* format) override;
    /// Muxes the frame with its time stamps turned to 90 kHz and hands the
    /// program-stream packet to every sink before it returns. false when the
    /// device is not started, for null, null data, a size below 1, or when memory
    /// runs out; a frame the muxer refuses (audio without an audio codec) is
    /// dropped and true. Takes the mux lock; any thread.
    bool inputPacket(const MPacket* packet) override;
    bool setAudioFormat(int codec, int channels, int sampleRate) override;
    /// Ignored once detachCallbacks has run.
    void setTalkHandler(GbtMediaDeviceTalkHandler* handler) override;
    /// Sets the catalog Status under the device lock and, only when that changed it,
    /// tells the handler; both under the status lock, never waiting for a listener.
    void setOnline(bool online) override;
    /// Ignored once detachCallbacks has run.
    void setSink(GbtMediaDeviceSink* sink) override;
    /// The stored record's address; see copyDeviceInfo for other threads.
    const GBT_DeviceInfo* getDeviceInfo() override;
    /// Copies the position under the device lock; null is ignored.
    void getPosition(GBT_MobilePosition* out) override;
    /// Whether the stored position has a longitude or latitude other than 0 (from
    /// updatePosition or the catalog entry). Takes the device lock.
    bool hasPosition();
    bool hasTalkId() override;
    bool isOnline() override;
    const char* getTalkId() override;
    /// Catalog Name := name cut to 127 characters, under the device lock.
    void setName(const char* name) override;

    // The kit's side.

    /// The talk handler's onBeginTalk, under the callback lock. SIP thread.
    void startTalk(const MAudioFormat* format);
    /// The talk handler's onTalkData with the packet as an MPacket, under the
    /// callback lock. RTP receive thread.
    void inputTalkAudio(const av::MediaPacketPtr& packet);
    /// The talk handler's onEndTalk, under the callback lock. SIP thread.
    void stopTalk();
    /// The sink's onBeginPlay with this device and text, under the callback lock.
    void fireStreamStart(const std::string& text);
    /// The sink's onEndPlay with this device and text, under the callback lock.
    void fireStreamStop(const std::string& text);
    /// Forgets the application's sink and talk handler and the agent's handler for
    /// good, after waiting for a callback or status report in progress on another
    /// thread (the callback lock, then the status lock). The agent calls it when the
    /// application gives the device back; it must not hold a lock that the
    /// application's callbacks or its own status handler take.
    void detachCallbacks();

    void setDeviceId(const char* id);
    void setChannelIndex(int index);
    void setAddress(const std::string& ip, uint16_t port);
    /// null empties the parent ID.
    void setParentId(const char* id);
    /// The stored entry's address; see copyCatalogItem for other threads.
    const GBT_CatalogItem* getCatalogItem();
    /// Copies the catalog entry under the device lock; null is ignored.
    void copyCatalogItem(GBT_CatalogItem* out);
    /// Copies the device information under the device lock; null is ignored.
    void copyDeviceInfo(GBT_DeviceInfo* out);
    /// Whether text is the talk ID (exact); false for null or no talk ID.
    bool isTalkId(const char* text);
    /// The format the application set (read by the video SDP answer).
    const av::MediaFormat* getMediaFormat();
    MAudioFormat getAudioFormat();

    /// Attaches a media sink (the list refuses null and duplicates) and hands it
    /// the output format at once. SIP thread.
    void addSink(const std::shared_ptr<av::MediaSink>& sink);
    /// Whether the sink was attached. Once it returns the sink gets no packet.
    bool removeSink(const std::shared_ptr<av::MediaSink>& sink);
    void clearSinks();
    int getSinkCount();

    /// The catalog entry of the talk sub-device: the channel's entry with
    /// DeviceID := talk ID, ParentID := device ID, Parental 1. false (out
    /// untouched) when there is no talk ID or out is null. Device lock.
    bool makeCatalogItem(GBT_CatalogItem* out);
    void setHandler(GbtMediaDeviceHandler* handler);

    // av::MediaSink: talk audio from the receiving RTP channel; video is ignored.
    void onMediaFormat(const av::MediaFormat& format) override;
    int onMediaPacket(av::MediaPacketPtr& packet) override;
    void onMediaEvent(int event) override;

private:
    struct Clocks {
        int video = 0;
        int audio = 0;
    };

    struct Stamps {
        int64_t pts = 0;
        int64_t dts = 0;
    };

    /// The input clocks (Hz) of video and audio; audio falls back to the video clock.
    static Clocks clocksOf(const av::MediaFormat& format);
    /// The packet's time stamps in the program stream's clock. The caller holds the
    /// mux lock.
    Stamps stampsOf(const MPacket& packet) const;
    /// The caller holds the mux lock.
    av::MediaPacketPtr muxPacket(const MPacket& packet, const Stamps& stamps);
    GbtMediaDeviceSink* currentSink();
    GbtMediaDeviceTalkHandler* currentTalkHandler();
    GbtMediaDeviceHandler* currentHandler();

    std::recursive_mutex m_lock;
    std::atomic<int> m_channelIndex{0};
    std::string m_deviceId;
    std::string m_address;
    uint16_t m_port = 0;
    std::string m_parentId;
    GBT_CatalogItem m_catalogItem{};
    GBT_DeviceInfo m_deviceInfo{};
    std::string m_talkId;
    av::MediaFormat m_inputFormat;
    GBT_MobilePosition m_position{};
    MAudioFormat m_talkAudioFormat{MCODEC_PCMA, 1, 8000};
    bool m_hasTalkId = false;
    GbtMediaDeviceSink* m_sink = nullptr;
    GbtMediaDeviceTalkHandler* m_talkHandler = nullptr;
    bool m_detached = false;
    std::recursive_mutex m_callbackLock;
    std::mutex m_statusLock;
    av::MediaSinkList m_sinks;
    av::MediaFormat m_outputFormat;
    std::mutex m_muxLock;
    bool m_started = false;  // frames are taken; under the mux lock
    Clocks m_clocks;         // of m_inputFormat, read under the mux lock
    av::PSMuxer m_muxer;
    av::MediaPacketPool m_packets;
    int64_t m_lastVideoPts = 0;
    GbtMediaDeviceHandler* m_handler = nullptr;
};

}  // namespace gbt
