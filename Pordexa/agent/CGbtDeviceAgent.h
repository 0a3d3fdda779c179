#pragma once

#include <tinyxml2.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "CHttpServer.h"
#include "CTimerQueue.h"
#include "CatalogEvent.h"
#include "ClockTime.h"
#include "DeviceStatusRelay.h"
#include "GbtDeviceAgent.h"
#include "GbtMediaDeviceHandler.h"
#include "GbtMediaDeviceMap.h"
#include "HttpHandler.h"
#include "InviteSessionHandler.h"
#include "MediaSession.h"
#include "MediaSessionMap.h"
#include "RtspMessage.h"
#include "SdpMediaInfo.h"
#include "SdpSession.h"
#include "SessionInfo.h"
#include "SipAgent.h"
#include "SipAgentSink.h"
#include "SubscriptionAlarm.h"
#include "SubscriptionCatalog.h"
#include "SubscriptionPosition.h"
#include "SubscriptionSessionHandler.h"
#include "TimerHandler.h"

namespace gbt {

/// The device agent: the SIP agent, the media devices of the channels, their media
/// sessions, the platform's subscriptions, a timer queue for position reports and the
/// HTTP service, with every internal callback interface of the kit reporting to it.
/// One per process (GbtDeviceAgent::instance); tests make their own.
///
/// Threads: the application calls the GbtDeviceAgent operations from any thread (close
/// never from the SIP thread: it would wait for itself, so it refuses; connect and
/// setLocalAddress there end the platform's dialogs without waiting). The SIP agent's
/// thread runs every SipAgentSink, InviteSessionHandler and SubscriptionSessionHandler
/// call and so every call into the application's handlers; the timer queue's thread
/// runs the position timers; the HTTP service's thread its HttpHandler calls; a media
/// device's setOnline, on the application's thread, the catalog notifications of its
/// status.
///
/// Locks: the agent's lock (a plain mutex: nothing is called while it is held) guards
/// the platform record, the own catalog entry and position, the connection URL, the
/// local address, the session name and the HTTP port and base URL; readers copy. The
/// catalog notification lock serialises a subscription's first catalog list (read and
/// queued) with a channel's ON, OFF and DEL notifications; it is taken under a
/// device's status lock (a status report) and never held while a device's
/// callbacks are detached. The device, session and subscription maps each guard
/// themselves. No lock of the agent is held while it calls the application, closes a
/// session or hangs up a dialog.
class CGbtDeviceAgent : public GbtDeviceAgent,
                        public SipAgentSink,
                        public InviteSessionHandler,
                        public SubscriptionSessionHandler,
                        public GbtMediaDeviceHandler,
                        public HttpHandler,
                        public MediaSession::Sink,
                        public comn::TimerHandler {
public:
    /// clock drives the SIP agent's timers and the position timers (tests move it).
    explicit CGbtDeviceAgent(comn::TimerClock clock = &comn::ClockTime::now);
    /// Closes the agent when it is open, then stops the HTTP service and the timers.
    ~CGbtDeviceAgent() override;

    CGbtDeviceAgent(const CGbtDeviceAgent&) = delete;
    CGbtDeviceAgent& operator=(const CGbtDeviceAgent&) = delete;

    // ---- GbtDeviceAgent: configuration (CGbtDeviceAgent.cpp) ------------------------
    void setKeepalive(int intervalSeconds, int maxTimeouts) override;
    void setExpires(int seconds) override;
    void setRtpPortRange(uint16_t minPort, uint16_t maxPort) override;
    void setUserAgent(const char* name) override;
    void setCatalogItem(const GBT_CatalogItem* item) override;
    void setSink(GbtDeviceAgentSink* sink) override;
    void setMessageHandler(GbtDeviceMessageHandler* handler) override;
    void setPlaybackHandler(GbtDevicePlaybackHandler* handler) override;
    bool setSessionName(int streamOperation, const char* name) override;
    void setAutoRegister(bool enable) override;
    void setLocalAddress(const char* address) override;

    // ---- GbtDeviceAgent: connection (CGbtDeviceAgent.cpp) ---------------------------
    int open(const char* localIp, uint16_t localPort, const GBT_ServerParam* server) override;
    void close() override;
    bool isOpened() override;
    bool connect(const GBT_ServerParam* server) override;
    bool isRegistered() override;
    /// A copy in a buffer of the calling thread, valid until its next call.
    const char* getConnectionUrl() override;
    void registerNow() override;

    // ---- GbtDeviceAgent: media devices and sessions (CGbtDeviceAgent.cpp) -----------
    GbtMediaDevice* createMediaDevice(int channelIndex, const char* deviceId) override;
    void destroyMediaDevice(GbtMediaDevice* device) override;
    void endRecordSessions(const char* deviceId) override;
    void endLiveSessions(const char* deviceId) override;

    // ---- GbtDeviceAgent: messages (CGbtDeviceAgent.cpp, sendAlarm and updatePosition
    // with the notifications) ---------------------------------------------------------
    bool sendMessage(const char* targetId, const char* body, int length) override;
    bool sendResponse(const char* deviceId, const char* cmdType, int sn, int result) override;
    bool sendAlarm(const GBT_Alarm* alarm) override;
    void updatePosition(const GBT_MobilePosition* position) override;

    // ---- GbtDeviceAgent: HTTP (CGbtDeviceAgent.cpp) ----------------------------------
    bool addHttpFolder(const char* folder, const char* urlPrefix) override;
    /// port 0 takes a free port; the base URL of record items names the real one.
    bool startHttpServer(uint16_t port, const char* webRoot) override;
    void stopHttpServer() override;

    // ---- SipAgentSink (connection: CGbtDeviceAgent.cpp; commands:
    // CGbtDeviceAgentQuery.cpp) -----------------------------------------------------------
    void onConnectStatus(bool connected, int64_t serverTime) override;
    bool onCommand(tinyxml2::XMLDocument* document, GBT_Cmd* command,
                   std::string* response) override;
    void onMessage(const char* fromUser, const char* contentType, const char* body,
                   int length) override;

    // ---- InviteSessionHandler and MediaSession::Sink (CGbtDeviceAgentInvite.cpp; INFO and
    // the session events in CGbtDeviceAgentPlayback.cpp, the answer to our own INVITE in
    // CGbtDeviceAgentTalk.cpp) ------------------------------------------------------------
    void onInviteNew(InviteHandle handle, const InviteSession* session, const char* sdp,
                     int length) override;
    void onInviteAck(InviteHandle handle, const char* body, int length) override;
    void onInviteAnswered(InviteHandle handle, const char* sdp, int length) override;
    void onInviteClosed(InviteHandle handle) override;
    void onInviteReleased(InviteHandle handle) override;
    void onInviteInfo(InviteHandle handle, const char* body, int length) override;
    void onMediaSessionEvent(MediaSession* session, int event) override;

    // ---- reading an offer (CGbtDeviceAgentInvite.cpp; static, any thread) ---------------
    /// info := the offer's first "video" media with the first of PS, H264, HEVC, H265,
    /// MPEG4 that it lists, the session's (or the media's) address, the y= SSRC and the
    /// media's (else the session's) setup attribute. False without such a media.
    static bool readVideoMedia(const SdpSession& sdp, SdpMediaInfo& info);
    /// The same for the first "audio" media with PCMA, PCMU or PS.
    static bool readAudioMedia(const SdpSession& sdp, SdpMediaInfo& info);
    /// The RTP transport an offer asks for: over TCP (protocol "RTP/AVP/TCP" or
    /// "TCP/RTP/AVP") the device listens (av::kRtpTcpPassive) when the offer's setup is
    /// "active" and connects otherwise; any other protocol is UDP.
    static int rtpTransport(const SdpMediaInfo& info);

    // ---- SubscriptionSessionHandler, GbtMediaDeviceHandler and the position timers
    // (CGbtDeviceAgentNotify.cpp) -----------------------------------------------------------
    bool onSubscriptionNew(int id, tinyxml2::XMLDocument* document, GBT_Cmd* command) override;
    void onSubscriptionEnd(int id) override;
    void onSubscriptionAnswered(int id) override;
    void onSubscriptionNotify(int id, tinyxml2::XMLDocument* document, GBT_Cmd* command) override;
    /// A channel the agent holds went on- or offline: while the agent is registered, its
    /// entry and its talk sub-device's go with Status and the ON or OFF event to the
    /// catalog subscriptions that cover them. On the thread that called setOnline, under
    /// the device's status lock.
    void onDeviceStatusChanged(GbtMediaDevice* device, bool online) override;
    void onDevicePositionChanged(GbtMediaDevice* device,
                                 const GBT_MobilePosition* position) override;
    /// A position timer, named by a device ID: sends that device's position; false
    /// (the timer ends) when no media device has the ID.
    bool onTimer(const std::string& name, uint32_t& intervalMs) override;

    // ---- HttpHandler (CGbtDeviceAgent.cpp): the agent serves no API of its own ---------
    int handleRequest(HttpRequest& request, std::string& body) override;
    void onFileUploaded(const char* fieldName, const std::string& path) override;
    int handleFileRequest(HttpRequest& request, std::string& body,
                          std::string& contentType) override;
    void onWebSocketMessage(const uint8_t* data, size_t length, int flags) override;

    /// The SIP agent and the timer queue of the position timers (tests look at them).
    SipAgent& sipAgent() { return m_sipAgent; }
    comn::TimerQueue& timerQueue() { return *m_timerQueue; }

protected:
    // ---- the end of the platform's dialogs (CGbtDeviceAgent.cpp) -------------------------
    /// Waits, up to 2 s, until the subscribers have answered every NOTIFY sent or
    /// waiting, so that ending their subscriptions drops none; logs a warning in the
    /// name of caller when they have not. Returns at once on the SIP thread, which
    /// delivers the answers. Called without any lock of the agent.
    virtual void waitForSubscribers(const char* caller);

    // ---- notifications (CGbtDeviceAgentNotify.cpp) ----------------------------------------
    /// One changed catalog entry to the catalog subscriptions it matches, with the
    /// change as the items' Event.
    virtual void notifyCatalogItem(const GBT_CatalogItem* item, CatalogEvent event);
    /// A channel's entry, and its talk sub-device's, with Status 1 (online) or 0, to the
    /// catalog subscriptions, under the catalog notification lock.
    virtual void notifyCatalog(const GbtMediaDeviceExPtr& device, bool online, CatalogEvent event);
    /// The whole catalog to subscription id, one entry per NOTIFY, all with one SN; read
    /// and queued under the catalog notification lock, so that a channel's status
    /// notification either is in the list or follows it.
    void notifyCatalogList(int id);
    /// The entries of a Catalog answer or list: the own entry (unless a channel has the
    /// own ID), then each channel followed by its talk sub-device.
    virtual std::vector<GBT_CatalogItem> catalogEntries();
    /// The device's stored position to its position subscriptions and those to the
    /// own ID, or to the platform as a MESSAGE when there are none.
    void notifyDevicePosition(const GbtMediaDeviceExPtr& device);
    /// The device's stored position as a NOTIFY in position subscription id.
    void notifyPosition(int id, const GbtMediaDeviceExPtr& device);
    /// A MobilePosition Notify of deviceId as a MESSAGE to the platform.
    bool sendPositionMessage(const char* deviceId, const GBT_MobilePosition& position);

    // ---- talk and voice broadcast (CGbtDeviceAgentTalk.cpp) ---------------------------------
    /// The media device whose ID or talk ID is targetId and that has a talk ID; null
    /// when none.
    GbtMediaDeviceExPtr findTalkDevice(const char* targetId);
    /// The device calls the audio source sourceId to receive its broadcast for device
    /// (targetId as the Broadcast named it): a receive-only RTP channel with RTCP, an
    /// INVITE with an audio offer, and a talk session waiting for the answer. false
    /// when no channel could be opened or no call placed (nothing is kept then). SIP
    /// thread.
    virtual bool startBroadcast(const GbtMediaDeviceExPtr& device, const char* sourceId,
                                const char* targetId);
    /// The SDP answer of a talk session: the offered audio, received only (v, o, s, c,
    /// t, m, over TCP setup and connection, a, rtpmap, y=, f=).
    std::string makeAudioAnswerSdp(const std::shared_ptr<MediaSession>& session);
    /// The SDP offer of a broadcast call: the device's audio codec at address and the
    /// channel's port, received only, with ssrc as y=.
    std::string makeBroadcastOfferSdp(const std::shared_ptr<av::RtpMediaChannel>& channel,
                                      const GbtMediaDeviceExPtr& device, const std::string& address,
                                      const std::string& targetId, const std::string& ssrc);
    /// The application's onBeginTalk for the session's device, remembered in the
    /// session. SIP thread.
    void beginTalk(MediaSession& session, const MAudioFormat& format);
    /// Ends a talk session: closes it (its channel hands out what it still holds, then
    /// lets the device go), then, when the application heard its begin, onEndTalk.
    /// SIP thread.
    void endTalk(MediaSession& session);

    // ---- INVITE roads (CGbtDeviceAgentInvite.cpp: dispatch and live view) ------------------
    /// An INVITE whose offer and device were found, by kind. Each answers the dialog
    /// (200 with SDP or a refusal) on the SIP thread; info and sessionInfo are the
    /// offer's.
    void onInviteNewLive(InviteHandle handle, const InviteSession& invite,
                         const GbtMediaDeviceExPtr& device, SdpMediaInfo& info,
                         SessionInfo& sessionInfo);
    /// Playback and download (CGbtDeviceAgentPlayback.cpp).
    void onInviteNewRecord(InviteHandle handle, const InviteSession& invite,
                           const GbtMediaDeviceExPtr& device, SdpMediaInfo& info,
                           SessionInfo& sessionInfo);
    /// The recording an INVITE asks for: the Subject's sender (the channel's ID when
    /// the Subject names none), the t= range and the u= text, each cut to its field.
    static GBT_RecordUrl recordOf(const GbtMediaDeviceExPtr& device,
                                  const SessionInfo& sessionInfo);
    /// The application's source of record (handler's openRecord), shared so that the
    /// last owner, on whichever thread, hands it back through closeRecord, once. Null
    /// when the handler refused (closeRecord is not called) or gave none (closeRecord
    /// of null is called at once).
    static std::shared_ptr<MStreamSource> openRecord(GbtDevicePlaybackHandler& handler,
                                                     const GBT_RecordUrl& record, double speed);
    /// A MANSRTSP PLAY on a recording's source: a Range with a start seeks, a Scale
    /// above 0 sets the speed, and a source that does not play plays. SIP thread.
    static void playRecord(av::MediaSource& source, const RtspMessage& message);
    /// The platform hears that the recording of the dialog has ended: a MediaStatus
    /// Notify (NotifyType 121) from deviceId as a MESSAGE inside the dialog. On the
    /// source's thread; takes no lock of the agent, only the SIP stack's for the send.
    void sendMediaStatus(InviteHandle handle, const std::string& deviceId);
    /// Talk (CGbtDeviceAgentTalk.cpp).
    void onInviteNewTalk(InviteHandle handle, const InviteSession& invite,
                         const GbtMediaDeviceExPtr& device, SdpMediaInfo& info,
                         SessionInfo& sessionInfo);
    /// The RTP channel the offer asks for, opened at the SIP agent's address on a pool
    /// port (or, for a TCP connect, a pool port of its own), with the peer's medium, the
    /// y= SSRC (when there is one), the answer's direction and the peer's address. Null
    /// when it cannot be opened (no free port, no listen). SIP thread.
    std::shared_ptr<av::RtpMediaChannel> openRtpChannel(const SdpMediaInfo& info);
    /// A session for the platform's INVITE: its peer, the peer's media and the session
    /// description, not yet opened. SIP thread.
    static std::shared_ptr<MediaSession> newSession(const InviteSession& invite,
                                                    const SdpMediaInfo& media,
                                                    const SessionInfo& sessionInfo);
    /// The address of the answer's o= and c= lines: the SIP agent's, or when that is
    /// unset the one of the interface that routes to peerAddress.
    std::string answerAddress(const std::string& peerAddress);
    /// The SDP answer of a live, playback or download session (strict order v, o, s, c,
    /// t, m, over TCP setup and connection, a, rtpmap, then y= and f=).
    std::string makeVideoAnswerSdp(const std::shared_ptr<MediaSession>& session);
    /// Puts the opened session into the map under its handle and answers the dialog 200
    /// with sdp; when the dialog is gone meanwhile, takes the session out and closes it
    /// and gives false.
    bool answerSession(const std::shared_ptr<MediaSession>& session, const std::string& sdp);

private:
    /// A MANSCDP command's handler: true sends answer back to the request's DeviceID.
    using CommandHandler = bool (CGbtDeviceAgent::*)(tinyxml2::XMLDocument& document,
                                                     const GBT_Cmd& request, std::string& answer);

    /// The platform record and the HTTP base URL, copied under the agent's lock.
    GBT_ServerParam serverCopy();
    std::string ownId();
    std::string httpBaseUrl();
    /// "http://" local IP ":" port, or "" while the HTTP service does not run.
    void updateHttpBaseUrl();
    /// The own catalog entry filled from the platform record and the SIP agent's
    /// address, when it has no DeviceID yet (open).
    void fillOwnCatalogItem();
    /// Ends each session: takes it out of the map, closes it and hangs its dialog up.
    void endSessions(const std::vector<MediaSessionPtr>& sessions);
    /// Ends every subscription and every session as close does (the application is not
    /// called), once the subscribers have taken what they were told (waitForSubscribers
    /// as caller). The application's thread.
    void endPlatformDialogs(const char* caller);
    /// The platform lost the device's registration: every session, of any kind, ends
    /// as its peer's BYE would end it (the application hears the end of play or talk)
    /// and its dialog is hung up, so no stream outlives the platform that asked for
    /// it. SIP thread.
    void endSessionsOfLostRegistration();
    /// Stops a session taken out of the map: talk ends (endTalk), the application hears
    /// the end of play, and the session closes. SIP thread.
    void finishSession(MediaSession& session);

    // ---- subscriptions (CGbtDeviceAgentNotify.cpp) -----------------------------------------
    /// Each keeps the subscription in its map and answers the SUBSCRIBE 200 (SIP thread).
    void acceptCatalogSubscription(int id, tinyxml2::XMLDocument& document, const GBT_Cmd& command);
    void acceptAlarmSubscription(int id, tinyxml2::XMLDocument& document);
    void acceptPositionSubscription(int id, tinyxml2::XMLDocument& document);
    /// Ends every subscription in the stack, with the position timers (registration
    /// lost, agent closed).
    void dropSubscriptions();
    /// The timer of position subscription id (timer-queue thread): reports the
    /// channel of its DeviceID or, when that is the own ID, every channel that has a
    /// position. False (the timer ends) when the subscription is gone or its DeviceID
    /// is neither a channel's nor the own ID.
    bool onPositionSubscriptionTimer(int id);

    // ---- dispatch and queries (CGbtDeviceAgentQuery.cpp) ----------------------------------
    void fillCommandTable();
    /// The channel index of the device the request's DeviceID names, -2 for the own
    /// ID, -1 for any other.
    int channelId(const GBT_Cmd& request);
    /// answer := a Response of the request with Result ERROR; true.
    bool errorAnswer(const GBT_Cmd& request, std::string& answer);
    /// answer := a Response of the request with Result OK (ok) or ERROR; true.
    bool resultAnswer(const GBT_Cmd& request, bool ok, std::string& answer);
    /// handleMessage of the application with -1; true fills answer with its text.
    bool answerThroughHandler(const GBT_Cmd& request, std::string& answer);
    /// A Response of cmdType with the request's SN from the own device ID.
    GBT_Cmd listResponse(const GBT_Cmd& request, const char* cmdType);
    /// The same from the ID the request named (the own ID when it named none): a
    /// platform files the list under the ID of the answer.
    GBT_Cmd queriedListResponse(const GBT_Cmd& request, const char* cmdType);
    /// An entry without a ParentID hangs below the device: ParentID := deviceId
    /// (Parental unchanged). Every item about a channel, answered or notified, carries
    /// the same parent.
    static void fillParentId(GBT_CatalogItem& entry, const std::string& deviceId);
    bool onCatalog(tinyxml2::XMLDocument& document, const GBT_Cmd& request, std::string& answer);
    bool onDeviceInfo(tinyxml2::XMLDocument& document, const GBT_Cmd& request, std::string& answer);
    bool onDeviceStatus(tinyxml2::XMLDocument& document, const GBT_Cmd& request,
                        std::string& answer);
    bool onRecordInfo(tinyxml2::XMLDocument& document, const GBT_Cmd& request, std::string& answer);
    bool onAlarm(tinyxml2::XMLDocument& document, const GBT_Cmd& request, std::string& answer);
    bool onConfigDownload(tinyxml2::XMLDocument& document, const GBT_Cmd& request,
                          std::string& answer);
    /// One ConfigDownload type: asks the application and sends its answer; whether
    /// the application answered.
    bool answerConfigType(const std::string& type, int id, const GBT_Cmd& request);
    bool onPresetQuery(tinyxml2::XMLDocument& document, const GBT_Cmd& request,
                       std::string& answer);
    bool onMobilePosition(tinyxml2::XMLDocument& document, const GBT_Cmd& request,
                          std::string& answer);
    bool onBroadcast(tinyxml2::XMLDocument& document, const GBT_Cmd& request, std::string& answer);
    bool onDeviceConfig(tinyxml2::XMLDocument& document, const GBT_Cmd& request,
                        std::string& answer);

    // ---- controls (CGbtDeviceAgentControl.cpp) ----------------------------------------
    bool onDeviceControl(tinyxml2::XMLDocument& document, const GBT_Cmd& request,
                         std::string& answer);

    mutable std::mutex m_lock;
    /// Held while a first catalog list is read and queued and while a channel's status
    /// notification is queued (a plain mutex: nothing called under it takes it again).
    std::mutex m_catalogNotifyLock;
    SipAgent m_sipAgent;
    std::atomic<GbtDeviceAgentSink*> m_sink{nullptr};
    std::atomic<GbtDeviceMessageHandler*> m_messageHandler{nullptr};
    std::map<std::string, CommandHandler> m_commandTable;
    /// Every media device the agent holds reports its status changes here; it outlives
    /// the device map.
    DeviceStatusRelay m_statusRelay{*this};
    GbtMediaDeviceMap m_devices;
    MediaSessionMap m_sessions;
    GBT_ServerParam m_server{};
    SubscriptionCatalogMap m_catalogSubscriptions;
    SubscriptionAlarmMap m_alarmSubscriptions;
    SubscriptionPositionMap m_positionSubscriptions;
    std::shared_ptr<comn::CTimerQueue> m_timerQueue;
    std::shared_ptr<CHttpServer> m_httpServer;
    uint16_t m_httpPort = 0;
    std::string m_httpBaseUrl;
    GBT_CatalogItem m_ownCatalogItem{};
    GBT_MobilePosition m_ownPosition{};
    std::string m_connectionUrl;
    std::atomic<GbtDevicePlaybackHandler*> m_playbackHandler{nullptr};
    std::string m_sessionName = "Play";
    std::string m_localAddress;
    /// True from the SIP agent's report of a registration to its loss, or to the
    /// un-REGISTER of connect, setLocalAddress or close.
    std::atomic<bool> m_registrationReported{false};
};

}  // namespace gbt
