/*
 * Runs the user agent's UDP transport, event queue and message dispatch. A stack thread polls the
 * socket and an eventfd, runs due timers in small batches under the stack lock, parses each
 * datagram before taking the lock, and then, under it, matches the message to a transaction or
 * hands a new request to the handler for its method. Events wait in two queues, one for requests
 * that need an answer and one for everything else; a shared posting counter keeps their order
 * across both. Client answers and time-outs are routed by transaction kind to the registration,
 * call and subscription handlers. init must set ready_ before anything received is acted on;
 * listen calls it itself, and quit clears every table and closes both descriptors.
 */
#include "Stack.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ClockTime.h"

namespace sipua {

namespace {

constexpr int kMaxDatagram = 65535;
/// Longest sleep of the stack thread; timers wake it earlier, and so does wakeUp.
constexpr int kMaxPollMs = 1000;
// The most timers cycle runs in one turn of the lock; running fewer means none was left due.
constexpr int kTimerBatch = 64;

/// A decimal number of at most 10 digits below 2^31 (CSeq, Content-Length).
bool isBoundedNumber(const char* text) {
    // Up to ten digits leaves room for values above 2^31, so the strtoll check below is still
    // needed: "2147483647" passes, while "2147483648" and "9999999999" fail. Leading zeros are
    // allowed, as in "0000000001".
    if (text == nullptr || *text == '\0' || strlen(text) > 10) {
        return false;
    }
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') {
            return false;
        }
    }
    return strtoll(text, nullptr, 10) < 2147483648LL;
}

// A parameter that is present without a value gives "", the same as one that is absent.
std::string viaParam(const osip_via_t* via, const char* name) {
    osip_generic_param_t* param = nullptr;
    if (osip_generic_param_get_byname(const_cast<osip_list_t*>(&via->via_params),
                                      const_cast<char*>(name), &param) == 0 &&
        param != nullptr && param->gvalue != nullptr) {
        return param->gvalue;
    }
    return {};
}

/// Where an answer goes (RFC 3261 18.2.2 and RFC 3581): the top Via's maddr, else
/// the address the request came from (received), else its sent-by; the port from
/// rport when the request asked for it, else the sent-by's.
bool responseTarget(const osip_message_t* response, std::string& host, int& port) {
    auto* via = static_cast<osip_via_t*>(osip_list_get(&response->vias, 0));
    if (via == nullptr || via->host == nullptr) {
        return false;
    }
    std::string maddr = viaParam(via, "maddr");
    std::string received = viaParam(via, "received");
    // maddr is preferred over received, and received over the sent-by host.
    host = !maddr.empty() ? maddr : !received.empty() ? received : via->host;
    // The sent-by port, with 5060 as the default when the Via names none.
    port = readNumber(via->port, 5060, 65535, false);
    std::string rport = viaParam(via, "rport");
    if (maddr.empty() && !rport.empty()) {
        port = readNumber(rport.c_str(), port, 65535, false);
    }
    return true;
}

// Swallows oSIP2's trace lines.
void discardTrace(const char*, int, osip_trace_level_t, const char*, va_list) {}

void removeViaParams(osip_via_t* via, const char* name) {
    // Walking backwards keeps the indices not yet visited valid after a removal. Every parameter
    // of that name is removed, in any letter case, duplicates included.
    for (int i = osip_list_size(&via->via_params) - 1; i >= 0; --i) {
        auto* param = static_cast<osip_generic_param_t*>(osip_list_get(&via->via_params, i));
        if (param != nullptr && param->gname != nullptr &&
            osip_strcasecmp(param->gname, name) == 0) {
            osip_list_remove(&via->via_params, i);
            osip_generic_param_free(param);
        }
    }
}

/// Writes into the top Via of a request where it came from, so that its answers go
/// back there: received= when ip is not the Via's host, and the source port into an
/// rport the request asked for. A received= or rport value the sender wrote itself is
/// replaced; left, it would send the answers wherever the sender chose.
void markSource(osip_message_t* request, const std::string& ip, int port) {
    auto* via = static_cast<osip_via_t*>(osip_list_get(&request->vias, 0));
    if (via == nullptr) {
        return;
    }
    // Any received= is always removed first, so the only one left is the one written below.
    removeViaParams(via, "received");
    osip_generic_param_t* rport = nullptr;
    // rport is filled in only when the request carried it; one that is absent is not added.
    if (osip_via_param_get_byname(via, const_cast<char*>("rport"), &rport) == 0 &&
        rport != nullptr) {
        osip_free(rport->gvalue);
        rport->gvalue = osip_strdup(std::to_string(port).c_str());
    }
    if (via->host == nullptr || osip_strcasecmp(via->host, ip.c_str()) != 0) {
        osip_via_set_received(via, osip_strdup(ip.c_str()));
    }
}

/// SIP/2.0 in any letter case, as RFC 3261 reads the version.
bool isSipTwo(const osip_message_t* message) {
    return message->sip_version != nullptr && osip_strcasecmp(message->sip_version, "SIP/2.0") == 0;
}

/// One of kAllowedMethods, in any letter case: peers that write "message" or "info"
/// have always been served.
bool isAllowedMethod(const char* method) {
    // A null method becomes "" and is refused.
    std::string name = method != nullptr ? method : "";
    for (char& c : name) {
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    }
    // Framing the list and the name with ", " makes only whole names match: "message" becomes
    // "MESSAGE" and is found, while "REG" is not found, because ", REG, " does not occur in the
    // list.
    const std::string list = std::string(", ") + kAllowedMethods + ", ";
    return !name.empty() && list.find(", " + name + ", ") != std::string::npos;
}

}  // namespace

// Application threads count themselves in waiting_ before they block on mutex_, and the last one
// to get through wakes the stack thread.
void StackLock::lock() {
    {
        std::lock_guard<std::mutex> guard(gate_);
        ++waiting_;
    }
    mutex_.lock();
    std::lock_guard<std::mutex> guard(gate_);
    if (--waiting_ == 0) {
        open_.notify_all();
    }
}

// The stack thread first waits until no application thread is queued, then takes mutex_. This is
// how a waiting application thread comes before the stack's next turn.
void StackLock::lockForStack() {
    {
        std::unique_lock<std::mutex> guard(gate_);
        open_.wait(guard, [this] { return waiting_ == 0; });
    }
    mutex_.lock();
}

void MessageDeleter::operator()(osip_message_t* message) const { osip_message_free(message); }

Stack::Stack(Clock clock) : clock_(std::move(clock)) {
    // The parser's tables must exist before any message is built, also before init.
    static std::once_flag parserReady;
    // The parser tables and the trace settings are process-wide, so they are set up once for every
    // Stack.
    std::call_once(parserReady, [] {
        parser_init();
        // oSIP2's own trace would write to the standard streams; the layer reports
        // through its results and events instead.
        osip_trace_initialize_func(TRACE_LEVEL0, &discardTrace);
        // Each level is switched off, so discardTrace is not even called.
        for (int level = TRACE_LEVEL0; level < END_TRACE_LEVEL; ++level) {
            osip_trace_disable_level(static_cast<osip_trace_level_t>(level));
        }
    });
}

Stack::~Stack() { quit(); }

// Only raises ready_; onMessage ignores every datagram until it is set.
int Stack::init() {
    std::lock_guard<StackLock> guard(mutex_);
    ready_ = true;
    return OSIP_SUCCESS;
}

int Stack::listen(const char* address, int port) {
    if (port < 0 || port > 65535) {
        return OSIP_BADPARAMETER;
    }
    // A null or empty address binds every interface.
    std::string ip = (address == nullptr || *address == '\0') ? "0.0.0.0" : address;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(port));
    // Only a dotted IPv4 literal is accepted; no name is resolved.
    if (inet_pton(AF_INET, ip.c_str(), &local.sin_addr) != 1) {
        return OSIP_BADPARAMETER;
    }
    // Called here, so listen works without a separate init.
    if (init() != OSIP_SUCCESS) {
        return OSIP_NOMEM;
    }
    // Keeps the running socket and thread. Port 0 always binds afresh, because each bind to 0
    // takes a new port.
    if (socket_ >= 0 && port != 0 && port == boundPort_.load() && ip == boundAddress_) {
        return OSIP_SUCCESS;
    }
    // Non-blocking, so receiveAll's recvfrom loop ends when the queue is empty instead of blocking
    // the thread.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return OSIP_UNDEFINED_ERROR;
    }
    // On failure the old socket and thread are left running.
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        close(fd);
        return OSIP_UNDEFINED_ERROR;
    }
    socklen_t length = sizeof local;
    // Reads back the port the kernel chose when port was 0.
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    // The thread is stopped before the socket is swapped, because runLoop uses socket_ in poll and
    // recvfrom without the lock.
    stopThread();
    {
        std::lock_guard<StackLock> guard(mutex_);
        if (socket_ >= 0) {
            close(socket_);
        }
        socket_ = fd;
        boundAddress_ = ip;
        boundPort_ = ntohs(local.sin_port);
    }
    // The eventfd is created once and kept across later listens; only quit closes it.
    if (wakeFd_ < 0) {
        wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    }
    stopping_ = false;
    thread_ = std::thread([this] { runLoop(); });
    return OSIP_SUCCESS;
}

void Stack::stopThread() {
    if (!thread_.joinable()) {
        return;
    }
    // stopping_ is set before the wake, so the woken thread sees it when poll returns.
    stopping_ = true;
    uint64_t one = 1;
    if (write(wakeFd_, &one, sizeof one) < 0) {
        // The thread still ends within one poll period.
    }
    // Joining its own thread would fail, so a stop from the stack thread detaches it instead.
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
    } else {
        thread_.join();
    }
}

void Stack::quit() {
    // Done before the lock is taken: the stack thread needs the lock for its turns, and joining it
    // while holding the lock could wait forever.
    stopThread();
    std::lock_guard<StackLock> guard(mutex_);
    registrations_.clear();
    calls_.clear();
    callByDid_.clear();
    callByDialog_.clear();
    callByInvite_.clear();
    releasing_.clear();
    inSubscriptions_.clear();
    inSubscriptionByDid_.clear();
    inSubscriptionByDialog_.clear();
    outSubscriptions_.clear();
    outSubscriptionByDid_.clear();
    outSubscriptionByCall_.clear();
    transactions_.clear();
    txByKey_.clear();
    seenAs_.clear();
    finished_.clear();
    answered_.clear();
    timers_ = {};
    ready_ = false;
    if (socket_ >= 0) {
        close(socket_);
        socket_ = -1;
    }
    if (wakeFd_ >= 0) {
        close(wakeFd_);
        wakeFd_ = -1;
    }
    boundPort_ = 0;
    credentials_.clear();
    // The queues are guarded by eventMutex_ as well, because waitEvent reads them without the
    // stack lock.
    std::lock_guard<std::mutex> eventGuard(eventMutex_);
    requestEvents_.clear();
    otherEvents_.clear();
}

void Stack::runLoop() {
    // One byte more than the largest datagram read, so receiveAll can always end the text with a
    // NUL.
    std::vector<char> buffer(kMaxDatagram + 1);
    while (!stopping_) {
        pollfd fds[2] = {{socket_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        int timeout = kMaxPollMs;
        {
            StackTurn turn(mutex_);
            // The sleep lasts until the next timer is due, at most kMaxPollMs.
            timeout = msUntilNextTimer(kMaxPollMs);
        }
        int ready = poll(fds, 2, timeout);
        // quit's write to the eventfd lands here; the loop leaves before touching the socket
        // again.
        if (stopping_) {
            break;
        }
        if (ready > 0 && (fds[1].revents & POLLIN) != 0) {
            uint64_t count = 0;
            // Drains the eventfd until the non-blocking read fails, so the next poll does not wake
            // at once.
            while (read(wakeFd_, &count, sizeof count) > 0) {
            }
        }
        // Runs on every pass, after a timeout, a wake or a datagram alike, since timers may be due
        // whatever woke the thread.
        cycle();
        if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
            receiveAll(buffer);
        }
    }
}

void Stack::receiveAll(std::vector<char>& buffer) {
    // At most 64 datagrams per pass, so a flood cannot hold off the timers; what is left makes the
    // next poll return at once.
    for (int i = 0; i < 64; ++i) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        ssize_t n = recvfrom(socket_, buffer.data(), kMaxDatagram, 0,
                             reinterpret_cast<sockaddr*>(&peer), &length);
        // Also the normal way out: the non-blocking socket reports an empty queue as an error.
        if (n < 0) {
            return;
        }
        char ip[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
        // n is at most kMaxDatagram, and the buffer has kMaxDatagram + 1 bytes.
        buffer[n] = '\0';
        // Parsed before the lock is taken: the lock is held only to act on it.
        bool malformed = false;
        Message message = readDatagram(buffer.data(), static_cast<size_t>(n), ip,
                                       ntohs(peer.sin_port), &malformed);
        if (message != nullptr) {
            StackTurn turn(mutex_);
            onMessage(std::move(message), malformed, ip, ntohs(peer.sin_port));
        }
    }
}

void Stack::cycle() {
    // Due timers run in small batches, so that an application thread waiting for the
    // lock gets it between them.
    while (!stopping_) {
        StackTurn turn(mutex_);
        int ran = runTimers(kTimerBatch);
        releaseFinishedCalls();
        freeFinished();
        // A short batch means no due timer is left, so the lock is released for good.
        if (ran < kTimerBatch) {
            break;
        }
    }
}

Counters Stack::counters() {
    Counters out;
    out.unanswered = unanswered_;
    out.calls = calls_.size();
    // Terminated transactions stay in the table until they are freed, so only the live ones are
    // counted.
    for (const auto& entry : transactions_) {
        out.transactions += entry.second.state != Transaction::kTerminated ? 1 : 0;
    }
    std::lock_guard<std::mutex> guard(eventMutex_);
    out.droppedRequests = droppedRequests_;
    out.queuedEvents = queuedEvents();
    return out;
}

// ---- event queue ------------------------------------------------------------------

namespace {

/// An event that asks the application to answer a request.
bool isRequestEvent(const Event& event) {
    return event.type == kMessageNew || event.type == kCallInvite || event.type == kCallReinvite ||
           event.type == kCallMessageNew || event.type == kInSubscriptionNew;
}

}  // namespace

// Called under the stack lock; the event mutex is taken only around the queues themselves.
void Stack::post(EventPtr event) {
    // A full queue gives up its oldest request: the request is answered 503 at once,
    // which the peer may try again later. Answers and ends are never dropped.
    EventPtr dropped;
    {
        std::lock_guard<std::mutex> guard(eventMutex_);
        // At the limit, the oldest queued request is dropped; failing that, the new event is
        // dropped if it is a request; failing both, a non-request event is queued past the limit.
        // Example: with 1000 queued answers, a new kMessageNew is itself dropped and answered 503,
        // while a new kCallAnswered makes 1001.
        if (queuedEvents() >= kEventQueueLimit) {
            if (!requestEvents_.empty()) {
                dropped = std::move(requestEvents_.front().event);
                requestEvents_.pop_front();
            } else if (isRequestEvent(*event)) {
                dropped = std::move(event);
            }
            droppedRequests_ += dropped != nullptr ? 1 : 0;
        }
        if (event != nullptr) {
            auto& queue = isRequestEvent(*event) ? requestEvents_ : otherEvents_;
            // posted_ numbers events across both queues, so waitEvent can tell which head is
            // older.
            queue.push_back({posted_++, std::move(event)});
        }
    }
    eventCond_.notify_all();
    // The 503 is sent after the event mutex is released; a request already answered finally gets
    // nothing.
    Transaction* tx = dropped != nullptr ? findTx(dropped->tid) : nullptr;
    if (tx != nullptr && !tx->finalSeen) {
        answerInstead(*tx, 503, false);
    }
}

void Stack::answerInstead(Transaction& tx, int status, bool seen) {
    std::string tag;
    // The answer carries the dialog's own local tag when there is a call or subscription, so it
    // matches the dialog the stack keeps. An out-of-dialog request gets a fresh tag, and any other
    // kind gets none.
    Call* call = tx.kind == Transaction::kInviteIn ? findCall(tx.cid) : nullptr;
    auto sub = inSubscriptions_.find(tx.nid);
    bool subscribe = tx.kind == Transaction::kSubscribeIn && sub != inSubscriptions_.end();
    if (call != nullptr) {
        tag = call->dialog.localTag;
    } else if (subscribe) {
        tag = sub->second.dialog.localTag;
    } else if (tx.kind == Transaction::kMessageIn) {
        tag = randomToken(5);
    }
    Message answer = buildAnswer(tx.request.get(), status, tag, false);
    if (call != nullptr) {
        // Marked before the answer goes, so the call is known to be answered finally.
        call->finalSent = true;
    }
    respond(tx.tid, std::move(answer));
    if (call != nullptr && !call->confirmed) {
        // silent is set when the application never saw the request, so no event of the call
        // reaches it.
        call->silent = !seen;
        releaseCall(*call);
    }
    if (subscribe && !sub->second.accepted) {
        forgetInSubscription(sub->second, seen);
    }
}

EventPtr Stack::waitEvent(int timeoutMs) {
    std::unique_lock<std::mutex> guard(eventMutex_);
    // A negative time-out is taken as 0, which only looks at the queue.
    eventCond_.wait_for(guard, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs),
                        [this] { return queuedEvents() > 0 || woken_; });
    // Reset here, so one wakeUp ends one wait.
    woken_ = false;
    if (queuedEvents() == 0) {
        return nullptr;
    }
    // Takes the head with the lower posting number. Example: request head 7 and other head 9 gives
    // the request; with no other events the request queue is taken, and waitEvent has already
    // returned when both are empty.
    bool request =
        otherEvents_.empty() ||
        (!requestEvents_.empty() && requestEvents_.front().order < otherEvents_.front().order);
    auto& queue = request ? requestEvents_ : otherEvents_;
    EventPtr event = std::move(queue.front().event);
    queue.pop_front();
    return event;
}

void Stack::wakeUp() {
    {
        std::lock_guard<std::mutex> guard(eventMutex_);
        woken_ = true;
    }
    eventCond_.notify_all();
    // The eventfd is written under the stack lock, so quit cannot close it at the same moment.
    std::lock_guard<StackLock> guard(mutex_);
    uint64_t one = 1;
    if (wakeFd_ >= 0 && write(wakeFd_, &one, sizeof one) < 0) {
        // The stack thread still looks at its timers within its longest sleep.
    }
}

EventPtr Stack::makeEvent(EventType type, const osip_message_t* request,
                          const osip_message_t* response) {
    EventPtr event(new Event);
    event->type = type;
    // Both are "" outside onMessage, which clears them after dispatch, so events raised by timers
    // and calls carry no source.
    event->sourceIp = arrivalIp_;
    event->sourcePort = arrivalPort_;
    osip_message_t* copy = nullptr;
    // A failed clone leaves that field null rather than failing the event.
    if (request != nullptr && osip_message_clone(request, &copy) == 0) {
        event->request.reset(copy);
    }
    copy = nullptr;
    if (response != nullptr && osip_message_clone(response, &copy) == 0) {
        event->response.reset(copy);
    }
    return event;
}

EventType Stack::typeForStatus(EventType base, int status) {
    // proceeding, answered, redirected, request failure, server failure, global failure
    int offset = status < 200   ? 0
                 : status < 300 ? 1
                 : status < 400 ? 2
                 : status < 500 ? 3
                 : status < 600 ? 4
                                : 5;
    return static_cast<EventType>(base + offset);
}

// ---- transactions ---------------------------------------------------------------------

int Stack::prepare(osip_message_t* message, Datagram& out) {
    if (message == nullptr) {
        return OSIP_BADPARAMETER;
    }
    std::string host;
    int port = 5060;
    if (MSG_IS_RESPONSE(message)) {
        if (!responseTarget(message, host, port)) {
            return OSIP_SYNTAXERROR;
        }
    } else if (!targetOf(message, host, port)) {
        return OSIP_SYNTAXERROR;
    }
    out.to = sockaddr_in{};
    out.to.sin_family = AF_INET;
    out.to.sin_port = htons(static_cast<uint16_t>(port));
    // The host must be an IPv4 literal, and the port must fit 1..65535.
    if (port <= 0 || port > 65535 || inet_pton(AF_INET, host.c_str(), &out.to.sin_addr) != 1) {
        return OSIP_BADPARAMETER;
    }
    // Makes the serialization rebuild the text from the fields, including any changed since
    // parsing.
    osip_message_force_update(message);
    char* text = nullptr;
    size_t length = 0;
    if (osip_message_to_str(message, &text, &length) != 0 || text == nullptr) {
        return OSIP_SYNTAXERROR;
    }
    // Copied into the datagram so oSIP2's buffer can be freed at once.
    out.text.assign(text, length);
    osip_free(text);
    return OSIP_SUCCESS;
}

int Stack::send(const Datagram& datagram) {
    if (socket_ < 0 || datagram.text.empty()) {
        return OSIP_BADPARAMETER;
    }
    ssize_t sent = sendto(socket_, datagram.text.data(), datagram.text.size(), MSG_NOSIGNAL,
                          reinterpret_cast<const sockaddr*>(&datagram.to), sizeof datagram.to);
    // A partial send counts as a failure.
    return sent == static_cast<ssize_t>(datagram.text.size()) ? OSIP_SUCCESS : OSIP_UNDEFINED_ERROR;
}

int Stack::sendRaw(osip_message_t* message, Datagram* sent) {
    Datagram datagram;
    int rc = prepare(message, datagram);
    if (rc == OSIP_SUCCESS) {
        rc = send(datagram);
    }
    // The prepared datagram is handed back when asked, whether or not sending succeeded.
    if (sent != nullptr) {
        *sent = std::move(datagram);
    }
    return rc;
}

void Stack::sendStatelessAnswer(const osip_message_t* request, int status) {
    // Goes without a transaction, with a fresh To-tag, so a retransmitted request is answered
    // afresh.
    Message answer = buildAnswer(request, status, randomToken(5), false);
    if (answer != nullptr) {
        sendRaw(answer.get());
    }
}

// ---- receive path ---------------------------------------------------------------------

Message Stack::readDatagram(const char* data, size_t length, const std::string& ip, int port,
                            bool* malformed) {
    *malformed = false;
    osip_message_t* parsed = nullptr;
    // Datagrams under 4 bytes are dropped before parsing.
    if (length < 4 || osip_message_init(&parsed) != 0) {
        return nullptr;  // keep-alive CRLFs and noise
    }
    Message message(parsed);
    // The result must be a request with a method and Request-URI, or a response.
    if (osip_message_parse(parsed, data, length) != 0 ||
        (MSG_IS_REQUEST(parsed) && (parsed->sip_method == nullptr || parsed->req_uri == nullptr)) ||
        (!MSG_IS_REQUEST(parsed) && !MSG_IS_RESPONSE(parsed))) {
        return nullptr;
    }
    // CSeq and Content-Length must be decimal numbers below 2^31, and at least one Via is needed
    // to route an answer.
    bool complete =
        parsed->from != nullptr && parsed->to != nullptr && parsed->call_id != nullptr &&
        parsed->cseq != nullptr && parsed->cseq->method != nullptr &&
        isBoundedNumber(parsed->cseq->number) &&
        (parsed->content_length == nullptr || isBoundedNumber(parsed->content_length->value)) &&
        osip_list_size(&parsed->vias) > 0;
    if (MSG_IS_RESPONSE(parsed)) {
        // An incomplete response is dropped without a trace, since no answer can be sent to it.
        return complete ? std::move(message) : nullptr;
    }
    // Marked before the checks below, so even the 400 goes back to the source.
    markSource(parsed, ip, port);
    // The comparison is case-sensitive: "INVITE" with CSeq method "invite" counts as malformed.
    bool methodsAgree = complete && strcmp(parsed->sip_method, parsed->cseq->method) == 0;
    if (!methodsAgree) {
        // Answered 400 when it can be routed back; an ACK is never answered.
        if (osip_list_size(&parsed->vias) == 0 || MSG_IS_ACK(parsed)) {
            return nullptr;
        }
        *malformed = true;
    }
    return message;
}

void Stack::onMessage(Message message, bool malformed, const std::string& ip, int port) {
    // Nothing is acted on before init, and nothing after quit.
    if (!ready_) {
        return;
    }
    const bool request = MSG_IS_REQUEST(message.get());
    if (request && !isSipTwo(message.get())) {
        if (!MSG_IS_ACK(message.get())) {  // an ACK is never answered
            sendStatelessAnswer(message.get(), 505);
        }
        return;
    }
    if (malformed) {
        sendStatelessAnswer(message.get(), 400);
        return;
    }
    // Set for the span of the dispatch only, so makeEvent and mayUseDialogs see the datagram's
    // source.
    arrivalIp_ = ip;
    arrivalPort_ = port;
    if (!matchTransaction(message)) {
        if (!request) {
            onUnmatchedResponse(message.get());
        } else if (MSG_IS_ACK(message.get())) {
            // An ACK that matches no transaction is taken as the ACK of a 2xx; from a source that
            // is not allowed it is dropped without an answer.
            if (mayUseDialogs()) {
                onAck(message.get());
            }
        } else {
            onNewRequest(std::move(message));
        }
    }
    arrivalIp_.clear();
    arrivalPort_ = 0;
}

void Stack::onDatagram(const char* data, size_t length, const std::string& ip, int port) {
    bool malformed = false;
    Message message = readDatagram(data, length, ip, port, &malformed);
    if (message != nullptr) {
        onMessage(std::move(message), malformed, ip, port);
    }
}

void Stack::onNewRequest(Message request) {
    const osip_message_t* message = request.get();
    // A method we do not handle is refused before anything else is looked at, naming
    // those we do (RFC 3261 8.2.1).
    if (!isAllowedMethod(message->sip_method)) {
        refuse(std::move(request), 405, "Allow", kAllowedMethods);
        return;
    }
    // We support no extension: a request that requires one is refused 420, naming
    // what it required (RFC 3261 8.2.2.3); a CANCEL's Require is not looked at.
    std::string required = headerValue(message, "require");
    if (!required.empty() && !MSG_IS_CANCEL(message)) {
        refuse(std::move(request), 420, "Unsupported", required);
        return;
    }
    // Whoever saw a dialog's Call-ID and tags could end or steer it with one datagram:
    // refused before anything of the dialog is looked at or changed. Without a
    // transaction: it would be keyed by a Via the sender may have copied (a CANCEL
    // carries its INVITE's branch), and would take the platform's own request for a
    // retransmission of the refused one.
    if ((MSG_IS_CANCEL(message) || !toTag(message).empty()) && !mayUseDialogs()) {
        sendStatelessAnswer(message, 403);
        return;
    }
    // INVITE is tested before the To-tag, so a re-INVITE also reaches onInvite; other tagged
    // requests go to the dialog handler.
    if (MSG_IS_INVITE(message)) {
        onInvite(std::move(request));
    } else if (MSG_IS_CANCEL(message)) {
        onCancel(std::move(request));
    } else if (!toTag(message).empty()) {
        onInDialogRequest(std::move(request));
    } else if (MSG_IS_SUBSCRIBE(message)) {
        // Only a SUBSCRIBE without a To-tag reaches here, so this one starts a new subscription.
        onSubscribe(std::move(request), nullptr);
    } else {
        onRequestOutOfDialog(std::move(request));
    }
}

bool Stack::mayUseDialogs() const {
    // With the restriction set to "", a source is never empty, so nothing matches; a call of the
    // application (empty arrivalIp_) is also refused while a restriction holds.
    return !dialogSourceRestricted_ || (!arrivalIp_.empty() && arrivalIp_ == dialogSource_);
}

void Stack::refuse(Message request, int status, const char* header, const std::string& value) {
    int tid = 0;
    // A transaction is made, so a retransmission of the request gets the same refusal.
    Transaction* tx = acceptRequest(std::move(request), Transaction::kPlain, &tid);
    Message refusal = buildAnswer(tx->request.get(), status, randomToken(5), false);
    if (refusal != nullptr && header != nullptr) {
        osip_message_set_header(refusal.get(), header, value.c_str());
    }
    respond(tid, std::move(refusal));
}

void Stack::onClientResponse(Transaction& info, const osip_message_t* response) {
    // After a final answer, only a 2xx to our INVITE passes (a retransmission or another fork), so
    // the call's handler can acknowledge it again.
    if (info.finalSeen && !(MSG_IS_STATUS_2XX(response) && info.kind == Transaction::kInvite)) {
        return;
    }
    if (response->status_code >= 200) {
        info.finalSeen = true;
    }
    switch (info.kind) {
        case Transaction::kRegister: {
            auto it = registrations_.find(info.rid);
            if (it != registrations_.end()) {
                onRegisterResponse(it->second, info, response);
            }
            break;
        }
        case Transaction::kMessageOut: {
            EventPtr event = makeEvent(typeForStatus(kMessageProceeding, response->status_code),
                                       info.request.get(), response);
            event->tid = info.tid;
            post(std::move(event));
            break;
        }
        case Transaction::kInvite: {
            Call* call = findCall(info.cid);
            if (call != nullptr) {
                onInviteResponse(*call, info, response);
            }
            break;
        }
        case Transaction::kCallRequestOut:
            onCallRequestResponse(info, response);
            break;
        case Transaction::kSubscribeOut: {
            auto it = outSubscriptions_.find(info.sid);
            if (it != outSubscriptions_.end()) {
                onSubscribeResponse(it->second, info, response);
            }
            break;
        }
        case Transaction::kNotifyOut: {
            auto it = inSubscriptions_.find(info.nid);
            if (it != inSubscriptions_.end()) {
                onNotifyResponse(it->second, info, response);
            }
            break;
        }
        default:
            break;
    }
}

void Stack::onTransactionEnded(Transaction& info) {
    // Only incoming INVITE transactions need work when they end.
    if (info.kind == Transaction::kInviteIn) {
        onInviteServerEnded(info);
    }
}

void Stack::onClientTimeout(Transaction& info) {
    osip_message_t* request = info.request.get();
    switch (info.kind) {
        case Transaction::kRegister: {
            auto it = registrations_.find(info.rid);
            if (it != registrations_.end()) {
                onRegisterTimeout(it->second, info);
            }
            break;
        }
        case Transaction::kMessageOut: {
            EventPtr event = makeEvent(kMessageRequestFailure, request, nullptr);
            event->tid = info.tid;
            post(std::move(event));
            break;
        }
        case Transaction::kInvite: {
            Call* call = findCall(info.cid);
            // A time-out after a final answer changes nothing.
            if (call != nullptr && !call->finalReceived) {
                onInviteTimeout(*call);
            }
            break;
        }
        case Transaction::kCallRequestOut: {
            EventPtr event = makeEvent(kCallMessageRequestFailure, request, nullptr);
            event->tid = info.tid;
            event->cid = info.cid;
            event->did = info.did;
            post(std::move(event));
            break;
        }
        case Transaction::kSubscribeOut: {
            auto it = outSubscriptions_.find(info.sid);
            if (it != outSubscriptions_.end()) {
                // The transaction is cleared, so a new refresh can be built.
                it->second.tid = 0;
                EventPtr event = makeEvent(kSubscriptionRequestFailure, request, nullptr);
                event->tid = info.tid;
                event->sid = info.sid;
                event->did = it->second.dialog.did;
                post(std::move(event));
            }
            break;
        }
        case Transaction::kNotifyOut: {
            auto it = inSubscriptions_.find(info.nid);
            if (it != inSubscriptions_.end()) {
                // Cleared, so a later NOTIFY can be built.
                it->second.notifyTid = 0;
                EventPtr event = makeEvent(kNotificationRequestFailure, request, nullptr);
                event->tid = info.tid;
                event->nid = info.nid;
                event->did = it->second.dialog.did;
                post(std::move(event));
                // A subscriber that no longer answers is gone (RFC 6665 4.2.2).
                forgetInSubscription(it->second, !it->second.finalNotify);
            }
            break;
        }
        default:
            break;
    }
}

}  // namespace sipua
