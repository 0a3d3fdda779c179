#pragma once

// A compact SIP user agent over UDP/IPv4 on oSIP2's parser and transaction state
// machines: registrations with digest authentication, out-of-dialog requests,
// INVITE dialogs and SUBSCRIBE/NOTIFY in both directions.
//
// Not offered: TCP, TLS, IPv6, host names as targets (addresses only, no DNS),
// forked answers (the first dialog of a call is kept), our own re-INVITE, PRACK and
// UPDATE, strict routing, digest algorithms other than MD5 and qop other than auth,
// the Min-Expires of a 423.
//
// Results: ids (registration, call, dialog, transaction, subscription, notification)
// are positive, come from counters and are never reused; 0 means none. Negative
// results are oSIP2's codes (OSIP_UNDEFINED_ERROR -1, OSIP_BADPARAMETER -2,
// OSIP_WRONG_STATE -3, OSIP_NOMEM -4, OSIP_SYNTAXERROR -5, OSIP_NOTFOUND -6,
// OSIP_NO_NETWORK -10 when not listening).

#include <cstring>

#include <osipparser2/osip_message.h>
#include <osipparser2/osip_parser.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace sipua {

/// Frees an oSIP2 message.
struct MessageDeleter {
    void operator()(osip_message_t* message) const;
};

/// An owned oSIP2 message. Build operations hand one out; send operations take it.
using Message = std::unique_ptr<osip_message_t, MessageDeleter>;

/// The layer's clock: milliseconds on a monotonic clock. Every SIP timer runs on it
/// (retransmissions and time-outs, 2xx retransmission, refreshes and retries, expiries).
using Clock = std::function<uint64_t()>;

/// Event types; the numbers are fixed (log lines print them).
enum EventType : int {
    kRegistrationSuccess = 0,
    kRegistrationFailure = 1,
    kCallInvite = 2,
    kCallReinvite = 3,
    kCallNoAnswer = 4,
    kCallProceeding = 5,
    kCallRinging = 6,
    kCallAnswered = 7,
    kCallRedirected = 8,
    kCallRequestFailure = 9,
    kCallServerFailure = 10,
    kCallGlobalFailure = 11,
    kCallAck = 12,
    kCallCancelled = 13,
    kCallMessageNew = 14,
    kCallMessageProceeding = 15,
    kCallMessageAnswered = 16,
    kCallMessageRedirected = 17,
    kCallMessageRequestFailure = 18,
    kCallMessageServerFailure = 19,
    kCallMessageGlobalFailure = 20,
    kCallClosed = 21,
    kCallReleased = 22,
    kMessageNew = 23,
    kMessageProceeding = 24,
    kMessageAnswered = 25,
    kMessageRedirected = 26,
    kMessageRequestFailure = 27,
    kMessageServerFailure = 28,
    kMessageGlobalFailure = 29,
    kSubscriptionNoAnswer = 30,
    kSubscriptionProceeding = 31,
    kSubscriptionAnswered = 32,
    kSubscriptionRedirected = 33,
    kSubscriptionRequestFailure = 34,
    kSubscriptionServerFailure = 35,
    kSubscriptionGlobalFailure = 36,
    kSubscriptionNotify = 37,
    kInSubscriptionNew = 38,
    kNotificationNoAnswer = 39,
    kNotificationProceeding = 40,
    kNotificationAnswered = 41,
    kNotificationRedirected = 42,
    kNotificationRequestFailure = 43,
    kNotificationServerFailure = 44,
    kNotificationGlobalFailure = 45,
    /// An incoming subscription ended other than by an unsubscribing SUBSCRIBE or a
    /// "terminated" NOTIFY of the application: it expired (its dialog then stays for
    /// 32 s, so that the final NOTIFY "terminated;reason=timeout" can still be sent),
    /// its peer answered a NOTIFY with 481 or 408 or never answered one, or nobody
    /// answered its SUBSCRIBE (did, nid).
    kInSubscriptionClosed = 100,
};

/// Subscription-State values of a NOTIFY.
enum SubscriptionState : int { kStatePending = 1, kStateActive = 2, kStateTerminated = 3 };

/// What happened, with the ids it concerns and copies of the messages. A failure
/// without any answer (time-out, transport error) has no response.
struct Event {
    EventType type = kRegistrationSuccess;
    int tid = 0;       ///< transaction
    int did = 0;       ///< dialog (calls and subscriptions share one counter)
    int rid = 0;       ///< registration
    int cid = 0;       ///< call
    int sid = 0;       ///< outgoing subscription
    int nid = 0;       ///< incoming subscription
    Message request;   ///< the request of the transaction (for an ACK: the INVITE)
    Message response;  ///< the answer, when there is one
    Message ack;       ///< the ACK (kCallAck only)
    /// The address and port of the received datagram that raised the event, as the
    /// socket reported them; "" and 0 for an event without a message and for one no
    /// datagram raised (a time-out, a timer, a call of the application). The sender
    /// cannot choose them, unlike anything in the message.
    std::string sourceIp;
    int sourcePort = 0;
};

using EventPtr = std::unique_ptr<Event>;

/// The most events the queue holds. When it is full, the oldest event that asks for
/// an answer (a new request) is dropped and its request answered 503; answers and
/// ends of dialogs are always queued.
constexpr size_t kEventQueueLimit = 1000;

/// The methods the layer handles, as its 405 answers list them.
constexpr const char* kAllowedMethods =
    "INVITE, ACK, CANCEL, BYE, OPTIONS, MESSAGE, INFO, SUBSCRIBE, NOTIFY, REGISTER";

/// How long a failed registration waits before the stack tries it again, unless the
/// application sets another wait (Context::retryRegisterIn).
constexpr int kRegisterRetrySeconds = 120;

/// What the stack holds and what it had to drop, for the application's log.
struct Counters {
    uint64_t droppedRequests = 0;  ///< request events dropped from a full queue (answered 503)
    uint64_t unanswered = 0;       ///< requests the stack answered because nobody did
    size_t transactions = 0;       ///< live transactions
    size_t calls = 0;              ///< live calls
    size_t queuedEvents = 0;       ///< events waiting for waitEvent
};

class Stack;

/// One SIP user agent: one UDP socket, one stack thread, the transactions, the
/// registrations, calls and subscriptions, credentials and an event queue.
///
/// Concurrency: the stack thread receives, runs the transaction timers, retransmits
/// 2xx answers and queues events; it never calls the application. Callers take the
/// stack lock (lock/unlock) around every operation except waitEvent, wakeUp, init,
/// listen and quit; each operation also takes the (recursive) lock itself, so a
/// single call is safe without it. An application thread asking for the lock gets it
/// before the stack thread's next turn. Events are freed by dropping the EventPtr.
///
/// Requests: a request of another SIP version than 2.0 is answered 505, one of a
/// method the layer does not handle 405 with Allow (kAllowedMethods); neither raises
/// an event. Every request event (kMessageNew, kCallInvite, kCallReinvite,
/// kCallMessageNew, kInSubscriptionNew) must be answered; one left unanswered for
/// 32 s is answered 500 by the stack (an INVITE 487 when its Expires, at most 180 s,
/// runs out), and one dropped from a full queue 503 (see kEventQueueLimit).
class Context {
public:
    /// A context on the process's monotonic clock (comn::ClockTime::now).
    Context();
    /// A context whose timers run on clock. A test moves its clock by hand and then
    /// calls wakeUp, so that the stack thread looks at its timers again.
    explicit Context(Clock clock);
    /// Stops the stack thread and frees everything (as quit).
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // ---- life cycle; any thread, without the stack lock --------------------------
    /// Sets up oSIP2. 0, or OSIP_NOMEM.
    int init();
    /// Listens on UDP (IPv4 only; family must be AF_INET) at address:port and starts
    /// the stack thread. Listening again on the port already bound succeeds. 0, or
    /// OSIP_BADPARAMETER / OSIP_UNDEFINED_ERROR (bind failed; the old socket stays).
    int listen(const char* address, int port, int family = 2);
    /// Stops the stack thread, closes the socket and frees every object. Idempotent.
    void quit();
    /// The UDP port bound, 0 when not listening (useful after listening on port 0).
    int boundPort() const;

    // ---- stack lock -------------------------------------------------------------------
    void lock();
    void unlock();

    // ---- events; any thread, without the stack lock -----------------------------------
    /// Waits up to seconds + ms for the next event; null after the time-out or a wakeUp.
    EventPtr waitEvent(int seconds, int ms);
    /// Makes a waiting waitEvent (or the next one) return at once, and the stack
    /// thread run its due timers.
    void wakeUp();

    /// The stack's counters. Takes the stack lock.
    Counters counters();

    // ---- settings ------------------------------------------------------------------
    /// The User-Agent header of every message built from now on.
    void setUserAgent(const char* text);
    /// The IPv4 address of the interface that routes outwards. 0, or -1 (out untouched).
    int guessLocalIp(int family, std::string& out);
    /// Takes requests inside dialogs (every request with a To-tag, CANCEL and the ACK of
    /// a 2xx) only from datagrams whose source address is address: one from any other
    /// address gets 403 (an ACK is dropped) and changes nothing, neither a dialog nor a
    /// subscription, and raises no event; its 403 goes without a transaction, so the
    /// same request from address is answered afresh. null takes them from any address
    /// (the default); "" from none. Whatever the rule, the ACK of a failure answer counts
    /// only from the address its INVITE came from.
    void restrictDialogRequests(const char* address);
    /// Runs the timed work: the stack's due timers, retries with credentials after
    /// 401/407 (3 tries at most), refreshes of registrations and outgoing
    /// subscriptions, retries of failed registrations (kRegisterRetrySeconds after the
    /// failure, or as retryRegisterIn set). Called about once a second under the stack
    /// lock.
    void automaticAction();

    // ---- credentials ----------------------------------------------------------------
    /// Forgets every credential. 0.
    int clearAuthenticationInfo();
    /// Adds a credential for realm (null or "" answers any realm; ha1 may replace the
    /// password). 0, or OSIP_BADPARAMETER without user name or password.
    int addAuthenticationInfo(const char* username, const char* userid, const char* password,
                              const char* ha1, const char* realm);

    // ---- registrations ---------------------------------------------------------------
    /// Builds the first REGISTER of a new registration. The registration id (> 0), or
    /// a negative code.
    int buildInitialRegister(const char* from, const char* proxy, const char* contact, int expires,
                             Message& out);
    /// Builds the next REGISTER of registration rid with a new expiry (0 unregisters).
    /// 0, OSIP_NOTFOUND, or OSIP_WRONG_STATE for a refresh (expires > 0) while a
    /// REGISTER of it is under way; an unregister can always be built.
    int buildRegister(int rid, int expires, Message& out);
    /// Sends a REGISTER built above. An unregister supersedes a refresh, retry or
    /// challenge answer under way: that one's outcome is no longer reported. 0,
    /// OSIP_WRONG_STATE for a refresh while another REGISTER is under way, or negative.
    int sendRegister(int rid, Message reg);
    /// The retry of failed registration rid goes delayMs from now instead of
    /// kRegisterRetrySeconds after its failure. 0, OSIP_NOTFOUND, OSIP_BADPARAMETER for
    /// a negative delay, or OSIP_WRONG_STATE when no retry waits (a REGISTER of it is
    /// under way, or none failed).
    int retryRegisterIn(int rid, int delayMs);
    /// Forgets the registration: no refresh and no event for it any more (a REGISTER
    /// in flight still completes on the wire). 0 or OSIP_NOTFOUND.
    int removeRegister(int rid);

    // ---- out-of-dialog requests ----------------------------------------------------------
    /// Builds a request (MESSAGE, OPTIONS, INFO...) to "to" from "from" (route optional).
    int buildMessageRequest(Message& out, const char* method, const char* to, const char* from,
                            const char* route);
    /// Sends it. The transaction id (> 0), or a negative code.
    int sendMessageRequest(Message request);
    /// Builds the answer to the incoming request of transaction tid.
    int buildMessageAnswer(int tid, int status, Message& out);
    /// Sends an answer (null: a bare answer with the status). 0 or a negative code.
    int sendMessageAnswer(int tid, int status, Message answer);

    // ---- calls -------------------------------------------------------------------------
    /// Builds an INVITE (subject optional).
    int buildInitialInvite(Message& out, const char* to, const char* from, const char* route,
                           const char* subject);
    /// Sends it. The call id (> 0), or a negative code.
    int sendInitialInvite(Message invite);
    /// Attaches the application's reference to call cid. 0 or OSIP_NOTFOUND.
    int setCallReference(int cid, void* reference);
    /// The reference of call cid, null when none.
    void* getCallReference(int cid);
    /// Builds the answer to the INVITE (or in-dialog request) of transaction tid; a
    /// 1xx other than 100 and a 2xx carry the dialog's To-tag, Record-Route and a
    /// Contact. OSIP_WRONG_STATE once it was answered.
    int buildCallAnswer(int tid, int status, Message& out);
    /// Sends it (null: a bare answer). A 2xx to INVITE is retransmitted until the ACK;
    /// without ACK for 32 s the stack sends BYE and reports kCallClosed. 0 or negative.
    int sendCallAnswer(int tid, int status, Message answer);
    /// Builds the ACK of dialog did's last 2xx.
    int buildAck(int did, Message& out);
    /// Sends the ACK; it is sent again whenever that 2xx is retransmitted.
    int sendAck(int did, Message ack);
    /// Builds a request inside dialog did (INFO, MESSAGE, BYE...).
    int buildCallRequest(int did, const char* method, Message& out);
    /// Sends it. 0, or a negative code; its answer arrives as kCallMessage* events.
    int sendCallRequest(int did, Message request);
    /// Ends call cid: CANCEL before a final answer to our INVITE (sent once a
    /// provisional answer came; a 2xx crossing it is acknowledged and ended with BYE),
    /// 603 to an unanswered incoming INVITE, BYE in a confirmed dialog (with a Reason
    /// header when reason is not empty; after the ACK of our 2xx, or after 32 s without
    /// it). No other event of the call follows but kCallReleased, once the wire is
    /// done. 0, or OSIP_NOTFOUND (also when it was terminated already).
    int terminateCall(int cid, int did, const char* reason = nullptr);

    // ---- incoming subscriptions -------------------------------------------------------
    /// Builds the answer to the SUBSCRIBE of transaction tid (Expires; To-tag and
    /// Contact for 2xx).
    int buildInSubscriptionAnswer(int tid, int status, Message& out);
    /// Sends it (null: a bare answer). A refusal of a new subscription forgets it; a
    /// 2xx with Expires 0 (an unsubscribe) leaves room for the final NOTIFY only.
    /// 0 or a negative code.
    int sendInSubscriptionAnswer(int tid, int status, Message answer);
    /// Builds a NOTIFY in dialog did with the subscription's Event and
    /// "Subscription-State: active;expires=<remaining>" (or pending / terminated);
    /// once the subscription expired or was unsubscribed, always "terminated". A
    /// "terminated" NOTIFY ends the subscription when its transaction ends.
    /// OSIP_NOTFOUND for a dialog the stack no longer has; OSIP_WRONG_STATE while the
    /// previous NOTIFY is still under way.
    int buildNotify(int did, int state, int reason, Message& out);
    /// Sends a NOTIFY built above. 0 or a negative code.
    int sendInSubscriptionRequest(int did, Message request);
    /// Forgets the incoming subscription of dialog did. 0 or OSIP_NOTFOUND.
    int removeInSubscription(int did);

    // ---- outgoing subscriptions -------------------------------------------------------
    /// Builds a SUBSCRIBE for event with the expiry.
    int buildInitialSubscribe(Message& out, const char* to, const char* from, const char* route,
                              const char* event, int expires);
    /// Sends it. The subscription id (> 0), or a negative code.
    int sendInitialSubscribe(Message subscribe);
    /// Builds a refreshing SUBSCRIBE in dialog did with the subscription's Event and
    /// an Expires of expires seconds (0 unsubscribes; -1 keeps the last expiry).
    int buildSubscriptionRefresh(int did, Message& out, int expires = -1);
    /// Sends it. Where the application added an Expires or Event header to one the
    /// refresh already carried, its own (the last) is the one sent. 0 or a negative code.
    int sendSubscriptionRefresh(int did, Message subscribe);
    /// Forgets the outgoing subscription of dialog did. 0 or OSIP_NOTFOUND.
    int removeSubscription(int did);

private:
    std::unique_ptr<Stack> stack_;
};

}  // namespace sipua
