#pragma once

// The inside of a Context: oSIP2's transaction layer, the socket, the stack thread,
// the event queue and the records of registrations, calls and subscriptions.
// Everything but the event queue is guarded by the stack lock (mutex_).

#include <netinet/in.h>
#include <sys/time.h>

#include <cstring>
#include <ctime>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "Digest.h"
#include "SipUa.h"

namespace sipua {

/// The stack lock. Re-entrant. An application thread that asks for it goes before the
/// stack thread's next turn, so it waits for one short critical section of the stack
/// thread at most, however busy the network is; the stack thread waits for its turn
/// while application threads wait.
class StackLock {
public:
    /// Application threads (and everything the stack calls inside its turn).
    void lock();
    void unlock() { mutex_.unlock(); }
    /// The stack thread: once no application thread waits.
    void lockForStack();

private:
    std::recursive_mutex mutex_;
    std::mutex gate_;
    std::condition_variable open_;
    int waiting_ = 0;  ///< application threads waiting, under gate_
};

/// The stack thread's turn under the stack lock, for a scope.
class StackTurn {
public:
    explicit StackTurn(StackLock& lock) : lock_(lock) { lock_.lockForStack(); }
    ~StackTurn() { lock_.unlock(); }
    StackTurn(const StackTurn&) = delete;
    StackTurn& operator=(const StackTurn&) = delete;

private:
    StackLock& lock_;
};

/// The timer values of RFC 3261 for UDP, milliseconds.
constexpr int kT1Ms = 500;
constexpr int kT2Ms = 4000;
constexpr int kT4Ms = 5000;

/// The state shared by both ends of a dialog.
struct Dialog {
    int did = 0;
    std::string callId;
    std::string localTag;
    std::string remoteTag;
    std::string localUri;      ///< our URI (From of our requests)
    std::string remoteUri;     ///< the peer's URI (To of our requests)
    std::string remoteTarget;  ///< the peer's Contact: Request-URI of our requests
    std::vector<std::string> routes;
    int localCseq = 1;
    int remoteCseq = -1;
};

/// A message as it goes on the wire, with its destination.
struct Datagram {
    std::string text;
    sockaddr_in to{};
};

/// One transaction of RFC 3261 section 17 over UDP, and what it belongs to, so that
/// its outcome reaches the right record. Timers run on the stack's clock.
struct Transaction {
    enum Kind {
        kRegister,
        kMessageOut,
        kMessageIn,
        kInvite,
        kInviteIn,
        kCallRequestOut,
        kCallRequestIn,
        kByeOut,
        kCancelOut,
        kSubscribeOut,
        kSubscribeIn,
        kNotifyOut,
        kPlain,  ///< answered by the stack itself; no events
    };
    enum Role { kInviteClient, kClient, kInviteServer, kServer };
    /// Calling and Trying share the first state.
    enum State { kTrying, kProceeding, kCompleted, kConfirmed, kTerminated };

    Kind kind = kPlain;
    Role role = kClient;
    State state = kTrying;
    int tid = 0;
    int rid = 0, cid = 0, did = 0, sid = 0, nid = 0;
    bool finalSeen = false;  ///< a final answer was sent (server) or taken (client)
    /// The request that opened it; freed once it is answered, so that the many
    /// transactions that only wait for their timer to end hold little memory.
    Message request;
    /// What a retransmission sends: our request (client), the last answer (server),
    /// the ACK of a failure answer (INVITE client, completed).
    Datagram again;
    std::string key;        ///< its key in Stack::txByKey_
    std::string sourceIp;   ///< server: the address its request came from
    int interval = 0;       ///< the current retransmission interval (timers A, E, G)
    uint64_t resendAt = 0;  ///< next retransmission, 0 none
    uint64_t endAt = 0;     ///< time-out or end of the state (B, D, F, H, I, J, K), 0 none

    bool isClient() const { return role == kInviteClient || role == kClient; }
    bool isInvite() const { return role == kInviteClient || role == kInviteServer; }
};

struct Registration {
    int rid = 0;
    std::string contact;
    int expires = 0;  ///< asked for in the last REGISTER
    Message last;     ///< the last REGISTER sent (template of the next one)
    int tid = 0;      ///< REGISTER under way, 0 none
    int authTries = 0;
    Message challenge;      ///< a 401/407 waiting for automaticAction
    Message lastChallenge;  ///< the latest 401/407: credentials of later REGISTERs
    uint64_t refreshAt = 0;
    uint64_t retryAt = 0;
    int contactFixes = 0;
};

struct Call {
    int cid = 0;
    void* reference = nullptr;
    bool outgoing = false;
    Dialog dialog;               ///< did 0 until the dialog exists
    int inviteTid = 0;           ///< the INVITE transaction (latest re-INVITE for incoming)
    Message invite;              ///< that INVITE
    bool finalSent = false;      ///< incoming: a final answer went out
    bool finalReceived = false;  ///< outgoing: a final answer came in
    bool confirmed = false;      ///< 2xx sent/received
    // 2xx retransmission until the ACK (incoming).
    Message ok;
    uint64_t okNextAt = 0;
    int okInterval = 0;
    uint64_t ackDeadline = 0;
    // ACK of our INVITE, sent again on every retransmitted 2xx.
    Message ack;
    int authTries = 0;
    Message challenge;
    bool releasing = false;
    bool silent = false;       ///< released without kCallReleased (the application never saw it)
    bool provisional = false;  ///< outgoing: a provisional answer came (CANCEL may go)
    /// The application ended the call; what is left to do on the wire is done without
    /// events, then kCallReleased follows.
    bool terminated = false;
    bool cancelPending = false;  ///< CANCEL once a provisional answer comes
    bool byePending = false;     ///< BYE once our 2xx is acknowledged (or never will be)
    std::string byeReason;       ///< the Reason header value of that BYE
    std::string dialogKey;       ///< its key in Stack::callByDialog_, "" none
    std::string inviteKey;       ///< incoming: its key in Stack::callByInvite_
};

/// A subscription to us. Its life: new (kInSubscriptionNew) until a 2xx accepts it
/// (a refusal forgets it); active until it expires or is unsubscribed; then ending: the
/// only NOTIFY left is "terminated", and the dialog is forgotten once that NOTIFY's
/// transaction ends (or after kEndingGraceMs without one).
struct InSubscription {
    int nid = 0;
    Dialog dialog;
    std::string event;
    bool accepted = false;     ///< a 2xx went out
    uint64_t expiresAt = 0;    ///< 0 until answered 2xx
    bool ending = false;       ///< expired or unsubscribed
    std::string endReason;     ///< the reason of the final NOTIFY when ending
    uint64_t forgetAt = 0;     ///< ending: when the dialog goes without a final NOTIFY
    int notifyTid = 0;         ///< NOTIFY under way, 0 none
    bool finalNotify = false;  ///< the NOTIFY under way says "terminated"
    Message lastNotify;
    int authTries = 0;
    Message challenge;
    bool gone = false;  ///< the peer no longer knows the dialog (481)
};

struct OutSubscription {
    int sid = 0;
    Dialog dialog;  ///< did 0 until the first 2xx or NOTIFY
    std::string callKey;  ///< its key in Stack::outSubscriptionByCall_
    std::string event;
    int expires = 0;
    Message last;  ///< the last SUBSCRIBE sent
    int tid = 0;
    uint64_t refreshAt = 0;
    int authTries = 0;
    Message challenge;
};

/// The engine of a Context. Operations of the areas live in Registrations.cpp,
/// Messages.cpp, Calls.cpp and Subscriptions.cpp; the transport, thread and
/// transaction plumbing in Stack.cpp.
class Stack {
public:
    explicit Stack(Clock clock);
    ~Stack();

    int init();
    int listen(const char* address, int port);
    void quit();
    /// The stack's clock, milliseconds.
    uint64_t now() const { return clock_(); }

    /// The counters; under the stack lock.
    Counters counters();

    // Event queue (own lock).
    void post(EventPtr event);
    EventPtr waitEvent(int timeoutMs);
    /// Wakes waitEvent and the stack thread (which then looks at its timers again).
    void wakeUp();

    // Transactions (Transactions.cpp); under the stack lock.
    /// Starts a client transaction for request and sends it. The transaction id, or
    /// negative (nothing kept) when it cannot be sent.
    int startClient(Message request, const Transaction& info);
    /// Sends an answer in server transaction tid. 0, or negative.
    int respond(int tid, Message answer);
    /// A server transaction for a new request (null when the request gives no key).
    Transaction* acceptRequest(Message request, Transaction::Kind kind, int* tid);
    /// Hands a received message to the transaction it belongs to. False when none has it.
    bool matchTransaction(Message& message);
    /// Runs the timers due on the clock, at most limit of them. The number run.
    int runTimers(int limit);
    /// Milliseconds until the next timer is due (0 when one is due; capped at capMs).
    int msUntilNextTimer(int capMs);
    /// Frees the transactions that ended and the requests of those answered; only
    /// where no caller can still hold one (the stack thread's cycle, quit).
    void freeFinished();
    /// The live transaction tid, null when none.
    Transaction* findTx(int tid);
    /// The wire form of message and where it goes. 0, or negative.
    int prepare(osip_message_t* message, Datagram& out);
    /// Sends a datagram. 0, or OSIP_UNDEFINED_ERROR.
    int send(const Datagram& datagram);
    /// Sends a message (outside any transaction: ACK of a 2xx, 2xx retransmissions);
    /// what went out is kept in *sent when it is not null. 0, or negative.
    int sendRaw(osip_message_t* message, Datagram* sent = nullptr);
    /// Sends an answer without a transaction (with a tag of our own): to an
    /// unparsable-but-routable request, or to one refused for its source, whose
    /// transaction a later request of the rightful sender would match.
    void sendStatelessAnswer(const osip_message_t* request, int status);

    // Building blocks; under the stack lock.
    std::string randomToken(int bytes);
    std::string newBranch();
    /// Our address as a peer at host should see it (the listening address, or the
    /// address of the interface that routes to host).
    std::string localIpFor(const std::string& host);
    /// Parses text into a message; null on a syntax error.
    static Message parse(const std::string& text);
    /// The first lines of a new request: Request-URI, Via, Max-Forwards, User-Agent.
    std::string requestHead(const char* method, const std::string& requestUri,
                            const std::string& viaHost);
    /// An answer to request with status, our To-tag when toTag is not empty, and
    /// Record-Route copied for dialog-creating answers when copyRoutes is set.
    Message buildAnswer(const osip_message_t* request, int status, const std::string& toTag,
                        bool copyRoutes);
    /// Records who a server transaction belongs to (nothing when it has ended already).
    void tagTx(int tid, int cid, int did, int nid);
    /// The next attempt of a request: CSeq + 1, new branch, old credentials dropped,
    /// credentials for challenge added when challenge is not null. Null on failure.
    Message nextAttempt(const osip_message_t* previous, const osip_message_t* challenge);
    /// A request inside dialog (its local CSeq is advanced).
    Message dialogRequest(Dialog& dialog, const char* method, const std::string& extraHeaders);
    /// Our Contact towards host: the address that host's registrar saw us as (behind
    /// a NAT), else our own.
    std::string contactFor(const std::string& user, const std::string& host);
    int nextId() { return ++idCounter_; }

    // Event helpers.
    EventPtr makeEvent(EventType type, const osip_message_t* request,
                       const osip_message_t* response);
    /// The event of a final answer (or a provisional one) in a family whose types run
    /// proceeding, answered, redirected, request, server, global failure from base;
    /// calls pass kCallRinging, since their answered type follows ringing.
    static EventType typeForStatus(EventType base, int status);

    // Receive path (stack thread, under the lock).
    /// A received datagram read into a message; needs no lock. Null for noise and
    /// messages to drop; *malformed is set for a request to answer 400. The top Via of
    /// a request gets the truth about where it came from (RFC 3261 18.2.1, RFC 3581):
    /// received= when ip is not its host and rport= port when it has rport, whatever
    /// the sender wrote there.
    static Message readDatagram(const char* data, size_t length, const std::string& ip, int port,
                                bool* malformed);
    /// A message read by readDatagram from ip:port, handled; the events it raises carry
    /// that source.
    void onMessage(Message message, bool malformed, const std::string& ip, int port);
    /// Both of the above.
    void onDatagram(const char* data, size_t length, const std::string& ip, int port);
    void onNewRequest(Message request);
    /// Whether the datagram being handled may speak inside a dialog.
    bool mayUseDialogs() const;
    /// Answers request with status (and header: value when header is not null) in a
    /// transaction of its own, changing nothing else.
    void refuse(Message request, int status, const char* header = nullptr,
                const std::string& value = "");
    void onUnmatchedResponse(osip_message_t* response);
    /// An answer to our request reached its transaction (the TU's part of it).
    void onClientResponse(Transaction& info, const osip_message_t* response);
    /// Our request got no final answer in time, or could not be sent again.
    void onClientTimeout(Transaction& info);
    /// A transaction ended; frees what waits for it.
    void onTransactionEnded(Transaction& info);

    // Areas (under the lock).
    void onRegisterResponse(Registration& reg, Transaction& info, const osip_message_t* response);
    void onRegisterTimeout(Registration& reg, Transaction& info);
    /// Sends a REGISTER of reg (kept as the template of the next). Tid or negative.
    int sendRegistration(Registration& reg, Message message);
    /// Registers again at once when the registrar saw another address than our Contact.
    void fixContact(Registration& reg, const osip_message_t* response);
    void registrationsAutomatic(uint64_t now);

    void onRequestOutOfDialog(Message request);
    void onInDialogRequest(Message request);

    void onInvite(Message request);
    void onCancel(Message request);
    void onAck(osip_message_t* ack);
    void onInviteResponse(Call& call, Transaction& info, const osip_message_t* response);
    void onInviteTimeout(Call& call);
    /// An answer to the INVITE of a call the application ended.
    void onTerminatedInviteResponse(Call& call, const osip_message_t* response);
    /// Sends the CANCEL of call's INVITE, which then gets 64*T1 for its final answer.
    void sendCancel(Call& call);
    /// Sends a BYE in call's dialog (with a Reason header when reason is not empty).
    void sendBye(Call& call, const std::string& reason);
    /// The ACK of the 2xx to our INVITE, with the INVITE's credentials. Null on failure.
    Message ackFor2xx(Call& call);
    /// An incoming INVITE's transaction ended; unanswered (its answers could not be
    /// sent), the call goes too.
    void onInviteServerEnded(const Transaction& info);
    void onCallRequestResponse(Transaction& info, const osip_message_t* response);
    /// The 2xx retransmission and ACK wait of call cid.
    void callTimer(int cid, uint64_t now);
    void callsAutomatic();
    void releaseCall(Call& call);
    void releaseFinishedCalls();
    Call* findCall(int cid);
    Call* findCallByDid(int did);
    /// The live call of the dialog a request from the peer belongs to; null when none.
    Call* findCallByRequest(const osip_message_t* request);
    /// Enters the call in the look-up maps (again, after its dialog changed).
    void indexCall(Call& call);
    void unindexCall(const Call& call);

    void onSubscribe(Message request, InSubscription* existing);
    void onNotify(Message request);
    void onSubscribeResponse(OutSubscription& sub, Transaction& info,
                             const osip_message_t* response);
    void onNotifyResponse(InSubscription& sub, Transaction& info, const osip_message_t* response);
    /// The expiry of incoming subscription nid, its end after a 481, its last grace.
    void inSubscriptionTimer(int nid, uint64_t now);
    /// Sub expired or was unsubscribed: only a final NOTIFY may follow. Reported with
    /// kInSubscriptionClosed when report is set.
    void endInSubscription(InSubscription& sub, const char* reason, bool report);
    /// Forgets sub, reporting kInSubscriptionClosed when report is set.
    void forgetInSubscription(InSubscription& sub, bool report);
    /// The stack answers a request the application did not (status 503 for one whose
    /// event was dropped, seen false; 500 or 487 for one left unanswered, seen true).
    void answerInstead(Transaction& tx, int status, bool seen);
    void subscriptionsAutomatic(uint64_t now);
    /// Sends a SUBSCRIBE of sub (kept for retries). Tid or negative.
    int sendSubscribe(OutSubscription& sub, Message subscribe);
    InSubscription* findInSubscription(int did);
    OutSubscription* findOutSubscription(int did);
    /// The incoming subscription of the dialog a request from the peer belongs to;
    /// null when none.
    InSubscription* findInSubscriptionByRequest(const osip_message_t* request);
    /// Our subscription a NOTIFY belongs to, also before its dialog exists; null when none.
    OutSubscription* findOutSubscriptionByNotify(const osip_message_t* notify);
    /// Keeps a new incoming subscription, its dialog complete, and enters it in the
    /// look-up maps.
    InSubscription& addInSubscription(InSubscription sub);
    void eraseInSubscription(int nid);
    /// Keeps a new subscription of ours, its callKey set, and enters it in the look-up maps.
    OutSubscription& addOutSubscription(OutSubscription sub);
    /// Gives sub's dialog, now complete, its did and enters it in the look-up maps.
    void numberOutSubscriptionDialog(OutSubscription& sub);
    void eraseOutSubscription(int sid);

    /// What a timer entry wakes; an entry is checked against its object when due, so
    /// entries of objects that changed or went are simply dropped.
    enum TimerKind { kTxResend, kTxEnd, kCallTimer, kInSubscriptionTimer };
    /// Adds a timer entry due at "at" on the clock.
    void schedule(uint64_t at, TimerKind kind, int id);

    // State (under the stack lock unless noted).
    StackLock mutex_;
    bool ready_ = false;  ///< init done
    int socket_ = -1;
    int wakeFd_ = -1;
    std::string boundAddress_;
    std::atomic<int> boundPort_{0};
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::string userAgent_ = "sipua";
    Credentials credentials_;
    int idCounter_ = 0;

    std::map<int, Transaction> transactions_;
    std::unordered_map<std::string, int> txByKey_;
    std::vector<int> finished_;   ///< ended transactions, freed by freeFinished
    std::vector<int> answered_;   ///< answered transactions whose request freeFinished frees
    std::vector<int> releasing_;  ///< calls to report released and forget
    std::map<int, Registration> registrations_;
    std::map<int, Call> calls_;
    std::unordered_map<int, int> callByDid_;             ///< did -> cid
    std::unordered_map<std::string, int> callByDialog_;  ///< Call-ID, local, remote tag -> cid
    std::unordered_map<std::string, int> callByInvite_;  ///< incoming: Call-ID, From tag -> cid
    std::map<int, InSubscription> inSubscriptions_;      ///< by nid
    std::unordered_map<int, int> inSubscriptionByDid_;   ///< did -> nid
    std::unordered_map<std::string, int> inSubscriptionByDialog_;  ///< dialogKeyOf -> nid
    std::map<int, OutSubscription> outSubscriptions_;    ///< by sid
    std::unordered_map<int, int> outSubscriptionByDid_;  ///< did -> sid
    std::unordered_map<std::string, int> outSubscriptionByCall_;  ///< Call-ID, our tag -> sid
    /// The address:port a registrar saw us as, by its host, when that is not ours.
    std::map<std::string, std::string> seenAs_;
    /// Where the datagram onMessage handles came from; empty outside it.
    std::string arrivalIp_;
    int arrivalPort_ = 0;
    /// Requests inside dialogs come only from dialogSource_ when restricted.
    bool dialogSourceRestricted_ = false;
    std::string dialogSource_;
    uint64_t unanswered_ = 0;  ///< requests the stack answered because nobody did

private:
    struct TimerEntry {
        uint64_t at;
        TimerKind kind;
        int id;
        bool operator>(const TimerEntry& other) const { return at > other.at; }
    };

    void runLoop();
    void stopThread();
    void receiveAll(std::vector<char>& buffer);
    void cycle();
    void runTimer(const TimerEntry& entry, uint64_t now);
    void onTxTimer(Transaction& tx, bool resend, uint64_t now);
    void onServerRequestAgain(Transaction& tx, const osip_message_t* request);
    void onClientAnswer(Transaction& tx, const osip_message_t* response);
    void endTransaction(Transaction& tx);
    /// The events waiting for waitEvent; under eventMutex_.
    size_t queuedEvents() const { return requestEvents_.size() + otherEvents_.size(); }

    /// An event in the queue with its place in the order of posting.
    struct QueuedEvent {
        uint64_t order;
        EventPtr event;
    };

    Clock clock_;
    std::priority_queue<TimerEntry, std::vector<TimerEntry>, std::greater<TimerEntry>> timers_;
    // The event queue, under eventMutex_. Request events wait apart from the others,
    // so that a full queue finds its oldest request at once; waitEvent hands out the
    // older of the two fronts, which keeps the order of posting.
    std::mutex eventMutex_;
    std::condition_variable eventCond_;
    std::deque<QueuedEvent> requestEvents_;
    std::deque<QueuedEvent> otherEvents_;
    uint64_t posted_ = 0;  ///< events posted so far: the order of the next
    bool woken_ = false;
    uint64_t droppedRequests_ = 0;
};

/// Adds the Authorization and Proxy-Authorization headers of from to to. 0 or OSIP_NOMEM.
int copyCredentials(const osip_message_t* from, osip_message_t* to);
/// A copy of message (null for null or when out of memory).
Message cloneOf(const osip_message_t* message);
/// The CANCEL or ACK that goes with an INVITE: its Request-URI, top Via, From, To,
/// Call-ID, CSeq number and Route headers under method, without body.
Message companionRequest(const osip_message_t* invite, const char* method);

/// Text helpers over oSIP2 structures.
std::string uriText(const osip_uri_t* uri);
std::string fromTag(const osip_message_t* message);
std::string toTag(const osip_message_t* message);
std::string callIdText(const osip_message_t* message);
std::string headerValue(const osip_message_t* message, const char* name);
int cseqNumber(const osip_message_t* message);
std::string contactUri(const osip_message_t* message);
/// Fills the dialog from a request we received (we are the UAS side).
void dialogFromRequest(Dialog& dialog, const osip_message_t* request);
/// Fills the dialog from an answer to our request (UAC side).
void dialogFromResponse(Dialog& dialog, const osip_message_t* request,
                        const osip_message_t* response);
bool requestMatchesDialog(const Dialog& dialog, const osip_message_t* request);
/// The key of a dialog in the look-up maps.
std::string dialogKeyOf(const std::string& callId, const std::string& localTag,
                        const std::string& remoteTag);
/// Removes key from map when it still leads to id (another record may have taken it).
template <typename Map>
void eraseIfOwned(Map& map, const typename Map::key_type& key, int id) {
    auto it = map.find(key);
    if (it != map.end() && it->second == id) {
        map.erase(it);
    }
}
/// The Request-URI (from a To text) and the host a new request goes to (the route's
/// host when a route is given). 0 or a negative code.
int requestTarget(const char* to, const char* route, std::string& uri, std::string& host);
/// A new out-of-dialog request with fresh Call-ID, From-tag and CSeq; extra holds
/// more header lines. Null with *error set on failure.
Message buildOutOfDialogRequest(Stack& stack, const char* method, const char* to, const char* from,
                                const char* route, const std::string& extra, int* error);
/// Where a request goes: its first Route, else its Request-URI (port 5060 by default).
bool targetOf(const osip_message_t* request, std::string& host, int& port);
/// A decimal number read from the wire: fallback when text is no number (or negative);
/// above max it is max when clamp is set, otherwise fallback.
int readNumber(const char* text, int fallback, int max, bool clamp);
constexpr int kMaxSeconds = 365 * 24 * 3600;  ///< longest expiry taken from a peer
/// The address of the interface that routes to host (an IPv4 text). False when no
/// route is known; out is then untouched.
bool interfaceAddressTowards(const std::string& host, std::string& out);
/// The host of a URI or name-addr text ("" when it does not parse).
std::string hostOfUriText(const std::string& text);
/// The branch of the top Via ("" when none).
std::string viaBranch(const osip_message_t* message);
/// The user part of a URI text such as "<sip:user@host>" ("" when none).
std::string userOf(const std::string& uri);

}  // namespace sipua
