#pragma once

// The interfaces through which the kit calls the application. The application
// implements them, registers them with the agent or a media device before it
// opens the agent, and keeps them alive while the agent may call them; the kit
// never deletes them.
//
// Threads: every operation is called on the kit's SIP thread, one at a time,
// except GbtMediaDeviceTalkHandler::onTalkData (an RTP receive thread,
// concurrently with SIP-thread calls) and GbtDevicePlaybackHandler::closeRecord
// (whichever thread drops the kit's last reference to the source). An operation
// may call back into the agent and its media devices (except close, which waits
// for the SIP thread itself); it must return soon, because the SIP thread serves
// all signalling meanwhile. The calls that end sessions, channels or the agent
// (close, connect, setLocalAddress, endLiveSessions, endRecordSessions and
// destroyMediaDevice) may wait for a callback in progress on another thread, so
// the application makes them without holding a lock that its callbacks take;
// every other call, a media device's setOnline among them, may be made with such
// a lock held.
//
// Records passed in live only for the call; records to fill are zeroed first.

#include "GbtRecords.h"
#include "MStreamSource.h"
#include "MediaRecords.h"

#include <stdint.h>

namespace gbt {

class GbtMediaDevice;

/// Hears about the registration with the platform.
class GbtDeviceAgentSink {
public:
    virtual ~GbtDeviceAgentSink() {}

    /// connected: after the first successful REGISTER of a registration, with
    /// the platform's Date header in milliseconds since 1970 (read as local
    /// time). Not connected (serverTime 0): the registration was lost, or
    /// REGISTER keeps failing. With a lost registration every media session has
    /// ended (BYE sent, media stopped) and every subscription with it.
    virtual void onConnectStatus(bool connected, int64_t serverTime) = 0;
};

/// Answers the platform's MANSCDP queries and carries out its controls.
///
/// id is the channel index of the media device the request's DeviceID names,
/// -2 for the device's own ID, -1 for any other ID (handleMessage always gets -1).
/// Query operations fill out and return whether the kit answers; list queries
/// fill at most capacity items and return how many they filled.
class GbtDeviceMessageHandler {
public:
    virtual ~GbtDeviceMessageHandler() {}

    /// A PTZCmd control; no answer is sent.
    virtual void ptzCmd(int id, const char* deviceId, const GBT_PtzCmd* cmd) = 0;

    /// A TeleBoot control with the element's text; no answer is sent.
    virtual void TeleBoot(int id, const char* deviceId, const char* text) = 0;

    /// An IFrameCmd control; no answer is sent.
    virtual void forceKeyFrame(int id, const char* deviceId) = 0;

    /// A DragZoomIn (mode 0) or DragZoomOut (mode 1) control; no answer is sent.
    virtual void dragZoom(int id, const char* deviceId, int mode, const GBT_DragZoom* zoom) = 0;

    /// *cmd 0 StopRecord, 1 Record; the result is answered (Result OK or
    /// ERROR). Another word is answered ERROR without this call.
    virtual bool recordCmd(int id, const GBT_Cmd* req, const int* cmd) = 0;

    /// *cmd 0 SetGuard, 1 ResetGuard; the result is answered (Result OK or
    /// ERROR). Another word is answered ERROR without this call.
    virtual bool guardCmd(int id, const GBT_Cmd* req, const int* cmd) = 0;

    /// The AlarmCmd element's text; the result is answered.
    virtual bool alarmCmd(int id, const GBT_Cmd* req, const char* alarmCmd) = 0;

    /// A HomePosition control; the result is answered.
    virtual bool setHomePosition(int id, const GBT_Cmd* req, const GBT_HomePosition* position) = 0;

    /// A DeviceConfig control; true answers Result "OK", false "ERROR". A field the
    /// platform left out is 0, which means "not given": change only what is given.
    virtual bool deviceConfig(int id, const GBT_Cmd* req, const GBT_DeviceConfig* config) = 0;

    virtual bool QueryDeviceInfo(int id, const GBT_Cmd* req, GBT_DeviceInfo* out) = 0;

    virtual bool QueryDeviceStatus(int id, const GBT_Cmd* req, GBT_DeviceStatus* out) = 0;

    /// ConfigDownload of BasicParam. A HeartBeatInterval or HeartBeatCount left
    /// 0 is answered with the values the agent keeps alive with.
    virtual bool QueryDeviceConfig(int id, const GBT_Cmd* req, GBT_BasicParam* out) = 0;

    /// ConfigDownload of VideoParamOpt.
    virtual bool QueryVideoParamOpt(int id, const GBT_Cmd* req, GBT_VideoParamOpt* out) = 0;

    /// ConfigDownload of VideoParamConfig.
    virtual bool QueryVideoParamConfig(int id, const GBT_Cmd* req, GBT_VideoParamConfig* out) = 0;

    /// ConfigDownload of AudioParamOpt.
    virtual bool QueryAudioParamOpt(int id, const GBT_Cmd* req, GBT_AudioParamOpt* out) = 0;

    /// ConfigDownload of AudioParamConfig.
    virtual bool QueryAudioParamConfig(int id, const GBT_Cmd* req, GBT_AudioParamConfig* out) = 0;

    /// Recordings (capacity GBT_MAX_RECORD_ITEMS); below 1 answers an empty list.
    /// Items without both times are left out (and not counted in SumNum). The
    /// rest goes out as filled, two per MESSAGE: a platform drops a MESSAGE
    /// holding two items of the same start and end, so give each item its own.
    virtual int QueryRecordInfo(int id, const GBT_Cmd* req, const GBT_RecordInfoQuery* query,
                                GBT_RecordItem* items, int capacity) = 0;

    /// Alarms (capacity GBT_MAX_ALARMS); below 1 answers an empty list. An alarm
    /// without a time is answered with the current time.
    virtual int QueryAlarm(int id, const GBT_Cmd* req, const GBT_AlarmQuery* query,
                           GBT_Alarm* items, int capacity) = 0;

    /// Presets of queryDeviceId (capacity GBT_MAX_PRESETS); below 1 answers an
    /// empty list.
    virtual int QueryPreset(int id, const GBT_Cmd* req, const char* queryDeviceId,
                            GBT_PresetItem* items, int capacity) = 0;

    /// true: the agent reports the channel's position every query->Interval seconds.
    virtual bool QueryMobilePosition(int id, const GBT_Cmd* req,
                                     const GBT_MobilePositionQuery* query) = 0;

    /// Any command the agent does not handle itself, and any MESSAGE whose body
    /// is not MANSCDP (then only body and bodyLength of req are set). true sends
    /// response->body (bodyLength bytes, no body when null) to the platform; the
    /// text must outlive the call (the kit copies it right after).
    virtual bool handleMessage(int id, const GBT_Cmd* req, GBT_Cmd* response) = 0;
};

/// Opens recordings for playback and download. Without one, such requests are
/// refused.
class GbtDevicePlaybackHandler {
public:
    virtual ~GbtDevicePlaybackHandler() {}

    /// Opens a source for record at the given download speed (1 for playback).
    /// 0 with a source in *source: the kit owns it until closeRecord. Non-zero,
    /// or 0 without a source, refuses the request. record->url is the platform's
    /// untrusted u= text (see GBT_RecordUrl).
    virtual int openRecord(const GBT_RecordUrl* record, double speed, MStreamSource** source) = 0;

    /// Gives back the source of an openRecord that returned 0 (null when it gave
    /// none), once, on whichever thread ends its session.
    virtual void closeRecord(MStreamSource* source) = 0;
};

/// Hears when a platform starts or stops playing a media device (live view,
/// playback, download; not talk). peer is the From URI of the INVITE.
class GbtMediaDeviceSink {
public:
    virtual ~GbtMediaDeviceSink() {}

    /// Right after the 200 answer to the INVITE was handed to the SIP stack.
    virtual void onBeginPlay(GbtMediaDevice* device, const char* peer) = 0;

    /// When the session ends other than by the application: the platform's BYE, a
    /// dialog the SIP stack gave up (the ACK never came), or the loss of the registration.
    virtual void onEndPlay(GbtMediaDevice* device, const char* peer) = 0;
};

/// Receives the audio of talk and broadcast sessions of a media device.
class GbtMediaDeviceTalkHandler {
public:
    virtual ~GbtMediaDeviceTalkHandler() {}

    /// A talk or broadcast session starts; format is the audio that will arrive.
    virtual void onBeginTalk(const MAudioFormat* format) = 0;

    /// One received audio unit; called on an RTP receive thread.
    virtual void onTalkData(const MPacket* packet) = 0;

    /// The talk session ended.
    virtual void onEndTalk() = 0;
};

}  // namespace gbt
