// The transaction layer (RFC 3261 section 17) over UDP: client and server
// transactions, INVITE and not, with their retransmission and time-out timers on the
// stack's clock. A received message finds its transaction through one hash look-up,
// and only transactions with a timer due are touched, so the cost of a message does
// not grow with the number of live transactions.

#include <cstring>

#include "SipUa.h"
#include "Stack.h"

namespace sipua {

namespace {

constexpr uint64_t kTimeoutMs = 64 * kT1Ms;  ///< timers B, F, H, J
constexpr uint64_t kAckWaitMs = 32000;       ///< timer D
/// A request nobody answers is answered by the stack after this (500)...
constexpr uint64_t kUnansweredMs = 64 * kT1Ms;
/// ...and an INVITE when its Expires runs out (487, RFC 3261 13.3.1), or after this.
constexpr int kInviteLimitSeconds = 180;
/// An INVITE of ours that got a provisional answer but never a final one ends after
/// this (the peer went away; nothing may live for ever).
constexpr uint64_t kProceedingLimitMs = 180000;

bool hasMagicCookie(const std::string& branch) { return branch.compare(0, 7, "z9hG4bK") == 0; }

std::string sentBy(const osip_message_t* message) {
    auto* via = static_cast<osip_via_t*>(osip_list_get(&message->vias, 0));
    if (via == nullptr || via->host == nullptr) {
        return {};
    }
    return std::string(via->host) + ":" + (via->port != nullptr ? via->port : "5060");
}

/// The key of a server transaction: the branch and sent-by of the top Via and the
/// method (an ACK belongs to its INVITE's transaction); requests of peers without the
/// branch cookie are told apart by Call-ID, CSeq number and From tag instead.
std::string serverKey(const osip_message_t* request) {
    const char* method = request->cseq->method;
    std::string name = strcmp(method, "ACK") == 0 ? "INVITE" : method;
    std::string branch = viaBranch(request);
    if (hasMagicCookie(branch)) {
        return "s " + branch + " " + sentBy(request) + " " + name;
    }
    return "o " + callIdText(request) + " " + request->cseq->number + " " + fromTag(request) + " " +
           sentBy(request) + " " + name;
}

/// The key of a client transaction: the branch of our top Via and the method.
std::string clientKey(const osip_message_t* message) {
    return "c " + viaBranch(message) + " " + message->cseq->method;
}

/// The ACK of a failure answer to an INVITE (RFC 3261 17.1.1.3): the To of the answer.
Message ackOf(const osip_message_t* invite, const osip_message_t* response) {
    Message ack = companionRequest(invite, "ACK");
    if (ack == nullptr) {
        return nullptr;
    }
    osip_to_free(ack->to);
    ack->to = nullptr;
    if (osip_to_clone(response->to, &ack->to) != 0) {
        return nullptr;
    }
    osip_message_force_update(ack.get());
    return ack;
}

}  // namespace

void Stack::schedule(uint64_t at, TimerKind kind, int id) { timers_.push({at, kind, id}); }

Transaction* Stack::findTx(int tid) {
    auto it = transactions_.find(tid);
    return it == transactions_.end() || it->second.state == Transaction::kTerminated ? nullptr
                                                                                     : &it->second;
}

int Stack::startClient(Message request, const Transaction& info) {
    if (!ready_ || socket_ < 0) {
        return OSIP_NO_NETWORK;
    }
    if (request == nullptr || !MSG_IS_REQUEST(request.get()) || MSG_IS_ACK(request.get()) ||
        request->cseq == nullptr || request->cseq->method == nullptr ||
        viaBranch(request.get()).empty()) {
        return OSIP_BADPARAMETER;
    }
    if (!userAgent_.empty()) {
        osip_header_t* header = nullptr;
        if (osip_message_get_user_agent(request.get(), 0, &header) < 0) {
            osip_message_set_user_agent(request.get(), userAgent_.c_str());
        }
    }
    Datagram datagram;
    int sent = sendRaw(request.get(), &datagram);
    if (sent != OSIP_SUCCESS) {
        return sent;
    }
    int tid = nextId();
    Transaction& tx = transactions_[tid];
    tx.kind = info.kind;
    tx.rid = info.rid;
    tx.cid = info.cid;
    tx.did = info.did;
    tx.sid = info.sid;
    tx.nid = info.nid;
    tx.tid = tid;
    tx.role = MSG_IS_INVITE(request.get()) ? Transaction::kInviteClient : Transaction::kClient;
    tx.state = Transaction::kTrying;
    tx.key = clientKey(request.get());
    tx.request = std::move(request);
    tx.again = std::move(datagram);
    uint64_t now = this->now();
    tx.interval = kT1Ms;
    tx.resendAt = now + kT1Ms;
    tx.endAt = now + kTimeoutMs;
    schedule(tx.resendAt, kTxResend, tid);
    schedule(tx.endAt, kTxEnd, tid);
    txByKey_[tx.key] = tid;
    return tid;
}

Transaction* Stack::acceptRequest(Message request, Transaction::Kind kind, int* tid) {
    int id = nextId();
    Transaction& tx = transactions_[id];
    tx.kind = kind;
    tx.tid = id;
    tx.role = MSG_IS_INVITE(request.get()) ? Transaction::kInviteServer : Transaction::kServer;
    tx.state =
        tx.role == Transaction::kInviteServer ? Transaction::kProceeding : Transaction::kTrying;
    tx.key = serverKey(request.get());
    tx.sourceIp = arrivalIp_;
    if (kind == Transaction::kInviteIn) {
        int seconds = readNumber(headerValue(request.get(), "expires").c_str(), kInviteLimitSeconds,
                                 kInviteLimitSeconds, true);
        tx.endAt = now() + static_cast<uint64_t>(seconds > 0 ? seconds : 1) * 1000;
    } else if (kind == Transaction::kMessageIn || kind == Transaction::kCallRequestIn ||
               kind == Transaction::kSubscribeIn) {
        tx.endAt = now() + kUnansweredMs;
    }
    if (tx.endAt != 0) {
        schedule(tx.endAt, kTxEnd, id);
    }
    tx.request = std::move(request);
    txByKey_[tx.key] = id;
    if (tid != nullptr) {
        *tid = id;
    }
    return &tx;
}

int Stack::respond(int tid, Message answer) {
    Transaction* found = findTx(tid);
    if (found == nullptr) {
        return OSIP_NOTFOUND;
    }
    Transaction& tx = *found;
    if (answer == nullptr || !MSG_IS_RESPONSE(answer.get()) || tx.isClient()) {
        return OSIP_BADPARAMETER;
    }
    bool open = tx.state == Transaction::kTrying || tx.state == Transaction::kProceeding;
    if (!open || tx.finalSeen) {
        return OSIP_WRONG_STATE;
    }
    int status = answer->status_code;
    if (!userAgent_.empty()) {
        osip_header_t* header = nullptr;
        if (osip_message_get_user_agent(answer.get(), 0, &header) < 0) {
            osip_message_set_user_agent(answer.get(), userAgent_.c_str());
        }
    }
    int sent = sendRaw(answer.get(), &tx.again);
    if (sent != OSIP_SUCCESS) {
        endTransaction(tx);  // the peer cannot be reached: nothing more to wait for
        return sent;
    }
    uint64_t now = this->now();
    if (status < 200) {
        tx.state = Transaction::kProceeding;
        return OSIP_SUCCESS;
    }
    tx.finalSeen = true;
    answered_.push_back(tid);
    if (tx.role == Transaction::kInviteServer && status < 300) {
        endTransaction(tx);  // the call retransmits its 2xx itself until the ACK
        return OSIP_SUCCESS;
    }
    tx.state = Transaction::kCompleted;
    tx.endAt = now + kTimeoutMs;
    schedule(tx.endAt, kTxEnd, tid);
    if (tx.role == Transaction::kInviteServer) {
        tx.interval = kT1Ms;
        tx.resendAt = now + kT1Ms;
        schedule(tx.resendAt, kTxResend, tid);
    }
    return OSIP_SUCCESS;
}

bool Stack::matchTransaction(Message& message) {
    bool response = MSG_IS_RESPONSE(message.get());
    auto it = txByKey_.find(response ? clientKey(message.get()) : serverKey(message.get()));
    if (it == txByKey_.end()) {
        return false;
    }
    Transaction* tx = findTx(it->second);
    if (tx == nullptr) {
        return false;
    }
    if (response) {
        onClientAnswer(*tx, message.get());
    } else {
        onServerRequestAgain(*tx, message.get());
    }
    return true;
}

void Stack::onServerRequestAgain(Transaction& tx, const osip_message_t* request) {
    if (MSG_IS_ACK(request)) {
        // The ACK of a failure answer comes from where its INVITE came from; one copied
        // from elsewhere must not stop the answer going to the INVITE's sender.
        if (tx.role == Transaction::kInviteServer && tx.state == Transaction::kCompleted &&
            arrivalIp_ == tx.sourceIp) {
            tx.state = Transaction::kConfirmed;  // timer I absorbs further ACKs
            tx.resendAt = 0;
            tx.endAt = now() + kT4Ms;
            schedule(tx.endAt, kTxEnd, tx.tid);
        }
        return;
    }
    // A retransmitted request gets the last answer again (nothing before the first).
    if (!tx.again.text.empty() && tx.state != Transaction::kConfirmed) {
        send(tx.again);
    }
}

void Stack::onClientAnswer(Transaction& tx, const osip_message_t* response) {
    int status = response->status_code;
    uint64_t now = this->now();
    if (tx.state == Transaction::kCompleted) {
        if (tx.role == Transaction::kInviteClient && status >= 300) {
            send(tx.again);  // our ACK was lost: the failure came again
        }
        return;
    }
    if (status < 200) {
        if (tx.role == Transaction::kInviteClient) {
            tx.resendAt = 0;  // a provisional answer stops INVITE retransmissions
            tx.endAt = now + kProceedingLimitMs;
            schedule(tx.endAt, kTxEnd, tx.tid);
        } else {
            tx.interval = kT2Ms;
        }
        tx.state = Transaction::kProceeding;
        onClientResponse(tx, response);
        return;
    }
    tx.resendAt = 0;
    if (tx.role == Transaction::kInviteClient && status < 300) {
        onClientResponse(tx, response);
        endTransaction(tx);  // the call acknowledges the 2xx and its retransmissions
        return;
    }
    tx.state = Transaction::kCompleted;
    if (tx.role == Transaction::kInviteClient) {
        Message ack = ackOf(tx.request.get(), response);
        tx.again = Datagram();
        if (ack != nullptr) {
            sendRaw(ack.get(), &tx.again);
        }
        tx.endAt = now + kAckWaitMs;
    } else {
        tx.again = Datagram();
        tx.endAt = now + kT4Ms;
    }
    schedule(tx.endAt, kTxEnd, tx.tid);
    onClientResponse(tx, response);
    answered_.push_back(tx.tid);
}

void Stack::onTxTimer(Transaction& tx, bool resend, uint64_t now) {
    if (resend) {
        send(tx.again);
        bool capped = tx.role != Transaction::kInviteClient;
        tx.interval = capped && tx.interval * 2 > kT2Ms ? kT2Ms : tx.interval * 2;
        if (tx.role == Transaction::kClient && tx.state == Transaction::kProceeding) {
            tx.interval = kT2Ms;
        }
        tx.resendAt = now + static_cast<uint64_t>(tx.interval);
        schedule(tx.resendAt, kTxResend, tx.tid);
        return;
    }
    bool waiting = tx.state == Transaction::kTrying || tx.state == Transaction::kProceeding;
    if (!tx.isClient() && waiting && !tx.finalSeen) {
        ++unanswered_;  // the application never answered: nothing may wait for ever
        answerInstead(tx, tx.kind == Transaction::kInviteIn ? 487 : 500, true);
        return;
    }
    if (tx.isClient() && waiting) {
        tx.finalSeen = true;
        onClientTimeout(tx);
    }
    endTransaction(tx);
}

int Stack::runTimers(int limit) {
    uint64_t now = this->now();
    int ran = 0;
    while (ran < limit && !timers_.empty() && timers_.top().at <= now) {
        TimerEntry entry = timers_.top();
        timers_.pop();
        runTimer(entry, now);
        ++ran;
    }
    return ran;
}

void Stack::runTimer(const TimerEntry& entry, uint64_t now) {
    switch (entry.kind) {
        case kTxResend:
        case kTxEnd: {
            Transaction* tx = findTx(entry.id);
            bool resend = entry.kind == kTxResend;
            // Entries of a timer that was moved or stopped since are stale.
            if (tx != nullptr && (resend ? tx->resendAt : tx->endAt) == entry.at) {
                onTxTimer(*tx, resend, now);
            }
            break;
        }
        case kCallTimer:
            callTimer(entry.id, now);
            break;
        case kInSubscriptionTimer:
            inSubscriptionTimer(entry.id, now);
            break;
    }
}

int Stack::msUntilNextTimer(int capMs) {
    if (timers_.empty()) {
        return capMs;
    }
    uint64_t now = this->now();
    uint64_t at = timers_.top().at;
    if (at <= now) {
        return 0;
    }
    return at - now < static_cast<uint64_t>(capMs) ? static_cast<int>(at - now) : capMs;
}

void Stack::endTransaction(Transaction& tx) {
    if (tx.state == Transaction::kTerminated) {
        return;
    }
    tx.state = Transaction::kTerminated;
    tx.resendAt = 0;
    tx.endAt = 0;
    auto it = txByKey_.find(tx.key);
    if (it != txByKey_.end() && it->second == tx.tid) {
        txByKey_.erase(it);
    }
    onTransactionEnded(tx);
    // The record stays until freeFinished: callers up the stack may still read it.
    finished_.push_back(tx.tid);
}

void Stack::freeFinished() {
    std::vector<int> finished;
    finished.swap(finished_);
    for (int tid : finished) {
        transactions_.erase(tid);
    }
    std::vector<int> answered;
    answered.swap(answered_);
    for (int tid : answered) {
        auto it = transactions_.find(tid);
        if (it != transactions_.end()) {
            it->second.request.reset();
        }
    }
}

}  // namespace sipua
