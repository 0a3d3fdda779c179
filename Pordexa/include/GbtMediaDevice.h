#pragma once

// One channel of the GB/T 28181 device: its catalog entry, device information
// and position, the frames the application writes to it, and the listeners it
// tells about play and talk sessions.

#include "GbtRecords.h"
#include "MediaRecords.h"

namespace gbt {

class GbtMediaDeviceSink;
class GbtMediaDeviceTalkHandler;

/// A media device, created and owned by the device agent; the application gives
/// it back through the agent (normally through the deleter of its shared
/// pointer). Any thread may call it: the device guards its state with its own
/// lock, and hands each frame to its sessions' senders on the caller's thread.
class GbtMediaDevice {
public:
    virtual ~GbtMediaDevice() {}

    /// The channel index given at creation.
    virtual int getChannelIndex() = 0;

    /// The channel's GB/T 28181 device ID.
    virtual const char* getDeviceId() = 0;

    /// Stores a copy of the DeviceInfo answer of the channel.
    virtual void setDeviceInfo(const GBT_DeviceInfo* info) = 0;

    /// Replaces the channel's position (under the device lock).
    virtual void updatePosition(const GBT_MobilePosition* position) = 0;

    /// Stores the channel's catalog entry and, when talkId is not null, the ID
    /// of its talk sub-device (empty clears it). Returns 0.
    virtual int setCatalogItem(const GBT_CatalogItem* item, const char* talkId) = 0;

    /// Stops the device; frames are refused until the next setMediaFormat.
    virtual void close() = 0;

    virtual bool isValid() = 0;

    /// Sets the format of the frames to come and starts the device when it is not
    /// started. true when it started the device here, else whether a codec of the
    /// format can be carried.
    virtual bool setMediaFormat(const MFormat* format) = 0;

    /// Takes one frame (time stamps in microseconds; a video frame's decoding time
    /// too when MPACKET_FLAG_DTS is set): it is copied once, into the program
    /// stream the device sends, before the call returns. false when the device is
    /// not started (no setMediaFormat yet, or closed).
    virtual bool inputPacket(const MPacket* packet) = 0;

    /// The audio offered for talk and broadcast. false, nothing changed, when
    /// codec < 0, channels < 1 or sampleRate < 1.
    virtual bool setAudioFormat(int codec, int channels, int sampleRate) = 0;

    /// The receiver of talk audio (not owned; must outlive the device's use).
    virtual void setTalkHandler(GbtMediaDeviceTalkHandler* handler) = 0;

    /// Marks the channel on- or offline in its catalog entry. A change (not the
    /// same status again) is notified to the catalog's subscribers while the
    /// device agent is registered with the platform, in the order of the changes.
    /// It never waits for a play or talk listener: any thread may call it, with
    /// any lock of the application held, and so may a listener.
    virtual void setOnline(bool online) = 0;

    /// The listener of play sessions (not owned; must outlive the device's use).
    virtual void setSink(GbtMediaDeviceSink* sink) = 0;

    virtual const GBT_DeviceInfo* getDeviceInfo() = 0;

    /// Copies the channel's position (under the device lock).
    virtual void getPosition(GBT_MobilePosition* out) = 0;

    virtual bool hasTalkId() = 0;

    virtual bool isOnline() = 0;

    virtual const char* getTalkId() = 0;

    /// Sets the catalog name (127 characters at most); null is ignored.
    virtual void setName(const char* name) = 0;
};

}  // namespace gbt
