#pragma once

#include <tinyxml2.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "ClockTime.h"
#include "GbtRecords.h"
#include "InviteSessionHandler.h"
#include "InviteSessionMap.h"
#include "Keepalive.h"
#include "NotifyOutputCache.h"
#include "PollTimerQueue.h"
#include "SipAgentSink.h"
#include "SipUa.h"
#include "SubscriptionSessionHandler.h"
#include "SubscriptionSessionMap.h"
#include "Thread.h"

namespace gbt {

/// The device's SIP user agent: it registers with the platform and keeps the
/// registration alive, answers and sends MANSCDP MESSAGEs, tracks INVITE dialogs and
/// subscriptions, and reports everything to its sink and its two session handlers.
/// It owns the SIP stack (sipua::Context), a thread of its own that waits for the
/// stack's events and dispatches them, and a polled timer queue for the keepalive.
///
/// Threads: the agent's thread runs the dispatch, the keepalive and every callback into
/// the sink and the handlers. Configuration, open, connect, disconnect and close come
/// from the owner's thread (close never from the agent's thread: it waits for it); the
/// send, answer, notify and hangup operations may come from any thread, callbacks
/// included.
///
/// Locks, always taken in this order and never held while a sink or handler runs:
/// the registration lock (registration id, failure counter, credentials), the notify
/// lock (one NOTIFY at a time per agent, so queued bodies keep their order), the
/// agent's lock (settings, addresses and URIs: readers copy), the stack's lock (held
/// only while a message is built and sent), and innermost the maps' and the notify
/// cache's own locks, under which nothing else is called.
///
/// MANSCDP bodies are UTF-8 in the kit and GB18030 on the wire: every body the agent
/// sends or hands up is converted here and nowhere else.
class SipAgent : public comn::Thread {
public:
    /// The keepalive interval and miss limit are taken only within these bounds.
    static constexpr int kMinKeepaliveSeconds = 2;
    static constexpr int kMaxKeepaliveSeconds = 3600;
    static constexpr int kMinKeepaliveLimit = 2;
    static constexpr int kMaxKeepaliveLimit = 100;

    /// Sets up the stack (not listening, thread not started). clock gives the
    /// monotonic milliseconds that every timer runs on: the keepalive and its silence
    /// limit, and the stack's retransmissions, time-outs, refreshes and retries.
    explicit SipAgent(comn::TimerClock clock = &comn::ClockTime::now);
    /// Stops the thread as close does, then shuts the stack down.
    ~SipAgent() override;

    SipAgent(const SipAgent&) = delete;
    SipAgent& operator=(const SipAgent&) = delete;

    /// Wakes the thread's event wait at once. Any thread; no lock.
    void interrupt() override;

    // ---- configuration (owner's thread, agent's lock) ----------------------------------
    /// Beat interval in seconds and miss limit; both kept only when interval is 2 to
    /// 3600 and limit 2 to 100, otherwise nothing changes.
    virtual void setKeepalive(int interval, int limit);
    /// REGISTER expiry in seconds; kept when greater than 1. Takes effect with the next
    /// REGISTER built.
    virtual void setExpires(int seconds);
    /// The User-Agent header of every message from now on (stack's lock).
    virtual void setUserAgent(const char* text);

    // ---- life cycle (owner's thread) ------------------------------------------------------
    /// Listens on UDP port (all interfaces; 0 picks a free port, see getLocalPort) and
    /// starts the thread when it does not run. ip is the device's address in its URIs;
    /// none, "" or "0.0.0.0" means the interface that routes to the platform. 0, or the
    /// stack's negative code (the thread is started all the same, the addresses stay).
    virtual int open(const char* ip, uint16_t port);
    /// Stops the thread (logs once when it ran). Stack, socket and state stay; open
    /// starts the thread again. Never from the agent's own thread.
    virtual void close();
    /// True while the thread runs.
    virtual bool isOpen();

    // ---- registration (owner's thread) ---------------------------------------------------
    /// Registers with the platform: drops a registration still held (un-REGISTER), sets
    /// the digest credentials, rebuilds the URIs and sends an initial REGISTER with the
    /// configured expiry. Always 0; the outcome reaches the sink.
    virtual int connect(const char* serverIp, uint16_t serverPort, const char* serverId,
                        const char* user, const char* password);
    /// Unregisters (REGISTER with expiry 0), forgets the registration and clears the
    /// credentials. The sink is not told. Nothing without a registration.
    virtual void disconnect();
    /// True between a reported registration and its loss. Any thread.
    virtual bool isRegistered();

    /// Store the pointer, no lock; before open. A null sink switches its callbacks off.
    virtual void setSink(SipAgentSink* sink);
    virtual void setInviteSessionHandler(InviteSessionHandler* handler);
    virtual void setSubscriptionSessionHandler(SubscriptionSessionHandler* handler);

    // ---- MESSAGE (any thread) --------------------------------------------------------------
    /// An out-of-dialog request to target (a URI text) from our URI, with body when it
    /// is not null and length > 0 (a MANSCDP body goes as GB18030). The transaction id
    /// (> 0), a negative stack code when sending failed, 0 when it could not be built.
    virtual int sendRequest(const char* method, const char* target, const char* contentType,
                            const char* body, int length);
    /// A MANSCDP MESSAGE to "<sip:targetId@server ip:server port>". targetId must be
    /// letters and digits or the configured server ID (else 0). Results as sendRequest.
    virtual int sendManscdp(const char* targetId, const std::string& body);
    virtual int sendManscdp(const char* targetId, const char* body, int length);
    /// sendManscdp to the command's DeviceID with its body text (strlen); 0 for null.
    virtual int sendCommand(const GBT_Cmd* command);

    // ---- subscriptions (any thread) ---------------------------------------------------------
    /// Answers the latest SUBSCRIBE of subscription id with status; a 2xx echoes its
    /// Event header. Nothing for an unknown id.
    virtual void answerSubscription(int id, int status);
    /// Answers the latest SUBSCRIBE with status and ends the subscription in the stack
    /// (its record stays, its waiting NOTIFY bodies go).
    virtual void terminateSubscription(int id, int status);
    /// Sends body as a NOTIFY (Subscription-State active) in subscription id. 0 sent; 5
    /// kept to go after the dialog's NOTIFY under way (oldest of 32 dropped); 2 no such
    /// subscription, or its dialog is gone (nothing kept).
    virtual int notify(int id, const std::string& body);
    /// Ends the subscription in the stack without an answer (its record stays).
    virtual void removeSubscription(int id);
    /// Waits up to timeoutMs until every NOTIFY of every subscription has left and been
    /// answered (or its subscription ended); whether they have. The agent's thread sends
    /// the waiting bodies meanwhile, so never from that thread, and without a lock that
    /// a sink or handler takes.
    bool waitForNotifications(int timeoutMs);
    /// Our own SUBSCRIBE (event "presence") to targetId with a MANSCDP body. The
    /// subscription id, or 0 when it could not be built or sent.
    virtual int subscribe(const char* targetId, const std::string& body, int expires);
    /// Ends our own subscription id: a SUBSCRIBE with Expires 0, then the stack forgets it.
    virtual void refreshSubscription(int id);

    // ---- calls (any thread) ------------------------------------------------------------------
    /// Our own INVITE to targetId with sdp and Subject. The handle, or 0 when the INVITE
    /// could not be built or sent (no record kept).
    virtual InviteHandle sendInvite(const char* targetId, const char* sdp, int length,
                                    const char* subject);
    /// Answers the dialog's INVITE with status and, when not empty, sdp ("Application/SDP").
    /// False for an unknown handle.
    virtual bool answerInvite(InviteHandle handle, int status, const std::string& sdp);
    /// The ACK of our INVITE's 2xx, with sdp when not null and length > 0. False for an
    /// unknown handle.
    virtual bool sendAck(InviteHandle handle, const char* sdp, int length);
    /// Ends the dialog (CANCEL, 603 or BYE with a Reason when reason is not empty; an
    /// unacknowledged 2xx of ours is acknowledged first). The dialog's handler hears
    /// nothing more of it.
    virtual void hangup(InviteHandle handle, const char* reason);
    /// out := a copy of the dialog's record; false (out untouched) for an unknown handle.
    virtual bool getInviteSession(InviteHandle handle, InviteSession* out);
    /// Answers the dialog's INVITE with status and no body (refusals); the reason is not
    /// sent. False for an unknown handle.
    virtual bool answerCallRequest(InviteHandle handle, int status, const char* reason);
    /// A MANSCDP MESSAGE inside the dialog. True when it was sent.
    virtual bool sendCallMessage(InviteHandle handle, const char* body, int length);

    // ---- for the device agent ----------------------------------------------------------------
    /// The next SN of keepalives and notifications (atomic; any thread).
    int nextSn();
    /// A copy of the device's address in its URIs (agent's lock).
    std::string getLocalIp();
    /// The UDP port listened on, 0 before a successful open.
    uint16_t getLocalPort() const { return m_localPort; }
    /// A copy of our URI, the From of every request (agent's lock).
    std::string getConnectionUrl();
    /// Register again after a lost registration (default on). Turned on while not
    /// registered, a REGISTER goes out at once.
    void setAutoRegister(bool on);
    /// Unregisters and forgets the registration as disconnect does (without its log
    /// line), then takes ip as the device's address for the next connect.
    void setLocalAddress(const std::string& ip);
    /// The keepalive interval in seconds and the miss limit in use (agent's lock).
    void getKeepalive(int& interval, int& limit);
    /// "<sip:id@server ip:server port>", or "" when id is neither letters and digits
    /// nor the configured server ID (agent's lock). Any thread.
    std::string targetUri(const char* id);
    /// Sends a REGISTER with the configured expiry (a refresh while one is held). 0, or
    /// the stack's code.
    int registerNow();
    /// Accept MESSAGE, INVITE and SUBSCRIBE, and every request inside a dialog (BYE,
    /// INFO, re-INVITE, SUBSCRIBE refresh, CANCEL, ACK), from any address (cascaded
    /// platforms) instead of only the platform's (default off; others get 403, an ACK is
    /// dropped, and a refused request changes nothing). The address is the one the
    /// datagram came from, never one the request names.
    void setAcceptAnySource(bool any);

    /// Socket library start-up and clean-up (nothing to do on Linux).
    static void startup();
    static void cleanup();

protected:
    /// The thread body: wait up to 1 s for an event, poll the timer queue, dispatch
    /// the event, run the stack's timed work; until stopped.
    int run() override;

    /// Sends the event to its handler below (a registration success after the source
    /// check). Called by run; tests may call it with events of their own.
    void dispatch(const sipua::Event& event);

    // Event handlers, called by dispatch on the agent's thread without any lock.
    virtual void onRegisterSuccess(const sipua::Event& event);
    virtual void onRegisterFailure(const sipua::Event& event);
    virtual void onMessageNew(const sipua::Event& event);
    virtual void onManscdpMessage(const sipua::Event& event);
    virtual void onOptionsMessage(const sipua::Event& event);
    virtual void onRegisterMessage(const sipua::Event& event);
    virtual void onMessageAnswered(const sipua::Event& event);
    virtual void onMessageFailure(const sipua::Event& event);
    virtual void onInSubscriptionNew(const sipua::Event& event);
    virtual void onSubscriptionAnswered(const sipua::Event& event);
    virtual void onSubscriptionNotify(const sipua::Event& event);
    virtual void onNotificationAnswered(const sipua::Event& event);
    virtual void onNotificationFailure(const sipua::Event& event);
    virtual void onCallInvite(const sipua::Event& event);
    virtual void onCallAck(const sipua::Event& event);
    virtual void onCallClosed(const sipua::Event& event);
    virtual void onCallReleased(const sipua::Event& event);
    virtual void onCallAnswered(const sipua::Event& event);
    virtual void onCallCancelled(const sipua::Event& event);
    virtual void onCallFailure(const sipua::Event& event);
    virtual void onCallMessage(const sipua::Event& event);
    /// A re-INVITE in a live dialog: answered 200 with the dialog's current SDP.
    virtual void onCallReinvite(const sipua::Event& event);
    /// The stack ended an incoming subscription (expired, or its NOTIFY got 481).
    virtual void onInSubscriptionClosed(const sipua::Event& event);

private:
    /// Holds the stack's lock for a scope.
    class StackLock {
    public:
        explicit StackLock(sipua::Context& context) : m_context(context) { m_context.lock(); }
        ~StackLock() { m_context.unlock(); }
        StackLock(const StackLock&) = delete;
        StackLock& operator=(const StackLock&) = delete;

    private:
        sipua::Context& m_context;
    };

    /// Copies of the platform settings, taken under the agent's lock.
    struct Platform {
        std::string serverIp;
        uint16_t serverPort = 0;
        std::string serverId;
        std::string user;
        std::string password;
        std::string fromUri;
        std::string proxyUri;
    };
    Platform platform();

    // Registration (SipAgentRegistration.cpp).
    void checkSourceAndReport(const sipua::Event& event);
    bool isCurrentRegistration(const sipua::Event& event);
    int sendRegister(int expires);
    void sendUnregister();
    void removeRegistration();
    /// Unregisters and forgets the registration, then clears the credentials.
    void dropRegistration();
    /// The lost registration: flags, keepalive and timer cleared (registration lock).
    void markLost();
    /// The registration whose REGISTER got no answer is tried again sooner than after a
    /// refusal (silentRetrySeconds). The wait in seconds, 0 when the stack keeps its own
    /// (registration lock).
    int retryAfterSilence();
    /// "<status> <reason phrase>" of an answer, for the log (the reason cut short).
    static std::string statusText(const osip_message_t* response);
    /// Why a REGISTER failed (the answer's status and reason, or no answer) and, when
    /// retrySeconds is not 0, when the next goes; at warning level.
    void logFailure(const osip_message_t* response, int retrySeconds);
    std::string localIpTowards(const std::string& serverIp);

    // Keepalive (SipAgentKeepalive.cpp).
    void startKeepalive();
    void stopKeepalive();
    bool onKeepaliveTimer(int id, int intervalMs);
    void sendKeepalive();
    /// A beat failed: refused (response), unanswered or not sent (null).
    void onKeepaliveFailed(const osip_message_t* response);
    /// Declares the registration lost, tells the sink and registers afresh (with auto
    /// reconnect).
    void dropAndRegisterAgain();
    void makeCommandBody(std::string& out, GBT_Cmd& command, int status);

    /// Tells the stack whom to take requests inside dialogs from: the platform's
    /// address, or any with accept-any-source (agent's lock held).
    void applySourceRule();

    // MESSAGE (SipAgentMessage.cpp).
    /// True when the request of event came from the platform's address (by the
    /// datagram's source), or any source is accepted.
    bool isFromPlatform(const sipua::Event& event);
    void answerMessage(int tid, int status);
    /// document and command := the parsed MANSCDP body of message (text holds it as
    /// UTF-8 and command points into it). False when there is none or it does not parse.
    static bool parseCommand(const osip_message_t* message, tinyxml2::XMLDocument& document,
                             GBT_Cmd& command, std::string& text);
    static void setBody(osip_message_t* message, const char* contentType, const std::string& body);

    // Subscriptions (SipAgentSubscriptions.cpp).
    void endSubscription(int transactionId, int dialogId, int status);
    /// 0 sent (unanswered in the cache until its answer), or the stack's code
    /// (OSIP_NOTFOUND: the dialog is gone).
    int sendNotify(int dialogId, const std::string& body);
    /// Forgets subscription id and its waiting bodies and tells the handler.
    void endAndReport(int id, int dialogId);
    void refuseSubscribe(const sipua::Event& event, int status);
    /// Answers the latest SUBSCRIBE of session with status; a 2xx echoes its Event.
    /// The caller holds the stack's lock.
    void sendSubscribeAnswer(const SubscriptionSession& session, int status);

    // Calls (SipAgentCalls.cpp).
    /// Acknowledges our INVITE's 2xx and ends the dialog with BYE (reason may be null).
    void acknowledgeAndBye(int callId, int dialogId, const char* reason);

    const comn::TimerClock m_clock;
    sipua::Context m_context;

    std::mutex m_lock;  ///< settings, addresses and URIs
    std::atomic<SipAgentSink*> m_sink{nullptr};
    std::string m_configuredIp;  ///< as given to open
    std::string m_localIp;       ///< as used in our URIs
    std::atomic<uint16_t> m_localPort{0};
    std::string m_serverIp;
    uint16_t m_serverPort = 0;
    std::string m_serverId;
    std::string m_user;
    std::string m_password;
    int m_expires = 3600;
    int m_keepaliveInterval = 60;
    int m_keepaliveLimit = 3;
    std::string m_fromUri;
    std::string m_proxyUri;
    bool m_acceptAnySource = false;

    std::mutex m_registerLock;  ///< registration id, failure counter, credentials
    std::atomic<bool> m_registered{false};
    int m_registrationId = -1;
    int m_failureCounter = 0;
    int m_silentAttempts = 0;   ///< REGISTERs in a row that got no answer
    bool m_challenged = false;  ///< the last answer to our REGISTER was a 401/407
    std::atomic<bool> m_autoReconnect{true};

    Keepalive m_keepalive;  ///< agent's thread
    int m_keepaliveTimerId = 0;
    int m_keepaliveTid = 0;
    std::atomic<int> m_sn{0};
    std::shared_ptr<util::PollTimerQueue> m_timerQueue;

    std::mutex m_notifyLock;
    NotifyOutputCache m_notifyCache;
    InviteSessionMap m_inviteSessions;
    std::atomic<InviteHandle> m_lastHandle{0};
    std::atomic<InviteSessionHandler*> m_inviteHandler{nullptr};
    std::atomic<SubscriptionSessionHandler*> m_subscriptionHandler{nullptr};
    SubscriptionSessionMap m_subscriptionSessions;
};

}  // namespace gbt
