// INVITE dialogs in both directions and the requests inside them.

#include <cstring>

#include "RandomBytes.h"
#include "SipUa.h"
#include "Stack.h"

namespace sipua {

namespace {

// How long a 2xx we sent waits for its ACK before callTimer ends the dialog with a BYE.
constexpr uint64_t kAckTimeoutMs = 64 * kT1Ms;
// Counted per call by callsAutomatic; once reached, a further 401 or 407 ends the call as a
// failure.
constexpr int kMaxAuthTries = 3;

/// 0 to 10 s, drawn, so that two peers refused at once do not try again together.
int retryAfterSeconds() {
    unsigned char byte = 0;
    comn::randomBytes(&byte, 1);
    // The remainder of one random byte, giving 0 to 10.
    return byte % 11;
}

}  // namespace

// ---- operations ------------------------------------------------------------------------

int Context::buildInitialInvite(Message& out, const char* to, const char* from, const char* route,
                                const char* subject) {
    std::lock_guard<StackLock> guard(stack_->mutex_);
    std::string uri, host;
    // requestTarget yields the request URI and the host. The host chooses the address our Contact
    // gives.
    int rc = requestTarget(to, route, uri, host);
    if (rc != 0 || from == nullptr) {
        return rc != 0 ? rc : OSIP_BADPARAMETER;
    }
    std::string extra = "Contact: " + stack_->contactFor(userOf(from), host) + "\r\n";
    if (subject != nullptr && *subject != '\0') {
        extra += std::string("Subject: ") + subject + "\r\n";
    }
    // The builder writes its own result code into rc, so rc is returned as it set it.
    out = buildOutOfDialogRequest(*stack_, "INVITE", to, from, route, extra, &rc);
    return rc;
}

int Context::sendInitialInvite(Message invite) {
    std::lock_guard<StackLock> guard(stack_->mutex_);
    if (invite == nullptr || !MSG_IS_INVITE(invite.get())) {
        return OSIP_BADPARAMETER;
    }
    Call call;
    call.cid = stack_->nextId();
    call.outgoing = true;
    // A clone is kept because the INVITE is moved into the transaction. CANCEL, the ACK for a 2xx
    // and credential retries are all built from this copy.
    call.invite = cloneOf(invite.get());
    Transaction info;
    info.kind = Transaction::kInvite;
    info.cid = call.cid;
    int tid = stack_->startClient(std::move(invite), info);
    // On a failed start nothing is stored and the non-positive code is returned. Only a started
    // INVITE has a call.
    if (tid <= 0) {
        return tid;
    }
    call.inviteTid = tid;
    int cid = call.cid;
    stack_->calls_[cid] = std::move(call);
    return cid;
}

int Context::setCallReference(int cid, void* reference) {
    std::lock_guard<StackLock> guard(stack_->mutex_);
    Call* call = stack_->findCall(cid);
    if (call == nullptr) {
        return OSIP_NOTFOUND;
    }
    call->reference = reference;
    return OSIP_SUCCESS;
}

void* Context::getCallReference(int cid) {
    std::lock_guard<StackLock> guard(stack_->mutex_);
    Call* call = stack_->findCall(cid);
    return call != nullptr ? call->reference : nullptr;
}

// Answers only pending server transactions of an INVITE or of a request inside a call. finalSeen
// or a missing request means a final answer already went.
int Context::buildCallAnswer(int tid, int status, Message& out) {
    std::lock_guard<StackLock> guard(stack_->mutex_);
    Transaction* info = stack_->findTx(tid);
    if (info == nullptr) {
        return OSIP_NOTFOUND;
    }
    if (info->finalSeen || info->request == nullptr) {
        return OSIP_WRONG_STATE;  // answered already
    }
    Call* call = stack_->findCall(info->cid);
    if (call == nullptr ||
        (info->kind != Transaction::kInviteIn && info->kind != Transaction::kCallRequestIn)) {
        return OSIP_NOTFOUND;
    }
    bool invite = info->kind == Transaction::kInviteIn;
    const osip_message_t* request = info->request.get();
    out = stack_->buildAnswer(request, status, call->dialog.localTag, invite && status < 300);
    if (out == nullptr) {
        return OSIP_BADPARAMETER;
    }
    // 101 to 299 to an INVITE set up or confirm the dialog, so the peer needs our Contact as its
    // remote target.
    if (invite && status > 100 && status < 300) {  // a dialog-making answer names our Contact
        std::string contact = stack_->contactFor(userOf(call->dialog.localUri),
                                                 hostOfUriText(call->dialog.remoteTarget));
        osip_message_set_contact(out.get(), contact.c_str());
    }
    return OSIP_SUCCESS;
}

int Context::sendCallAnswer(int tid, int status, Message answer) {
    std::lock_guard<StackLock> guard(stack_->mutex_);
    if (answer == nullptr) {
        // With no prepared answer, a default one is built here, and its failure code is returned
        // unchanged.
        int rc = buildCallAnswer(tid, status, answer);
        if (rc != 0) {
            return rc;
        }
    }
    Transaction* info = stack_->findTx(tid);
    Call* call = info != nullptr ? stack_->findCall(info->cid) : nullptr;
    if (call == nullptr) {
        return OSIP_NOTFOUND;
    }
    int code = answer->status_code;
    Message copy = cloneOf(answer.get());
    bool invite = info->kind == Transaction::kInviteIn;
    bool final = invite && code >= 200;
    bool wasFinal = call->finalSent;
    // respond may end the transaction at once. onInviteServerEnded must then see finalSent, or it
    // would release a call we just answered.
    call->finalSent = call->finalSent || final;  // before the transaction may end
    int rc = stack_->respond(tid, std::move(answer));
    if (rc != 0 || !final) {
        // Restored when sending failed or the answer was not final, so the flag tracks only final
        // answers that really went out.
        call->finalSent = wasFinal;
        return rc;
    }
    // A 2xx is resent from the kept copy by callTimer. Intervals start at T1, and a second timer
    // at the ACK deadline ends the dialog if no ACK came.
    if (code < 300) {
        uint64_t now = stack_->now();
        call->confirmed = true;
        call->ok = std::move(copy);
        call->okInterval = kT1Ms;
        call->okNextAt = now + kT1Ms;
        call->ackDeadline = now + kAckTimeoutMs;
        stack_->schedule(call->okNextAt, Stack::kCallTimer, call->cid);
        stack_->schedule(call->ackDeadline, Stack::kCallTimer, call->cid);
    } else if (!call->confirmed) {
        stack_->releaseCall(*call);
    }
    return OSIP_SUCCESS;
}

int Context::buildAck(int did, Message& out) {
    std::lock_guard<StackLock> guard(stack_->mutex_);
    Call* call = stack_->findCallByDid(did);
    if (call == nullptr) {
        return OSIP_NOTFOUND;
    }
    if (!call->outgoing || !call->confirmed) {
        return OSIP_WRONG_STATE;
    }
    out = stack_->ackFor2xx(*call);
    return out != nullptr ? OSIP_SUCCESS : OSIP_SYNTAXERROR;
}

int Context::sendAck(int did, Message ack) {
    std::lock_guard<StackLock> guard(stack_->mutex_);
    Call* call = stack_->findCallByDid(did);
    if (call == nullptr) {
        return OSIP_NOTFOUND;
    }
    if (ack == nullptr || !MSG_IS_ACK(ack.get())) {
        return OSIP_BADPARAMETER;
    }
    // The ACK for a 2xx goes out without a transaction.
    int rc = stack_->sendRaw(ack.get());
    // Kept even if sending failed: a repeated 2xx (onInviteResponse or onUnmatchedResponse)
    // resends this copy.
    call->ack = std::move(ack);
    return rc;
}

int Context::buildCallRequest(int did, const char* method, Message& out) {
    std::lock_guard<StackLock> guard(stack_->mutex_);
    // ACK and CANCEL have operations of their own; a re-INVITE of ours is not offered.
    if (method == nullptr || *method == '\0' || strcmp(method, "ACK") == 0 ||
        strcmp(method, "CANCEL") == 0 || strcmp(method, "INVITE") == 0) {
        return OSIP_BADPARAMETER;
    }
    Call* call = stack_->findCallByDid(did);
    if (call == nullptr) {
        return OSIP_NOTFOUND;
    }
    out = stack_->dialogRequest(call->dialog, method, "");
    return out != nullptr ? OSIP_SUCCESS : OSIP_SYNTAXERROR;
}

int Context::sendCallRequest(int did, Message request) {
    std::lock_guard<StackLock> guard(stack_->mutex_);
    Call* call = stack_->findCallByDid(did);
    if (call == nullptr) {
        return OSIP_NOTFOUND;
    }
    if (request == nullptr) {
        return OSIP_BADPARAMETER;
    }
    bool bye = MSG_IS_BYE(request.get());
    Transaction info;
    info.kind = bye ? Transaction::kByeOut : Transaction::kCallRequestOut;
    info.cid = call->cid;
    info.did = did;
    // The transaction gets the call and dialog ids, so onCallRequestResponse can turn its answers
    // into events.
    int tid = stack_->startClient(std::move(request), info);
    if (tid <= 0) {
        return tid;
    }
    if (bye) {
        // A BYE releases the call once its transaction starts. findCall then hides the call, so no
        // events follow for the BYE's answers.
        stack_->releaseCall(*call);
    }
    return OSIP_SUCCESS;
}

int Context::terminateCall(int cid, int did, const char* reason) {
    std::lock_guard<StackLock> guard(stack_->mutex_);
    // A positive cid selects by call; otherwise the dialog id is used.
    Call* call = cid > 0 ? stack_->findCall(cid) : stack_->findCallByDid(did);
    if (call == nullptr || call->terminated) {
        return OSIP_NOTFOUND;
    }
    std::string why = reason != nullptr ? reason : "";
    // A call with a stored challenge already has its final 401/407, so it skips this branch and is
    // released below without a CANCEL.
    if (call->outgoing && !call->finalReceived && call->challenge == nullptr) {
        // CANCEL only after a provisional answer (RFC 3261 9.1); the call is released
        // when its INVITE ends, a 2xx crossing the CANCEL being acknowledged and ended.
        call->terminated = true;
        if (call->provisional) {
            stack_->sendCancel(*call);
        } else {
            // No provisional answer yet: the CANCEL is sent by onTerminatedInviteResponse when the
            // first one arrives.
            call->cancelPending = true;
        }
        return OSIP_SUCCESS;
    }
    if (!call->outgoing && !call->finalSent) {
        Message decline;
        // An unanswered incoming INVITE is declined with 603 before the call goes.
        if (buildCallAnswer(call->inviteTid, 603, decline) == 0) {
            stack_->respond(call->inviteTid, std::move(decline));
        }
    } else if (!call->outgoing && call->ok != nullptr) {
        // Our 2xx is not acknowledged yet: the BYE waits for the ACK or for the end
        // of the 2xx retransmissions (RFC 3261 15).
        call->terminated = true;
        call->byePending = true;
        call->byeReason = why;
        return OSIP_SUCCESS;
    } else if (call->confirmed) {
        // Sent only for a confirmed dialog; an early or failed one just ends.
        stack_->sendBye(*call, why);
    }
    stack_->releaseCall(*call);
    return OSIP_SUCCESS;
}

void Stack::sendCancel(Call& call) {
    // The CANCEL copies the stored INVITE's identifiers, so it matches the INVITE transaction at
    // the peer.
    Message cancel = companionRequest(call.invite.get(), "CANCEL");
    if (cancel != nullptr) {
        Transaction info;
        info.kind = Transaction::kCancelOut;
        info.cid = call.cid;
        info.did = call.dialog.did;
        startClient(std::move(cancel), info);
    }
    // Without a final answer within 64*T1 of the CANCEL the INVITE is given up (9.1).
    Transaction* invite = findTx(call.inviteTid);
    // A completed INVITE already has its final answer, so its own timers end it.
    if (invite != nullptr && invite->state != Transaction::kCompleted) {
        invite->endAt = now() + 64 * kT1Ms;
        schedule(invite->endAt, kTxEnd, invite->tid);
    }
}

void Stack::sendBye(Call& call, const std::string& reason) {
    // The Reason header appears only when a reason was given.
    std::string extra = reason.empty() ? "" : "Reason: " + reason + "\r\n";
    Message bye = dialogRequest(call.dialog, "BYE", extra);
    if (bye != nullptr) {
        Transaction info;
        info.kind = Transaction::kByeOut;
        info.cid = call.cid;
        info.did = call.dialog.did;
        startClient(std::move(bye), info);
    }
}

Message Stack::ackFor2xx(Call& call) {
    int saved = call.dialog.localCseq;
    // The ACK for a 2xx carries the INVITE's CSeq number, not the next one. The dialog counter is
    // swapped in for dialogRequest and put back, so later requests keep counting.
    call.dialog.localCseq = cseqNumber(call.invite.get());
    Message ack = dialogRequest(call.dialog, "ACK", "");
    call.dialog.localCseq = saved;
    // The ACK carries the credentials of the INVITE it acknowledges (RFC 3261 13.2.2.4).
    if (ack != nullptr && copyCredentials(call.invite.get(), ack.get()) != 0) {
        // When the credentials cannot be copied, no ACK is returned at all.
        return nullptr;
    }
    return ack;
}

// ---- records ---------------------------------------------------------------------------

Call* Stack::findCall(int cid) {
    // Calls being released stay in calls_ until releaseFinishedCalls, but every lookup here treats
    // them as gone.
    auto it = calls_.find(cid);
    return it == calls_.end() || it->second.releasing ? nullptr : &it->second;
}

Call* Stack::findCallByDid(int did) {
    auto it = callByDid_.find(did);
    return it == callByDid_.end() ? nullptr : findCall(it->second);
}

Call* Stack::findCallByRequest(const osip_message_t* request) {
    auto it =
        callByDialog_.find(dialogKeyOf(callIdText(request), toTag(request), fromTag(request)));
    return it == callByDialog_.end() ? nullptr : findCall(it->second);
}

void Stack::indexCall(Call& call) {
    const Dialog& dialog = call.dialog;
    // The did index is filled only once the dialog has an id.
    if (dialog.did != 0) {
        callByDid_[dialog.did] = call.cid;
    }
    std::string key = dialogKeyOf(dialog.callId, dialog.localTag, dialog.remoteTag);
    // The dialog key changes when a response sets the remote tag. The old entry is erased only if
    // it still names this call, so it cannot remove an entry another call took over.
    if (dialog.did != 0 && key != call.dialogKey) {
        eraseIfOwned(callByDialog_, call.dialogKey, call.cid);
        call.dialogKey = key;
        callByDialog_[key] = call.cid;
    }
    // Incoming calls only, and once: Call-ID and From tag let a retransmitted INVITE or a CANCEL
    // find the call.
    if (!call.outgoing && call.inviteKey.empty() && call.invite != nullptr) {
        call.inviteKey = callIdText(call.invite.get()) + "\n" + fromTag(call.invite.get());
        callByInvite_[call.inviteKey] = call.cid;
    }
}

void Stack::unindexCall(const Call& call) {
    // Each index entry is erased only while it still points at this call.
    eraseIfOwned(callByDid_, call.dialog.did, call.cid);
    eraseIfOwned(callByDialog_, call.dialogKey, call.cid);
    eraseIfOwned(callByInvite_, call.inviteKey, call.cid);
}

void Stack::releaseCall(Call& call) {
    // The flag keeps a call from being queued twice when several paths release it.
    if (!call.releasing) {
        releasing_.push_back(call.cid);
    }
    call.releasing = true;
    // Dropping the kept 2xx stops its retransmissions: callTimer returns when ok is null.
    call.ok.reset();
}

void Stack::releaseFinishedCalls() {
    std::vector<int> released;
    // Swapped out first, so calls released by code that posting triggers go to the next round, not
    // into this loop.
    released.swap(releasing_);
    for (int cid : released) {
        auto it = calls_.find(cid);
        if (it == calls_.end()) {
            continue;
        }
        // A silent call goes without a kCallReleased event.
        if (!it->second.silent) {
            EventPtr event(new Event);
            event->type = kCallReleased;
            event->cid = cid;
            event->did = it->second.dialog.did;
            post(std::move(event));
        }
        unindexCall(it->second);
        calls_.erase(it);
    }
}

// ---- incoming --------------------------------------------------------------------------

void Stack::onInvite(Message event) {
    osip_message_t* request = event.get();
    // A To tag means a request inside an existing dialog: a re-INVITE.
    if (!toTag(request).empty()) {
        Call* call = findCallByRequest(request);
        // In order only when the CSeq is above the last one accepted from the peer; a repeat or
        // older number fails.
        bool inOrder = call != nullptr && cseqNumber(request) > call->dialog.remoteCseq;
        // While the last INVITE waits for its answer or its ACK, a new one is refused
        // with a Retry-After (RFC 3261 14.2): the ACK must still find its INVITE.
        Transaction* last = call != nullptr ? findTx(call->inviteTid) : nullptr;
        // A 2xx still waiting for its ACK, or an INVITE not yet answered, makes a new INVITE
        // premature.
        if (inOrder && (call->ok != nullptr || (last != nullptr && !last->finalSeen))) {
            int tid = 0;
            Transaction* tx = acceptRequest(std::move(event), Transaction::kPlain, &tid);
            Message busy = buildAnswer(tx->request.get(), 500, "", false);
            if (busy != nullptr) {
                osip_message_set_header(busy.get(), "Retry-After",
                                        std::to_string(retryAfterSeconds()).c_str());
            }
            respond(tid, std::move(busy));
            return;
        }
        int tid = 0;
        Transaction* tr = acceptRequest(
            std::move(event), inOrder ? Transaction::kInviteIn : Transaction::kPlain, &tid);
        if (tr == nullptr) {
            return;
        }
        if (!inOrder) {
            // 481 when no dialog matches, 500 when the dialog exists but the CSeq is stale.
            respond(tid, buildAnswer(tr->request.get(), call == nullptr ? 481 : 500, "", false));
            return;
        }
        tagTx(tid, call->cid, call->dialog.did, 0);
        // Accepted re-INVITE: the CSeq, the peer's target from its Contact, the current INVITE and
        // its transaction now all refer to this request.
        call->dialog.remoteCseq = cseqNumber(tr->request.get());
        std::string target = contactUri(tr->request.get());
        if (!target.empty()) {
            call->dialog.remoteTarget = target;
        }
        call->inviteTid = tid;
        call->invite = cloneOf(tr->request.get());
        respond(tid, buildAnswer(tr->request.get(), 100, "", false));
        EventPtr out = makeEvent(kCallReinvite, tr->request.get(), nullptr);
        out->tid = tid;
        out->cid = call->cid;
        out->did = call->dialog.did;
        post(std::move(out));
        return;
    }
    // Once the 2xx went out the INVITE's transaction is over; a retransmitted INVITE
    // then belongs to its call (it gets the 2xx again), not to a new one.
    auto known = callByInvite_.find(callIdText(request) + "\n" + fromTag(request));
    Call* same = known != callByInvite_.end() ? findCall(known->second) : nullptr;
    // Same Call-ID, From tag and CSeq as the call's INVITE makes it a retransmission. It gets our
    // 2xx again if one was sent, and is otherwise dropped.
    if (same != nullptr && cseqNumber(same->invite.get()) == cseqNumber(request)) {
        if (same->ok != nullptr) {
            sendRaw(same->ok.get());
        }
        return;
    }
    int tid = 0;
    Transaction* tr = acceptRequest(std::move(event), Transaction::kInviteIn, &tid);
    if (tr == nullptr) {
        return;
    }
    Call call;
    call.cid = nextId();
    call.inviteTid = tid;
    call.invite = cloneOf(tr->request.get());
    dialogFromRequest(call.dialog, tr->request.get());
    // The local tag and dialog id exist before any answer, so each answer the application builds
    // carries the same tag.
    call.dialog.localTag = randomToken(5);
    call.dialog.did = nextId();
    tagTx(tid, call.cid, call.dialog.did, 0);
    EventPtr out = makeEvent(kCallInvite, tr->request.get(), nullptr);
    out->tid = tid;
    out->cid = call.cid;
    out->did = call.dialog.did;
    // In the map before the 100 goes out: when it cannot be sent, the transaction
    // ends at once and takes the call with it (kCallReleased follows the event).
    Call& added = calls_[call.cid] = std::move(call);
    indexCall(added);
    post(std::move(out));
    respond(tid, buildAnswer(tr->request.get(), 100, "", false));
}

void Stack::onCancel(Message event) {
    const osip_message_t* cancel = event.get();
    // The CANCEL names its INVITE by Call-ID, From tag and the branch of the Via.
    Call* call = nullptr;
    auto known = callByInvite_.find(callIdText(cancel) + "\n" + fromTag(cancel));
    if (known != callByInvite_.end()) {
        call = findCall(known->second);
        // A CANCEL must also share the INVITE's Via branch; otherwise it matches nothing and gets
        // a 481.
        if (call != nullptr && viaBranch(call->invite.get()) != viaBranch(cancel)) {
            call = nullptr;
        }
    }
    int tid = 0;
    Transaction* tr = acceptRequest(std::move(event), Transaction::kPlain, &tid);
    if (tr == nullptr) {
        return;
    }
    respond(tid, buildAnswer(tr->request.get(), call != nullptr ? 200 : 481,
                             call != nullptr ? call->dialog.localTag : randomToken(5), false));
    // Once a final answer went out, the CANCEL is only answered; the INVITE's outcome stands.
    if (call == nullptr || call->finalSent) {
        return;
    }
    Message terminated = buildAnswer(call->invite.get(), 487, call->dialog.localTag, false);
    // Set before respond, for the same reason as in sendCallAnswer: the transaction may end inside
    // respond.
    call->finalSent = true;
    respond(call->inviteTid, std::move(terminated));
    EventPtr out = makeEvent(kCallCancelled, call->invite.get(), nullptr);
    out->tid = call->inviteTid;
    out->cid = call->cid;
    out->did = call->dialog.did;
    post(std::move(out));
    // A cancelled re-INVITE leaves its confirmed dialog running.
    if (!call->confirmed) {
        releaseCall(*call);
    }
}

void Stack::onAck(osip_message_t* ack) {
    Call* call = findCallByRequest(ack);
    // Only our pending 2xx to an incoming INVITE is acknowledged here, and only by an ACK with
    // that INVITE's CSeq number.
    if (call == nullptr || call->outgoing || call->ok == nullptr ||
        cseqNumber(ack) != cseqNumber(call->invite.get())) {
        return;
    }
    // Stops the 2xx retransmissions and the ACK deadline in callTimer.
    call->ok.reset();
    call->ackDeadline = 0;
    // A hang-up deferred by terminateCall goes out now that the dialog is confirmed.
    if (call->byePending) {
        sendBye(*call, call->byeReason);
        releaseCall(*call);
        return;
    }
    EventPtr out = makeEvent(kCallAck, call->invite.get(), nullptr);
    osip_message_t* copy = nullptr;
    if (osip_message_clone(ack, &copy) == 0) {
        out->ack.reset(copy);
    }
    out->tid = call->inviteTid;
    out->cid = call->cid;
    out->did = call->dialog.did;
    post(std::move(out));
}

void Stack::onInDialogRequest(Message event) {
    osip_message_t* request = event.get();
    if (MSG_IS_NOTIFY(request)) {
        onNotify(std::move(event));
        return;
    }
    if (MSG_IS_SUBSCRIBE(request)) {
        InSubscription* sub = findInSubscriptionByRequest(request);
        if (sub != nullptr) {
            onSubscribe(std::move(event), sub);
            return;
        }
    }
    Call* call = findCallByRequest(request);
    // A MESSAGE with no matching call is passed on as out-of-dialog, not answered with 481.
    if (call == nullptr && MSG_IS_MESSAGE(request)) {
        // A MESSAGE needs no dialog: some platforms send their controls outside any,
        // with a To-tag copied from an earlier one (RFC 3261 12.2.2 lets us accept it).
        onRequestOutOfDialog(std::move(event));
        return;
    }
    bool inOrder = call != nullptr && cseqNumber(request) > call->dialog.remoteCseq;
    bool bye = MSG_IS_BYE(request);
    int tid = 0;
    // A BYE is answered here at once, so it becomes a plain transaction. Other in-order requests
    // wait for the application's sendCallAnswer.
    Transaction::Kind kind = inOrder && !bye ? Transaction::kCallRequestIn : Transaction::kPlain;
    Transaction* tr = acceptRequest(std::move(event), kind, &tid);
    if (tr == nullptr) {
        return;
    }
    if (!inOrder) {
        respond(tid, buildAnswer(tr->request.get(), call == nullptr ? 481 : 500, "", false));
        return;
    }
    call->dialog.remoteCseq = cseqNumber(tr->request.get());
    tagTx(tid, call->cid, call->dialog.did, 0);
    EventPtr out = makeEvent(bye ? kCallClosed : kCallMessageNew, tr->request.get(), nullptr);
    out->tid = tid;
    out->cid = call->cid;
    out->did = call->dialog.did;
    if (bye) {
        respond(tid, buildAnswer(tr->request.get(), 200, "", false));
        releaseCall(*call);
    }
    post(std::move(out));
}

// ---- our INVITE's answers --------------------------------------------------------------

void Stack::onInviteResponse(Call& call, Transaction& info, const osip_message_t* response) {
    int status = response->status_code;
    const osip_message_t* request = info.request.get();
    // Remembers any provisional answer, so terminateCall knows a CANCEL may be sent.
    call.provisional = call.provisional || status < 200;
    // A 2xx after the final answer is a retransmission: it is answered with the stored ACK and not
    // reported again.
    if (status >= 200 && status < 300 && call.finalReceived) {
        if (call.ack != nullptr) {
            sendRaw(call.ack.get());  // our ACK was lost: the 2xx came again
        }
        return;
    }
    // A hung-up call's provisional answers only trigger a pending CANCEL.
    if (call.terminated && status < 200) {
        onTerminatedInviteResponse(call, response);
        return;
    }
    if (status == 100) {
        return;
    }
    bool createsDialog = status < 300 && !toTag(response).empty();
    // The first tagged provisional answer makes an early dialog; any 2xx sets it again. The did is
    // kept, so the application sees one id throughout.
    if (createsDialog && (call.dialog.did == 0 || status >= 200)) {
        int did = call.dialog.did != 0 ? call.dialog.did : nextId();
        int localCseq = call.dialog.localCseq;
        dialogFromResponse(call.dialog, request, response);
        // The dialog's CSeq counter is never lowered by the response.
        if (call.dialog.localCseq < localCseq) {
            call.dialog.localCseq = localCseq;
        }
        call.dialog.did = did;
        indexCall(call);
    }
    if (call.terminated) {
        onTerminatedInviteResponse(call, response);
        return;
    }
    EventType type;
    if (status < 200) {
        type = (status == 180 || status == 183) ? kCallRinging : kCallProceeding;
    } else if (status < 300) {
        type = kCallAnswered;
        call.finalReceived = true;
        call.confirmed = true;
        call.authTries = 0;
        // The INVITE that got the 2xx, possibly one with credentials, is kept so the ACK uses its
        // CSeq and credentials.
        call.invite = cloneOf(request);
    } else {
        call.finalReceived = true;
        // Up to kMaxAuthTries challenges are kept, with no event; finalReceived stays false while
        // the retry is pending.
        if ((status == 401 || status == 407) && call.authTries < kMaxAuthTries) {
            call.challenge = cloneOf(response);
            call.finalReceived = false;
            return;  // automaticAction sends the INVITE again with credentials
        }
        type = typeForStatus(kCallRinging, status);
    }
    EventPtr out = makeEvent(type, request, response);
    out->tid = info.tid;
    out->cid = call.cid;
    out->did = call.dialog.did;
    post(std::move(out));
    // Every final failure ends the call after its event.
    if (status >= 300) {
        releaseCall(call);
    }
}

void Stack::onTerminatedInviteResponse(Call& call, const osip_message_t* response) {
    int status = response->status_code;
    if (status < 200) {
        if (call.cancelPending) {
            call.cancelPending = false;
            sendCancel(call);
        }
        return;
    }
    // A final answer to a hung-up call ends it in any case.
    call.finalReceived = true;
    if (status < 300) {
        // The answer crossed our CANCEL: the dialog is up, so acknowledge and end it.
        call.confirmed = true;
        call.ack = ackFor2xx(call);
        if (call.ack != nullptr) {
            sendRaw(call.ack.get());
        }
        // The BYE follows the ACK, so the peer sees the dialog confirmed and then ended.
        sendBye(call, "");
    }
    releaseCall(call);
}

void Stack::onInviteTimeout(Call& call) {
    // A call the application already ended gets no failure event.
    if (call.terminated) {
        releaseCall(call);
        return;
    }
    EventPtr out = makeEvent(kCallRequestFailure, call.invite.get(), nullptr);
    out->cid = call.cid;
    out->did = call.dialog.did;
    out->tid = call.inviteTid;
    post(std::move(out));
    releaseCall(call);
}

void Stack::onInviteServerEnded(const Transaction& info) {
    Call* call = findCall(info.cid);
    // The call goes only when this is its current INVITE and no final answer of ours went out.
    if (call != nullptr && !call->finalSent && call->inviteTid == info.tid) {
        releaseCall(*call);
    }
}

void Stack::onUnmatchedResponse(osip_message_t* response) {
    if (!MSG_IS_STATUS_2XX(response) || response->cseq == nullptr ||
        response->cseq->method == nullptr || strcmp(response->cseq->method, "INVITE") != 0) {
        return;
    }
    // A 2xx whose transaction ended: our ACK was lost. The answer's From tag is ours.
    auto it =
        callByDialog_.find(dialogKeyOf(callIdText(response), fromTag(response), toTag(response)));
    Call* call = it != callByDialog_.end() ? findCall(it->second) : nullptr;
    if (call != nullptr && call->outgoing && call->ack != nullptr) {
        sendRaw(call->ack.get());
    }
}

void Stack::onCallRequestResponse(Transaction& info, const osip_message_t* response) {
    // 100 Trying is not reported. A released call's answers are dropped, which covers the answers
    // to a BYE.
    if (response->status_code == 100 || findCall(info.cid) == nullptr) {
        return;
    }
    EventPtr out = makeEvent(typeForStatus(kCallMessageProceeding, response->status_code),
                             info.request.get(), response);
    out->tid = info.tid;
    out->cid = info.cid;
    out->did = info.did;
    post(std::move(out));
}

// ---- timed work ------------------------------------------------------------------------

void Stack::callTimer(int cid, uint64_t now) {
    // The retransmit timer and the ACK deadline both fire here for the same cid. A call whose ACK
    // arrived has no ok, so both return.
    Call* found = findCall(cid);
    if (found == nullptr || found->ok == nullptr) {
        return;
    }
    Call& call = *found;
    if (now >= call.ackDeadline) {
        // No ACK: the dialog is confirmed for us but dead; end it with a BYE.
        call.ok.reset();
        sendBye(call, call.byeReason);
        if (!call.terminated) {
            EventPtr out = makeEvent(kCallClosed, call.invite.get(), nullptr);
            out->cid = call.cid;
            out->did = call.dialog.did;
            post(std::move(out));
        }
        releaseCall(call);
    } else if (now >= call.okNextAt) {
        sendRaw(call.ok.get());
        // Intervals double from T1 (T1, 2·T1, 4·T1) until T2 caps them.
        call.okInterval = call.okInterval * 2 < kT2Ms ? call.okInterval * 2 : kT2Ms;
        call.okNextAt = now + static_cast<uint64_t>(call.okInterval);
        schedule(call.okNextAt, kCallTimer, call.cid);
    }
}

void Stack::callsAutomatic() {
    for (auto& entry : calls_) {
        Call& call = entry.second;
        // Only calls holding a stored 401/407 challenge are retried; released ones are skipped.
        if (call.challenge == nullptr || call.releasing) {
            continue;
        }
        ++call.authTries;
        Message next = nextAttempt(call.invite.get(), call.challenge.get());
        // Moved out, so each challenge gives one retry, and a new 401/407 must store a new one.
        Message challenge = std::move(call.challenge);
        if (next == nullptr) {
            // When no retry can be built, the challenge itself is reported as the call's failure.
            EventPtr out = makeEvent(typeForStatus(kCallRinging, challenge->status_code),
                                     call.invite.get(), challenge.get());
            out->cid = call.cid;
            post(std::move(out));
            releaseCall(call);
            continue;
        }
        call.invite = cloneOf(next.get());
        Transaction info;
        info.kind = Transaction::kInvite;
        info.cid = call.cid;
        int tid = startClient(std::move(next), info);
        if (tid > 0) {
            call.inviteTid = tid;
        } else {
            // A retry that cannot start ends the call; its event comes from releaseFinishedCalls.
            releaseCall(call);
        }
    }
}

}  // namespace sipua
