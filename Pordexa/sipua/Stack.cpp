#include "Stack.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ClockTime.h"

namespace sipua {

namespace {

constexpr int kMaxDatagram = 65535;
constexpr int kMaxPollMs = 100;

Stack* stackOf(osip_transaction_t* tr) {
    return static_cast<Stack*>(osip_get_application_context(static_cast<osip_t*>(tr->config)));
}

/// A decimal number of at most 10 digits below 2^31 (CSeq, Content-Length).
bool isBoundedNumber(const char* text) {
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

void discardTrace(const char*, int, osip_trace_level_t, const char*, va_list) {}

bool isClient(const osip_transaction_t* tr) { return tr->ctx_type == ICT || tr->ctx_type == NICT; }

// Outcome of a client transaction, from oSIP2's callbacks.
void onResponse(int, osip_transaction_t* tr, osip_message_t* response) {
    Stack* stack = stackOf(tr);
    TxInfo* info = stack->findTx(tr->transactionid);
    if (info != nullptr && response != nullptr) {
        stack->onClientResponse(*info, tr, response);
    }
}

void onKill(int, osip_transaction_t* tr) {
    Stack* stack = stackOf(tr);
    TxInfo* info = stack->findTx(tr->transactionid);
    if (info != nullptr) {
        if (isClient(tr) && !info->finalSeen) {
            info->finalSeen = true;
            stack->onClientTimeout(*info);
        } else if (info->kind == TxInfo::kInviteIn) {
            stack->onInviteServerEnded(*info);
        }
        stack->transactions_.erase(tr->transactionid);
    }
    // Out of oSIP2's lists at once (nothing more matches it); the memory waits for the
    // stack thread's cycle, since callers up the stack may still read the transaction.
    osip_remove_transaction(static_cast<osip_t*>(tr->config), tr);
    stack->finished_.push_back(tr);
}

void onTransportError(int, osip_transaction_t*, int) {
    // The transaction is killed right after; onKill reports the failure.
}

int onSend(osip_transaction_t* tr, osip_message_t* message, char*, int, int) {
    return stackOf(tr)->sendRaw(message);
}

}  // namespace

void MessageDeleter::operator()(osip_message_t* message) const { osip_message_free(message); }

Stack::Stack() : random_(std::random_device{}()) {
    // The parser's tables must exist before any message is built, also before init.
    static std::once_flag parserReady;
    std::call_once(parserReady, [] {
        parser_init();
        // oSIP2's own trace would write to the standard streams; the layer reports
        // through its results and events instead.
        osip_trace_initialize_func(TRACE_LEVEL0, &discardTrace);
        for (int level = TRACE_LEVEL0; level < END_TRACE_LEVEL; ++level) {
            osip_trace_disable_level(static_cast<osip_trace_level_t>(level));
        }
    });
}

Stack::~Stack() { quit(); }

int Stack::init() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (osip_ != nullptr) {
        return OSIP_SUCCESS;
    }
    if (osip_init(&osip_) != 0) {
        osip_ = nullptr;
        return OSIP_NOMEM;
    }
    osip_set_application_context(osip_, this);
    setCallbacks();
    return OSIP_SUCCESS;
}

void Stack::setCallbacks() {
    osip_set_cb_send_message(osip_, &onSend);
    const int responses[] = {
        OSIP_ICT_STATUS_1XX_RECEIVED,       OSIP_ICT_STATUS_2XX_RECEIVED,
        OSIP_ICT_STATUS_2XX_RECEIVED_AGAIN, OSIP_ICT_STATUS_3XX_RECEIVED,
        OSIP_ICT_STATUS_4XX_RECEIVED,       OSIP_ICT_STATUS_5XX_RECEIVED,
        OSIP_ICT_STATUS_6XX_RECEIVED,       OSIP_NICT_STATUS_1XX_RECEIVED,
        OSIP_NICT_STATUS_2XX_RECEIVED,      OSIP_NICT_STATUS_3XX_RECEIVED,
        OSIP_NICT_STATUS_4XX_RECEIVED,      OSIP_NICT_STATUS_5XX_RECEIVED,
        OSIP_NICT_STATUS_6XX_RECEIVED,
    };
    for (int type : responses) {
        osip_set_message_callback(osip_, type, &onResponse);
    }
    for (int type = OSIP_ICT_KILL_TRANSACTION; type < OSIP_KILL_CALLBACK_COUNT; ++type) {
        osip_set_kill_transaction_callback(osip_, type, &onKill);
    }
    for (int type = OSIP_ICT_TRANSPORT_ERROR; type < OSIP_TRANSPORT_ERROR_CALLBACK_COUNT; ++type) {
        osip_set_transport_error_callback(osip_, type, &onTransportError);
    }
}

int Stack::listen(const char* address, int port) {
    if (port < 0 || port > 65535) {
        return OSIP_BADPARAMETER;
    }
    std::string ip = (address == nullptr || *address == '\0') ? "0.0.0.0" : address;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, ip.c_str(), &local.sin_addr) != 1) {
        return OSIP_BADPARAMETER;
    }
    if (init() != OSIP_SUCCESS) {
        return OSIP_NOMEM;
    }
    if (socket_ >= 0 && port != 0 && port == boundPort_.load() && ip == boundAddress_) {
        return OSIP_SUCCESS;
    }
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return OSIP_UNDEFINED_ERROR;
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        close(fd);
        return OSIP_UNDEFINED_ERROR;
    }
    socklen_t length = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    stopThread();
    {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        if (socket_ >= 0) {
            close(socket_);
        }
        socket_ = fd;
        boundAddress_ = ip;
        boundPort_ = ntohs(local.sin_port);
    }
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
    stopping_ = true;
    uint64_t one = 1;
    if (write(wakeFd_, &one, sizeof one) < 0) {
        // The thread still ends within one poll period.
    }
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
    } else {
        thread_.join();
    }
}

void Stack::quit() {
    stopThread();
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    registrations_.clear();
    calls_.clear();
    inSubscriptions_.clear();
    outSubscriptions_.clear();
    for (auto& entry : transactions_) {
        osip_transaction_free(entry.second.tr);
    }
    transactions_.clear();
    freeFinished();
    if (osip_ != nullptr) {
        osip_release(osip_);
        osip_ = nullptr;
    }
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
    std::lock_guard<std::mutex> eventGuard(eventMutex_);
    events_.clear();
}

void Stack::runLoop() {
    std::vector<char> buffer(kMaxDatagram + 1);
    while (!stopping_) {
        pollfd fds[2] = {{socket_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        int ready = poll(fds, 2, pollTimeoutMs());
        if (stopping_) {
            break;
        }
        if (ready > 0 && (fds[1].revents & POLLIN) != 0) {
            uint64_t count = 0;
            while (read(wakeFd_, &count, sizeof count) > 0) {
            }
        }
        if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
            receiveAll(buffer);
        }
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        cycle();
    }
}

void Stack::receiveAll(std::vector<char>& buffer) {
    for (int i = 0; i < 64; ++i) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        ssize_t n = recvfrom(socket_, buffer.data(), kMaxDatagram, 0,
                             reinterpret_cast<sockaddr*>(&peer), &length);
        if (n < 0) {
            return;
        }
        char ip[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
        buffer[n] = '\0';
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        onDatagram(buffer.data(), static_cast<size_t>(n), ip, ntohs(peer.sin_port));
    }
}

int Stack::pollTimeoutMs() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (osip_ == nullptr) {
        return kMaxPollMs;
    }
    timeval tv{};
    osip_timers_gettimeout(osip_, &tv);
    long ms = tv.tv_sec * 1000L + tv.tv_usec / 1000;
    if (ms < 0) {
        ms = 0;
    }
    return static_cast<int>(ms < kMaxPollMs ? ms : kMaxPollMs);
}

void Stack::cycle() {
    uint64_t now = comn::ClockTime::now();
    runTransactions();
    callTimers(now);
    subscriptionTimers(now);
    releaseFinishedCalls();
    runTransactions();
    freeFinished();
}

void Stack::runTransactions() {
    // oSIP2's callbacks may start transactions or answer; those events wait for the
    // next round instead of re-entering the state machines that are running.
    if (osip_ == nullptr || executing_) {
        return;
    }
    executing_ = true;
    for (int round = 0; round < 3; ++round) {
        osip_timers_ict_execute(osip_);
        osip_timers_ist_execute(osip_);
        osip_timers_nict_execute(osip_);
        osip_timers_nist_execute(osip_);
        osip_ict_execute(osip_);
        osip_ist_execute(osip_);
        osip_nict_execute(osip_);
        osip_nist_execute(osip_);
    }
    executing_ = false;
}

void Stack::freeFinished() {
    std::vector<osip_transaction_t*> finished;
    finished.swap(finished_);
    for (osip_transaction_t* tr : finished) {
        osip_transaction_free2(tr);  // already out of oSIP2's lists
    }
}

// ---- event queue ------------------------------------------------------------------

void Stack::post(EventPtr event) {
    {
        std::lock_guard<std::mutex> guard(eventMutex_);
        events_.push_back(std::move(event));
    }
    eventCond_.notify_all();
}

EventPtr Stack::waitEvent(int timeoutMs) {
    std::unique_lock<std::mutex> guard(eventMutex_);
    eventCond_.wait_for(guard, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs),
                        [this] { return !events_.empty() || woken_; });
    woken_ = false;
    if (events_.empty()) {
        return nullptr;
    }
    EventPtr event = std::move(events_.front());
    events_.pop_front();
    return event;
}

void Stack::wakeUp() {
    {
        std::lock_guard<std::mutex> guard(eventMutex_);
        woken_ = true;
    }
    eventCond_.notify_all();
}

EventPtr Stack::makeEvent(EventType type, const osip_message_t* request,
                          const osip_message_t* response) {
    EventPtr event(new Event);
    event->type = type;
    osip_message_t* copy = nullptr;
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

TxInfo* Stack::findTx(int tid) {
    auto it = transactions_.find(tid);
    return it == transactions_.end() ? nullptr : &it->second;
}

int Stack::startClient(Message request, const TxInfo& info) {
    if (osip_ == nullptr || socket_ < 0) {
        return OSIP_NO_NETWORK;
    }
    if (request == nullptr || !MSG_IS_REQUEST(request.get()) || MSG_IS_ACK(request.get())) {
        return OSIP_BADPARAMETER;
    }
    if (!userAgent_.empty()) {
        osip_header_t* header = nullptr;
        if (osip_message_get_user_agent(request.get(), 0, &header) < 0) {
            osip_message_set_user_agent(request.get(), userAgent_.c_str());
        }
    }
    osip_transaction_t* tr = nullptr;
    osip_fsm_type_t type = MSG_IS_INVITE(request.get()) ? ICT : NICT;
    if (osip_transaction_init(&tr, type, osip_, request.get()) != 0) {
        return OSIP_SYNTAXERROR;
    }
    osip_event_t* event = osip_new_outgoing_sipmessage(request.release());
    event->transactionid = tr->transactionid;
    TxInfo record = info;
    record.tr = tr;
    transactions_[tr->transactionid] = record;
    int tid = tr->transactionid;
    osip_transaction_add_event(tr, event);
    runTransactions();
    return tid;
}

int Stack::respond(int tid, Message answer) {
    TxInfo* info = findTx(tid);
    if (info == nullptr) {
        return OSIP_NOTFOUND;
    }
    osip_transaction_t* tr = info->tr;
    if (answer == nullptr || !MSG_IS_RESPONSE(answer.get()) || isClient(tr)) {
        return OSIP_BADPARAMETER;
    }
    bool open = tr->ctx_type == IST
                    ? (tr->state == IST_PRE_PROCEEDING || tr->state == IST_PROCEEDING)
                    : (tr->state == NIST_PRE_TRYING || tr->state == NIST_TRYING ||
                       tr->state == NIST_PROCEEDING);
    if (!open || info->finalSeen) {
        return OSIP_WRONG_STATE;
    }
    if (answer->status_code >= 200) {
        info->finalSeen = true;
    }
    osip_event_t* event = osip_new_outgoing_sipmessage(answer.release());
    event->transactionid = tid;
    osip_transaction_add_event(tr, event);
    runTransactions();
    return OSIP_SUCCESS;
}

int Stack::sendRaw(osip_message_t* message) {
    if (message == nullptr || socket_ < 0) {
        return OSIP_BADPARAMETER;
    }
    std::string host;
    int port = 5060;
    if (MSG_IS_RESPONSE(message)) {
        char* address = nullptr;
        osip_response_get_destination(message, &address, &port);
        if (address == nullptr) {
            return OSIP_SYNTAXERROR;
        }
        host = address;
        osip_free(address);
    } else if (!targetOf(message, host, port)) {
        return OSIP_SYNTAXERROR;
    }
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(port));
    if (port <= 0 || port > 65535 || inet_pton(AF_INET, host.c_str(), &peer.sin_addr) != 1) {
        return OSIP_BADPARAMETER;
    }
    osip_message_force_update(message);
    char* text = nullptr;
    size_t length = 0;
    if (osip_message_to_str(message, &text, &length) != 0 || text == nullptr) {
        return OSIP_SYNTAXERROR;
    }
    ssize_t sent = sendto(socket_, text, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&peer),
                          sizeof peer);
    osip_free(text);
    return sent == static_cast<ssize_t>(length) ? OSIP_SUCCESS : OSIP_UNDEFINED_ERROR;
}

void Stack::sendStatelessAnswer(const osip_message_t* request, int status) {
    Message answer = buildAnswer(request, status, randomToken(4), false);
    if (answer != nullptr) {
        sendRaw(answer.get());
    }
}

// ---- receive path ---------------------------------------------------------------------

void Stack::onDatagram(const char* data, size_t length, const std::string& ip, int port) {
    if (osip_ == nullptr || length < 4) {
        return;  // keep-alive CRLFs and noise
    }
    osip_event_t* event = osip_parse(data, length);
    if (event == nullptr) {
        return;
    }
    osip_message_t* message = event->sip;
    bool complete =
        message != nullptr && message->from != nullptr && message->to != nullptr &&
        message->call_id != nullptr && message->cseq != nullptr &&
        message->cseq->method != nullptr && isBoundedNumber(message->cseq->number) &&
        (message->content_length == nullptr || isBoundedNumber(message->content_length->value)) &&
        osip_list_size(&message->vias) > 0;
    if (message == nullptr || (MSG_IS_REQUEST(message) && message->req_uri == nullptr)) {
        osip_event_free(event);
        return;
    }
    if (MSG_IS_REQUEST(message)) {
        osip_message_fix_last_via_header(message, ip.c_str(), port);
        bool methodsAgree = complete && message->sip_method != nullptr &&
                            strcmp(message->sip_method, message->cseq->method) == 0;
        if (!methodsAgree) {
            if (osip_list_size(&message->vias) > 0 && !MSG_IS_ACK(message)) {
                sendStatelessAnswer(message, 400);
            }
            osip_event_free(event);
            return;
        }
    } else if (!complete) {
        osip_event_free(event);
        return;
    }
    if (osip_find_transaction_and_add_event(osip_, event) == 0) {
        runTransactions();
        return;
    }
    if (MSG_IS_RESPONSE(message)) {
        onUnmatchedResponse(message);
        osip_event_free(event);
    } else if (MSG_IS_ACK(message)) {
        onAck(message);
        osip_event_free(event);
    } else {
        onNewRequest(event);
    }
    runTransactions();
}

void Stack::onNewRequest(osip_event_t* event) {
    osip_message_t* request = event->sip;
    if (MSG_IS_INVITE(request)) {
        onInvite(event);
    } else if (MSG_IS_CANCEL(request)) {
        onCancel(event);
    } else if (!toTag(request).empty()) {
        onInDialogRequest(event);
    } else if (MSG_IS_SUBSCRIBE(request)) {
        onSubscribe(event, nullptr);
    } else {
        onRequestOutOfDialog(event);
    }
}

osip_transaction_t* Stack::acceptRequest(osip_event_t* event, TxInfo::Kind kind, int* tid) {
    osip_transaction_t* tr = osip_create_transaction(osip_, event);
    if (tr == nullptr) {
        osip_event_free(event);
        return nullptr;
    }
    TxInfo info;
    info.kind = kind;
    info.tr = tr;
    transactions_[tr->transactionid] = info;
    osip_transaction_add_event(tr, event);
    runTransactions();
    if (tid != nullptr) {
        *tid = tr->transactionid;
    }
    return tr->orig_request != nullptr ? tr : nullptr;
}

void Stack::onClientResponse(TxInfo& info, osip_transaction_t* tr, osip_message_t* response) {
    if (info.finalSeen && !(MSG_IS_STATUS_2XX(response) && info.kind == TxInfo::kInvite)) {
        return;
    }
    if (response->status_code >= 200) {
        info.finalSeen = true;
    }
    switch (info.kind) {
        case TxInfo::kRegister: {
            auto it = registrations_.find(info.rid);
            if (it != registrations_.end()) {
                onRegisterResponse(it->second, info, response);
            }
            break;
        }
        case TxInfo::kMessageOut: {
            EventPtr event = makeEvent(typeForStatus(kMessageProceeding, response->status_code),
                                       tr->orig_request, response);
            event->tid = tr->transactionid;
            post(std::move(event));
            break;
        }
        case TxInfo::kInvite: {
            Call* call = findCall(info.cid);
            if (call != nullptr) {
                onInviteResponse(*call, info, response);
            }
            break;
        }
        case TxInfo::kCallRequestOut:
            onCallRequestResponse(info, response);
            break;
        case TxInfo::kSubscribeOut: {
            auto it = outSubscriptions_.find(info.sid);
            if (it != outSubscriptions_.end()) {
                onSubscribeResponse(it->second, info, response);
            }
            break;
        }
        case TxInfo::kNotifyOut: {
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

void Stack::onClientTimeout(TxInfo& info) {
    osip_message_t* request = info.tr != nullptr ? info.tr->orig_request : nullptr;
    switch (info.kind) {
        case TxInfo::kRegister: {
            auto it = registrations_.find(info.rid);
            if (it != registrations_.end()) {
                onRegisterTimeout(it->second, info);
            }
            break;
        }
        case TxInfo::kMessageOut: {
            EventPtr event = makeEvent(kMessageRequestFailure, request, nullptr);
            event->tid = info.tr->transactionid;
            post(std::move(event));
            break;
        }
        case TxInfo::kInvite: {
            Call* call = findCall(info.cid);
            if (call != nullptr && !call->finalReceived) {
                onInviteTimeout(*call);
            }
            break;
        }
        case TxInfo::kCallRequestOut: {
            EventPtr event = makeEvent(kCallMessageRequestFailure, request, nullptr);
            event->tid = info.tr->transactionid;
            event->cid = info.cid;
            event->did = info.did;
            post(std::move(event));
            break;
        }
        case TxInfo::kSubscribeOut: {
            auto it = outSubscriptions_.find(info.sid);
            if (it != outSubscriptions_.end()) {
                it->second.tid = 0;
                EventPtr event = makeEvent(kSubscriptionRequestFailure, request, nullptr);
                event->tid = info.tr->transactionid;
                event->sid = info.sid;
                event->did = it->second.dialog.did;
                post(std::move(event));
            }
            break;
        }
        case TxInfo::kNotifyOut: {
            auto it = inSubscriptions_.find(info.nid);
            if (it != inSubscriptions_.end()) {
                it->second.notifyTid = 0;
                EventPtr event = makeEvent(kNotificationRequestFailure, request, nullptr);
                event->tid = info.tr->transactionid;
                event->nid = info.nid;
                event->did = it->second.dialog.did;
                post(std::move(event));
            }
            break;
        }
        default:
            break;
    }
}

}  // namespace sipua
