#pragma once

// The device agent: the one object through which an application becomes a
// GB/T 28181 device. It registers with the platform, keeps the registration
// alive, answers the platform's queries and controls through the application's
// callbacks (GbtCallbacks.h), streams the channels' media and serves files
// over HTTP.

#include "GbtCallbacks.h"
#include "GbtMediaDevice.h"
#include "GbtRecords.h"
#include "PordexaExport.h"

#include <stdint.h>

namespace gbt {

/// The process-wide device agent (instance()). Any thread may call it, except
/// close, which must not run on the kit's SIP thread (the thread of every
/// callback), because it waits for that thread to end. Configuration and
/// handlers are set before open; the agent never deletes the handlers.
class PORDEXA_API GbtDeviceAgent {
public:
    virtual ~GbtDeviceAgent() {}

    /// Keepalive every intervalSeconds; the registration is dropped after
    /// maxTimeouts - 1 unanswered keepalives in a row (maxTimeouts right after
    /// registering, where the first keepalive only starts the count), when no answer
    /// came for longer than intervalSeconds x maxTimeouts (180 s at least), or at
    /// once when the platform refuses one as from a device it does not know (403,
    /// 404, 481). A REGISTER that got no answer is tried again after the interval (at
    /// least 5 s), then after twice as long each time up to 120 s. Values are bounded
    /// by the agent.
    virtual void setKeepalive(int intervalSeconds, int maxTimeouts) = 0;

    /// The REGISTER expiry in seconds (3600 unless set).
    virtual void setExpires(int seconds) = 0;

    /// The local ports media channels take (even ports, 22000 to 30000 unless set).
    virtual void setRtpPortRange(uint16_t minPort, uint16_t maxPort) = 0;

    /// The User-Agent text of the SIP requests; null or empty is ignored.
    virtual void setUserAgent(const char* name) = 0;

    /// The device's own catalog entry (copied; DeviceID becomes the own ID once known).
    virtual void setCatalogItem(const GBT_CatalogItem* item) = 0;

    /// The device's own position (its catalog entry takes the longitude and
    /// latitude); it goes to the platform as a MobilePosition MESSAGE.
    virtual void updatePosition(const GBT_MobilePosition* position) = 0;

    /// Starts the SIP stack on localIp:localPort (null or empty: every address)
    /// and registers with server. 0 when the stack runs (the registration goes
    /// on in the background), otherwise the stack's negative code (nothing is
    /// left running then); 22 for a null server.
    virtual int open(const char* localIp, uint16_t localPort, const GBT_ServerParam* server) = 0;

    /// Ends every session, unregisters and stops the SIP stack. First waits, up
    /// to 2 s, until the subscribers have answered every notification sent or
    /// waiting (a destroyed channel's DEL among them). Refused (and logged) on
    /// the SIP thread, which it would wait for.
    virtual void close() = 0;

    virtual bool isOpened() = 0;

    /// Switches to another platform without reopening: answers, alarms and
    /// notifications go to it from now on, in the name of its user. Whether the
    /// agent started registering with it. Leaving a registered platform first
    /// waits as close does (not on the SIP thread, where it leaves at once); until
    /// its un-REGISTER, the old platform hears the device in its old user's name.
    virtual bool connect(const GBT_ServerParam* server) = 0;

    virtual bool isRegistered() = 0;

    /// The device's SIP URI as registered; empty before the first registration.
    /// The text stays valid until the calling thread calls again.
    virtual const char* getConnectionUrl() = 0;

    /// Sends a REGISTER now.
    virtual void registerNow() = 0;

    virtual void setSink(GbtDeviceAgentSink* sink) = 0;

    /// A channel of the device; null when the ID or the channel index is taken
    /// or the ID is null, empty or longer than 20 characters. Give it back with destroyMediaDevice
    /// (or hold it in a shared pointer with GbtMediaDeviceDeleter).
    virtual GbtMediaDevice* createMediaDevice(int channelIndex, const char* deviceId) = 0;

    /// Closes and releases a channel made by createMediaDevice; subscribers of
    /// the catalog are told it went off. A device the agent does not hold is ignored.
    /// Waits for a call of the device's play or talk listener, or a status report,
    /// in progress on another thread, and none follows once it has returned: call
    /// it without holding a lock that those listeners take.
    virtual void destroyMediaDevice(GbtMediaDevice* device) = 0;

    virtual void setMessageHandler(GbtDeviceMessageHandler* handler) = 0;

    /// Sends an alarm to its subscribers and as a MESSAGE to the platform (an
    /// alarm without a time with the current time); whether the MESSAGE went out.
    virtual bool sendAlarm(const GBT_Alarm* alarm) = 0;

    /// Sends a MANSCDP body to targetId at the platform; whether it went out.
    virtual bool sendMessage(const char* targetId, const char* body, int length) = 0;

    /// Sends a MANSCDP Response with Result OK (result 1) or ERROR (0).
    virtual bool sendResponse(const char* deviceId, const char* cmdType, int sn, int result) = 0;

    /// Serves folder under urlPrefix over HTTP; whether the route was added.
    virtual bool addHttpFolder(const char* folder, const char* urlPrefix) = 0;

    /// Starts the HTTP service on port (0: a free one) with webRoot as its
    /// document root, without authentication; whether it runs. It may be
    /// started again after stopHttpServer.
    virtual bool startHttpServer(uint16_t port, const char* webRoot) = 0;

    virtual void stopHttpServer() = 0;

    virtual void setPlaybackHandler(GbtDevicePlaybackHandler* handler) = 0;

    /// Ends the playback and download sessions of deviceId (null or empty: of every channel).
    virtual void endRecordSessions(const char* deviceId) = 0;

    /// Ends the live sessions of deviceId (null or empty: of every channel).
    virtual void endLiveSessions(const char* deviceId) = 0;

    /// The s= name of the device's own voice-broadcast offer (streamOperation 2).
    virtual bool setSessionName(int streamOperation, const char* name) = 0;

    /// Whether the agent registers again by itself after losing the registration.
    virtual void setAutoRegister(bool enable) = 0;

    /// The local address of SIP and media; the agent registers again with it.
    /// Leaving the registration first waits as close does (not on the SIP
    /// thread, where it leaves at once).
    virtual void setLocalAddress(const char* address) = 0;

    /// The process-wide agent, made on first use.
    static GbtDeviceAgent& instance();

    /// Optional: reads the kit's log settings ("GbtDevicelog.ini"), or logs
    /// everything to the console and "GbtDevice.log" when there are none.
    static void startup();
    /// startup for an application whose own lines go into the kit's log
    /// (writeLog): without the settings file the console and debugger lines
    /// carry the date, time and level as the file's do, so that every line
    /// reads alike.
    static void startupWithTimedConsole();
    /// Writes one line of the application (level 1 debug to 5 fatal; the text
    /// with its own line end) into the kit's log beside the kit's own lines:
    /// each of its writers takes it with its threshold and prefix, so the
    /// console shows it once and the log file holds it. Null is ignored. Any
    /// thread.
    static void writeLog(int level, const char* text);

    static void cleanup();
};

/// Deleter for shared pointers to media devices: gives the device back to the agent.
struct GbtMediaDeviceDeleter {
    void operator()(GbtMediaDevice* device) const {
        if (device) GbtDeviceAgent::instance().destroyMediaDevice(device);
    }
};

}  // namespace gbt
