// SUBSCRIBE/NOTIFY: incoming subscriptions with our NOTIFYs, and our own
// subscriptions with the peer's NOTIFYs.

#include <cstring>

#include "SipUa.h"
#include "Stack.h"

namespace sipua {

namespace {

// Bounds automatic retries after 401/407: authTries counts them and the challenge after the third
// retry is reported instead.
constexpr int kMaxAuthTries = 3;
// Used when a SUBSCRIBE, or our answer to one, carries no Expires.
constexpr int kDefaultExpires = 3600;
/// How long an ended subscription keeps its dialog for the final NOTIFY.
constexpr uint64_t kEndingGraceMs = 64 * kT1Ms;

// Values above kMaxSeconds are clamped, and a missing or non-numeric Expires gives the fallback.
int expiresOf(const osip_message_t* message, int fallback) {
    std::string value = headerValue(message, "expires");
    return readNumber(value.c_str(), fallback, kMaxSeconds, true);
}

/// Seconds before a granted subscription is refreshed.
int refreshDelay(int period) {
    // The lesser of 90% of the period and the period minus 6 s, but at least 1. For example 3600
    // gives 3240, 30 gives 24, and 5 gives -1, which is raised to 1.
    int delay = period * 9 / 10 < period - 6 ? period * 9 / 10 : period - 6;
    return delay < 1 ? 1 : delay;
}

/// Drops every header named name but the last one.
void keepLastHeader(osip_message_t* message, const char* name) {
    // While a later header of the same name exists, the first one is removed and the search starts
    // again from index 0. Three Expires headers therefore take two removals.
    osip_header_t* header = nullptr;
    int first = osip_message_header_get_byname(message, name, 0, &header);
    while (first >= 0 && osip_message_header_get_byname(message, name, first + 1, &header) >= 0) {
        osip_header_t* dropped =
            static_cast<osip_header_t*>(osip_list_get(&message->headers, first));
        osip_list_remove(&message->headers, first);
        osip_header_free(dropped);
        first = osip_message_header_get_byname(message, name, 0, &header);
    }
    // Forces reserialization after the header list changed.
    osip_message_force_update(message);
}

/// The record that index leads to from key; null when there is none.
template <typename Index, typename Records>
typename Records::mapped_type* recordOf(const Index& index, const typename Index::key_type& key,
                                        Records& records) {
    // Two lookups: key to id in the index, then id to record. An index entry whose record is gone
    // also gives null.
    auto id = index.find(key);
    auto it = id != index.end() ? records.find(id->second) : records.end();
    return it != records.end() ? &it->second : nullptr;
}

// Maps reason indexes 0 to 5 to their names. Any other value gives "noresource".
const char* reasonName(int reason) {
    static const char* const kNames[] = {"deactivated", "probation", "rejected",
                                         "timeout",     "giveup",    "noresource"};
    return reason >= 0 && reason < 6 ? kNames[reason] : "noresource";
}

}  // namespace

// ---- incoming subscriptions: operations --------------------------------------------------

int Context::buildInSubscriptionAnswer(int tid, int status, Message& out) {
    std::lock_guard<StackLock> guard(stack_->mutex_);
    Transaction* info = stack_->findTx(tid);
    if (info == nullptr || info->kind != Transaction::kSubscribeIn) {
        return OSIP_NOTFOUND;
    }
    // A seen final answer or a dropped request means the transaction can take no more answers.
    if (info->finalSeen || info->request == nullptr) {
        return OSIP_WRONG_STATE;  // answered already
    }
    auto it = stack_->inSubscriptions_.find(info->nid);
    if (it == stack_->inSubscriptions_.end()) {
        return OSIP_NOTFOUND;
    }
    InSubscription& sub = it->second;
    const osip_message_t* request = info->request.get();
    // The answer carries the subscription's local tag, so every answer and NOTIFY in this dialog
    // shares one To tag. Record-Route is echoed only for answers below 300.
    out = stack_->buildAnswer(request, status, sub.dialog.localTag, status < 300);
    if (out == nullptr) {
        return OSIP_BADPARAMETER;
    }
    // A 2xx gets our Contact and echoes the requested Expires, or 3600 when the request had none.
    if (status >= 200 && status < 300) {
        std::string contact =
            stack_->contactFor(userOf(sub.dialog.localUri), hostOfUriText(sub.dialog.remoteTarget));
        osip_message_set_contact(out.get(), contact.c_str());
        int expires = expiresOf(request, kDefaultExpires);
        osip_message_set_expires(out.get(), std::to_string(expires < 0 ? 0 : expires).c_str());
    }
    return OSIP_SUCCESS;
}

int Context::sendInSubscriptionAnswer(int tid, int status, Message answer) {
    std::lock_guard<StackLock> guard(stack_->mutex_);
    // With no answer supplied, the default one for this status is built while the same lock is
    // held.
    if (answer == nullptr) {
        int rc = buildInSubscriptionAnswer(tid, status, answer);
        if (rc != 0) {
            return rc;
        }
    }
    Transaction* info = stack_->findTx(tid);
    if (info == nullptr || info->kind != Transaction::kSubscribeIn) {
        return OSIP_NOTFOUND;
    }
    // nid, status and Expires are read before the answer is moved into respond.
    int nid = info->nid;
    int code = answer->status_code;
    int expires = expiresOf(answer.get(), kDefaultExpires);
    int rc = stack_->respond(tid, std::move(answer));
    auto it = stack_->inSubscriptions_.find(nid);
    // Provisional answers, failed sends and vanished subscriptions need no further bookkeeping.
    if (rc != 0 || code < 200 || it == stack_->inSubscriptions_.end()) {
        return rc;
    }
    InSubscription& sub = it->second;
    if (code >= 300) {
        // A refused refresh of an accepted subscription leaves it in place; only a refused first
        // SUBSCRIBE is erased.
        if (!sub.accepted) {
            stack_->eraseInSubscription(nid);  // refused: there never was a subscription
        }
        return rc;
    }
    sub.accepted = true;
    // Expires 0 in our 2xx is an unsubscribe: the subscription starts ending with reason "timeout"
    // and no closed event is posted.
    if (expires <= 0) {
        stack_->endInSubscription(sub, "timeout", false);  // unsubscribed
    } else if (!sub.ending) {
        // The expiry timer is set from the granted seconds, for example 600 gives now plus 600000
        // ms.
        sub.expiresAt = stack_->now() + static_cast<uint64_t>(expires) * 1000;
        stack_->schedule(sub.expiresAt, Stack::kInSubscriptionTimer, nid);
    }
    return rc;
}

int Context::buildNotify(int did, int state, int reason, Message& out) {
    std::lock_guard<StackLock> guard(stack_->mutex_);
    InSubscription* sub = stack_->findInSubscription(did);
    if (sub == nullptr) {
        return OSIP_NOTFOUND;
    }
    // Only one NOTIFY may be in flight, and none while a challenged one waits for its retry.
    if (sub->notifyTid != 0 || sub->challenge != nullptr) {
        return OSIP_WRONG_STATE;
    }
    std::string value;
    // Once the subscription is ending, any state other than terminated is turned into terminated
    // with the stored reason.
    if (sub->ending && state != kStateTerminated) {
        value = "terminated;reason=" + sub->endReason;  // nothing else may follow its end
    } else if (state == kStateActive || state == kStatePending) {
        uint64_t now = stack_->now();
        // Remaining time is rounded up to whole seconds: 1500 ms left gives 2, and a passed expiry
        // gives 0.
        uint64_t remaining = sub->expiresAt > now ? (sub->expiresAt - now + 999) / 1000 : 0;
        value = std::string(state == kStateActive ? "active" : "pending") +
                ";expires=" + std::to_string(remaining);
    } else if (state == kStateTerminated) {
        value = std::string("terminated;reason=") + reasonName(reason);
    } else {
        // Any state value other than active, pending or terminated is refused.
        return OSIP_BADPARAMETER;
    }
    std::string extra = "Event: " + sub->event + "\r\nSubscription-State: " + value + "\r\n";
    out = stack_->dialogRequest(sub->dialog, "NOTIFY", extra);
    return out != nullptr ? OSIP_SUCCESS : OSIP_SYNTAXERROR;
}

int Context::sendInSubscriptionRequest(int did, Message request) {
    std::lock_guard<StackLock> guard(stack_->mutex_);
    InSubscription* sub = stack_->findInSubscription(did);
    if (sub == nullptr) {
        return OSIP_NOTFOUND;
    }
    if (request == nullptr) {
        return OSIP_BADPARAMETER;
    }
    if (sub->notifyTid != 0 || sub->challenge != nullptr) {
        return OSIP_WRONG_STATE;
    }
    // The copy is kept for an automatic retry with credentials, and authTries starts again for
    // this NOTIFY.
    sub->lastNotify = cloneOf(request.get());
    sub->authTries = 0;
    // A Subscription-State starting with "terminated", in any case, marks this NOTIFY as the last.
    // Its final response then forgets the subscription.
    sub->finalNotify = strncasecmp(headerValue(request.get(), "subscription-state").c_str(),
                                   "terminated", 10) == 0;
    Transaction info;
    info.kind = Transaction::kNotifyOut;
    info.nid = sub->nid;
    info.did = did;
    // On a failed start the error is returned and notifyTid stays 0, so another NOTIFY may be
    // tried.
    int tid = stack_->startClient(std::move(request), info);
    if (tid <= 0) {
        return tid;
    }
    sub->notifyTid = tid;
    return OSIP_SUCCESS;
}

int Context::removeInSubscription(int did) {
    std::lock_guard<StackLock> guard(stack_->mutex_);
    // Subscriptions marked gone are not found here and give OSIP_NOTFOUND.
    InSubscription* sub = stack_->findInSubscription(did);
    if (sub == nullptr) {
        return OSIP_NOTFOUND;
    }
    stack_->eraseInSubscription(sub->nid);
    return OSIP_SUCCESS;
}

// ---- outgoing subscriptions: operations --------------------------------------------------

int Context::buildInitialSubscribe(Message& out, const char* to, const char* from,
                                   const char* route, const char* event, int expires) {
    std::lock_guard<StackLock> guard(stack_->mutex_);
    std::string uri, host;
    int rc = requestTarget(to, route, uri, host);
    // Negative Expires, a missing From or an empty Event are refused. Expires 0 passes.
    if (rc != 0 || from == nullptr || event == nullptr || *event == '\0' || expires < 0) {
        return rc != 0 ? rc : OSIP_BADPARAMETER;
    }
    std::string extra = "Contact: " + stack_->contactFor(userOf(from), host) + "\r\n";
    extra += std::string("Event: ") + event + "\r\n";
    extra += "Expires: " + std::to_string(expires) + "\r\n";
    out = buildOutOfDialogRequest(*stack_, "SUBSCRIBE", to, from, route, extra, &rc);
    return rc;
}

int Context::sendInitialSubscribe(Message subscribe) {
    std::lock_guard<StackLock> guard(stack_->mutex_);
    if (subscribe == nullptr || !MSG_IS_SUBSCRIBE(subscribe.get())) {
        return OSIP_BADPARAMETER;
    }
    OutSubscription sub;
    sub.sid = stack_->nextId();
    // The peer's tag is unknown before its first answer or NOTIFY, so the key holds only the
    // Call-ID and our From tag. findOutSubscriptionByNotify looks NOTIFYs up with the same shape
    // of key.
    sub.callKey = dialogKeyOf(callIdText(subscribe.get()), fromTag(subscribe.get()), "");
    sub.event = headerValue(subscribe.get(), "event");
    sub.expires = expiresOf(subscribe.get(), kDefaultExpires);
    // The sent SUBSCRIBE is kept for challenge retries, and for building the dialog when a NOTIFY
    // arrives before any 2xx.
    sub.last = cloneOf(subscribe.get());
    Transaction info;
    info.kind = Transaction::kSubscribeOut;
    info.sid = sub.sid;
    // When the transaction cannot start, the record is dropped and the error returned. On success
    // the caller receives the subscription id.
    int tid = stack_->startClient(std::move(subscribe), info);
    if (tid <= 0) {
        return tid;
    }
    sub.tid = tid;
    return stack_->addOutSubscription(std::move(sub)).sid;
}

int Context::buildSubscriptionRefresh(int did, Message& out, int expires) {
    std::lock_guard<StackLock> guard(stack_->mutex_);
    OutSubscription* sub = stack_->findOutSubscription(did);
    if (sub == nullptr) {
        return OSIP_NOTFOUND;
    }
    // -1 reuses the stored Expires. Anything below -1 is refused.
    if (expires < -1) {
        return OSIP_BADPARAMETER;
    }
    std::string extra = "Event: " + sub->event +
                        "\r\nExpires: " + std::to_string(expires >= 0 ? expires : sub->expires) +
                        "\r\n";
    out = stack_->dialogRequest(sub->dialog, "SUBSCRIBE", extra);
    return out != nullptr ? OSIP_SUCCESS : OSIP_SYNTAXERROR;
}

int Context::sendSubscriptionRefresh(int did, Message subscribe) {
    std::lock_guard<StackLock> guard(stack_->mutex_);
    OutSubscription* sub = stack_->findOutSubscription(did);
    if (sub == nullptr) {
        return OSIP_NOTFOUND;
    }
    if (subscribe == nullptr || !MSG_IS_SUBSCRIBE(subscribe.get())) {
        return OSIP_BADPARAMETER;
    }
    // Only one SUBSCRIBE transaction may run per subscription.
    if (sub->tid != 0) {
        return OSIP_WRONG_STATE;
    }
    // Duplicates added through extra are reduced to the last one. sendSubscribe reads the first
    // Expires, so it then sees the intended value.
    keepLastHeader(subscribe.get(), "expires");
    keepLastHeader(subscribe.get(), "event");
    int tid = stack_->sendSubscribe(*sub, std::move(subscribe));
    return tid > 0 ? OSIP_SUCCESS : tid;
}

int Context::removeSubscription(int did) {
    std::lock_guard<StackLock> guard(stack_->mutex_);
    OutSubscription* sub = stack_->findOutSubscription(did);
    if (sub == nullptr) {
        return OSIP_NOTFOUND;
    }
    stack_->eraseOutSubscription(sub->sid);
    return OSIP_SUCCESS;
}

// ---- records ---------------------------------------------------------------------------

InSubscription* Stack::findInSubscription(int did) {
    // Subscriptions marked gone are hidden from lookups by did until their timer removes them.
    InSubscription* sub = recordOf(inSubscriptionByDid_, did, inSubscriptions_);
    return sub != nullptr && !sub->gone ? sub : nullptr;
}

// Only outgoing subscriptions whose dialog has been numbered are in this index.
OutSubscription* Stack::findOutSubscription(int did) {
    return recordOf(outSubscriptionByDid_, did, outSubscriptions_);
}

// The incoming request's To tag is our local tag, matching the key order used by
// addInSubscription. Records marked gone are returned too.
InSubscription* Stack::findInSubscriptionByRequest(const osip_message_t* request) {
    return recordOf(inSubscriptionByDialog_,
                    dialogKeyOf(callIdText(request), toTag(request), fromTag(request)),
                    inSubscriptions_);
}

OutSubscription* Stack::findOutSubscriptionByNotify(const osip_message_t* notify) {
    // Our subscription is known by its Call-ID and our tag from the start; once its
    // dialog exists, the peer's tag must match too.
    OutSubscription* sub =
        recordOf(outSubscriptionByCall_, dialogKeyOf(callIdText(notify), toTag(notify), ""),
                 outSubscriptions_);
    if (sub == nullptr) {
        return nullptr;
    }
    // Before a dialog exists, any From tag on the NOTIFY is taken, and that first NOTIFY then
    // fixes the peer's tag.
    bool early = sub->dialog.did == 0 && sub->last != nullptr;
    return early || requestMatchesDialog(sub->dialog, notify) ? sub : nullptr;
}

InSubscription& Stack::addInSubscription(InSubscription sub) {
    const Dialog& dialog = sub.dialog;
    // The did entry is overwritten, while emplace keeps an existing dialog-key entry. The returned
    // reference points into the map.
    inSubscriptionByDid_[dialog.did] = sub.nid;
    inSubscriptionByDialog_.emplace(dialogKeyOf(dialog.callId, dialog.localTag, dialog.remoteTag),
                                    sub.nid);
    int nid = sub.nid;
    return inSubscriptions_[nid] = std::move(sub);
}

void Stack::eraseInSubscription(int nid) {
    auto it = inSubscriptions_.find(nid);
    if (it == inSubscriptions_.end()) {
        return;
    }
    const Dialog& dialog = it->second.dialog;
    eraseIfOwned(inSubscriptionByDid_, dialog.did, nid);
    eraseIfOwned(inSubscriptionByDialog_,
                 dialogKeyOf(dialog.callId, dialog.localTag, dialog.remoteTag), nid);
    inSubscriptions_.erase(it);
}

OutSubscription& Stack::addOutSubscription(OutSubscription sub) {
    // Only the call key is indexed at first; numberOutSubscriptionDialog adds the did entry once a
    // dialog forms.
    outSubscriptionByCall_[sub.callKey] = sub.sid;
    int sid = sub.sid;
    return outSubscriptions_[sid] = std::move(sub);
}

void Stack::numberOutSubscriptionDialog(OutSubscription& sub) {
    // Gives the new dialog an id from the shared counter and indexes it so operations by did can
    // find the subscription.
    sub.dialog.did = nextId();
    outSubscriptionByDid_[sub.dialog.did] = sub.sid;
}

void Stack::eraseOutSubscription(int sid) {
    auto it = outSubscriptions_.find(sid);
    if (it == outSubscriptions_.end()) {
        return;
    }
    eraseIfOwned(outSubscriptionByDid_, it->second.dialog.did, sid);
    eraseIfOwned(outSubscriptionByCall_, it->second.callKey, sid);
    outSubscriptions_.erase(it);
}

int Stack::sendSubscribe(OutSubscription& sub, Message subscribe) {
    // The copy is what a later challenge is answered from.
    sub.last = cloneOf(subscribe.get());
    // A new Expires replaces the stored one; without one the previous value stays.
    sub.expires = expiresOf(subscribe.get(), sub.expires);
    // Refresh is disabled until a 2xx sets a new time, so the refresh pass cannot send again while
    // this one is pending.
    sub.refreshAt = 0;
    if (sub.dialog.did != 0) {
        // In a dialog, localCseq follows what was actually sent, so the next dialogRequest
        // continues from this number.
        sub.dialog.localCseq = cseqNumber(subscribe.get());
    }
    Transaction info;
    info.kind = Transaction::kSubscribeOut;
    info.sid = sub.sid;
    info.did = sub.dialog.did;
    int tid = startClient(std::move(subscribe), info);
    // A failed start leaves tid 0, so the subscription is not blocked as busy.
    sub.tid = tid > 0 ? tid : 0;
    return tid;
}

// ---- incoming requests -----------------------------------------------------------------

void Stack::onSubscribe(Message event, InSubscription* existing) {
    const osip_message_t* request = event.get();
    std::string eventName = headerValue(request, "event");
    int refusal = 0;
    // A new subscription needs a Contact (400 otherwise) and an Event (489 otherwise). Refreshes
    // of an existing one skip these checks.
    if (existing == nullptr && osip_list_size(&request->contacts) == 0) {
        refusal = 400;
    } else if (existing == nullptr && eventName.empty()) {
        refusal = 489;
    }
    // A refresh whose CSeq went back is taken: platforms restart their CSeq count after
    // their own restart, and refusing it would break their subscription for nothing.
    int tid = 0;
    // Refused requests are taken as plain transactions, so no subscription record is linked to
    // them.
    Transaction* tr = acceptRequest(
        std::move(event), refusal != 0 ? Transaction::kPlain : Transaction::kSubscribeIn, &tid);
    if (tr == nullptr) {
        return;
    }
    if (refusal != 0) {
        // The refusal carries a throwaway random tag, as no dialog is created.
        respond(tid, buildAnswer(tr->request.get(), refusal, randomToken(5), false));
        return;
    }
    InSubscription* sub = existing;
    // A new subscription gets ids from nextId and a random 10-hex-digit local tag, then is indexed
    // by did and dialog key.
    if (sub == nullptr) {
        InSubscription created;
        created.nid = nextId();
        dialogFromRequest(created.dialog, tr->request.get());
        created.dialog.localTag = randomToken(5);
        created.dialog.did = nextId();
        created.event = eventName;
        sub = &addInSubscription(std::move(created));
    } else {
        // A refresh updates the remote CSeq, and the remote target when a Contact is present.
        sub->dialog.remoteCseq = cseqNumber(tr->request.get());
        std::string target = contactUri(tr->request.get());
        if (!target.empty()) {
            sub->dialog.remoteTarget = target;
        }
    }
    // Tying the transaction to the subscription lets the answer functions find it through nid.
    tagTx(tid, 0, sub->dialog.did, sub->nid);
    // New subscriptions and refreshes both post kInSubscriptionNew. The application then answers
    // through the transaction id.
    EventPtr out = makeEvent(kInSubscriptionNew, tr->request.get(), nullptr);
    out->tid = tid;
    out->nid = sub->nid;
    out->did = sub->dialog.did;
    post(std::move(out));
}

void Stack::onNotify(Message event) {
    const osip_message_t* request = event.get();
    OutSubscription* sub = findOutSubscriptionByNotify(request);
    int refusal = 0;
    // Refusals: unknown subscription 481, no Subscription-State 400, and in a dialog a CSeq not
    // above the last one 500. For example after remote CSeq 7, a NOTIFY with 7 gets 500.
    if (sub == nullptr) {
        refusal = 481;
    } else if (headerValue(request, "subscription-state").empty()) {
        refusal = 400;
    } else if (sub->dialog.did != 0 && cseqNumber(request) <= sub->dialog.remoteCseq) {
        refusal = 500;
    }
    int tid = 0;
    Transaction* tr = acceptRequest(std::move(event), Transaction::kPlain, &tid);
    if (tr == nullptr) {
        return;
    }
    request = tr->request.get();
    // Every NOTIFY is answered at once, without a To tag.
    respond(tid, buildAnswer(request, refusal != 0 ? refusal : 200, "", false));
    if (refusal != 0) {
        return;
    }
    // The first NOTIFY before any 2xx forms the dialog from our stored SUBSCRIBE and the NOTIFY:
    // its To tag is ours, its From tag the peer's. Record-Route is kept in received order.
    if (sub->dialog.did == 0) {
        const osip_message_t* mine = sub->last.get();
        sub->dialog.callId = callIdText(request);
        sub->dialog.localTag = toTag(request);
        sub->dialog.remoteTag = fromTag(request);
        sub->dialog.localUri = uriText(mine->from->url);
        sub->dialog.remoteUri = uriText(mine->to->url);
        sub->dialog.localCseq = cseqNumber(mine);
        for (int i = 0; i < osip_list_size(&request->record_routes); ++i) {
            char* text = nullptr;
            auto* route = static_cast<osip_from_t*>(osip_list_get(&request->record_routes, i));
            if (osip_from_to_str(route, &text) == 0 && text != nullptr) {
                sub->dialog.routes.push_back(text);
                osip_free(text);
            }
        }
        numberOutSubscriptionDialog(*sub);
    }
    // The remote CSeq is recorded for both new and existing dialogs, so the next NOTIFY must
    // exceed it.
    sub->dialog.remoteCseq = cseqNumber(request);
    std::string target = contactUri(request);
    if (!target.empty()) {
        sub->dialog.remoteTarget = target;
    }
    EventPtr out = makeEvent(kSubscriptionNotify, request, nullptr);
    out->tid = tid;
    out->sid = sub->sid;
    out->did = sub->dialog.did;
    post(std::move(out));
    // A terminated state ends the subscription after the event is posted. sub is not used after
    // the erase.
    if (strncasecmp(headerValue(request, "subscription-state").c_str(), "terminated", 10) == 0) {
        eraseOutSubscription(sub->sid);
    }
}

// ---- answers to our requests -------------------------------------------------------------

void Stack::onSubscribeResponse(OutSubscription& sub, Transaction& info,
                                const osip_message_t* response) {
    int status = response->status_code;
    // 100 Trying is dropped; other provisional answers are reported.
    if (status == 100) {
        return;
    }
    const osip_message_t* request = info.request.get();
    // Any final answer frees the subscription for a refresh or a retry.
    if (status >= 200) {
        sub.tid = 0;
    }
    if (status >= 200 && status < 300) {
        sub.authTries = 0;
        // The dialog is formed only if no earlier 2xx or NOTIFY formed it.
        if (sub.dialog.did == 0) {
            dialogFromResponse(sub.dialog, request, response);
            numberOutSubscriptionDialog(sub);
        }
        // The granted Expires, or the requested one when the answer has none, sets the refresh
        // time: 3600 gives a refresh after 3240 s. A grant of 0 schedules no refresh.
        int granted = expiresOf(response, sub.expires);
        sub.refreshAt =
            granted > 0 ? now() + static_cast<uint64_t>(refreshDelay(granted)) * 1000 : 0;
    } else if ((status == 401 || status == 407) && sub.authTries < kMaxAuthTries) {
        sub.challenge = cloneOf(response);
        return;  // automaticAction sends it again with credentials
    }
    EventPtr out = makeEvent(typeForStatus(kSubscriptionProceeding, status), request, response);
    out->tid = info.tid;
    out->sid = sub.sid;
    out->did = sub.dialog.did;
    post(std::move(out));
}

void Stack::onNotifyResponse(InSubscription& sub, Transaction& info,
                             const osip_message_t* response) {
    int status = response->status_code;
    // Provisional answers to a NOTIFY are ignored.
    if (status < 200) {
        return;
    }
    // notifyTid is cleared only when this answer belongs to the NOTIFY currently in flight.
    if (sub.notifyTid == info.tid) {
        sub.notifyTid = 0;
    }
    if ((status == 401 || status == 407) && sub.authTries < kMaxAuthTries) {
        sub.challenge = cloneOf(response);
        return;  // automaticAction sends it again with credentials
    }
    EventPtr out =
        makeEvent(typeForStatus(kNotificationProceeding, status), info.request.get(), response);
    out->tid = info.tid;
    out->nid = sub.nid;
    out->did = sub.dialog.did;
    post(std::move(out));
    // After the last NOTIFY is answered, the record is erased without a closed event.
    if (sub.finalNotify) {
        forgetInSubscription(sub, false);  // the subscription ended with that NOTIFY
    } else if (status == 481 || status == 408) {
        sub.gone = true;  // reported and forgotten by its timer
        schedule(now(), kInSubscriptionTimer, sub.nid);
    }
}

// ---- timed work ------------------------------------------------------------------------

void Stack::inSubscriptionTimer(int nid, uint64_t now) {
    // Timers for erased subscriptions do nothing. A timer left from before a refresh moved
    // expiresAt finds now earlier than it and also does nothing.
    auto it = inSubscriptions_.find(nid);
    if (it == inSubscriptions_.end()) {
        return;
    }
    InSubscription& sub = it->second;
    if (sub.gone) {
        forgetInSubscription(sub, true);
    } else if (!sub.ending && sub.expiresAt != 0 && now >= sub.expiresAt) {
        endInSubscription(sub, "timeout", true);
    } else if (sub.ending && now >= sub.forgetAt && sub.notifyTid == 0) {
        forgetInSubscription(sub, false);
    }
}

void Stack::endInSubscription(InSubscription& sub, const char* reason, bool report) {
    // Repeat calls keep the first reason and grace time.
    if (sub.ending) {
        return;
    }
    sub.ending = true;
    sub.endReason = reason;
    // The grace time leaves room for the final NOTIFY, which buildNotify forces to terminated with
    // endReason.
    sub.forgetAt = now() + kEndingGraceMs;
    schedule(sub.forgetAt, kInSubscriptionTimer, sub.nid);
    if (report) {
        EventPtr closed(new Event);
        closed->type = kInSubscriptionClosed;
        closed->nid = sub.nid;
        closed->did = sub.dialog.did;
        post(std::move(closed));
    }
}

void Stack::forgetInSubscription(InSubscription& sub, bool report) {
    // An ending subscription was already dealt with by endInSubscription, so no closed event is
    // posted again here.
    if (report && !sub.ending) {
        EventPtr closed(new Event);
        closed->type = kInSubscriptionClosed;
        closed->nid = sub.nid;
        closed->did = sub.dialog.did;
        post(std::move(closed));
    }
    eraseInSubscription(sub.nid);
}

void Stack::subscriptionsAutomatic(uint64_t now) {
    for (auto& entry : outSubscriptions_) {
        OutSubscription& sub = entry.second;
        // Subscriptions with a transaction in flight are skipped until its final answer clears
        // tid.
        if (sub.tid != 0) {
            continue;
        }
        Message next;
        if (sub.challenge != nullptr) {
            // Counted before the retry, so after three retries the next challenge reaches the
            // limit in onSubscribeResponse.
            ++sub.authTries;
            next = nextAttempt(sub.last.get(), sub.challenge.get());
            // The challenge is cleared whatever happens, so one challenge is never answered twice.
            Message challenge = std::move(sub.challenge);
            // When no retry can be built, the challenge is reported as the outcome.
            if (next == nullptr) {
                EventPtr out =
                    makeEvent(typeForStatus(kSubscriptionProceeding, challenge->status_code),
                              sub.last.get(), challenge.get());
                out->sid = sub.sid;
                out->did = sub.dialog.did;
                post(std::move(out));
                continue;
            }
        } else if (sub.refreshAt != 0 && now >= sub.refreshAt && sub.dialog.did != 0) {
            std::string extra =
                "Event: " + sub.event + "\r\nExpires: " + std::to_string(sub.expires) + "\r\n";
            next = dialogRequest(sub.dialog, "SUBSCRIBE", extra);
        }
        if (next != nullptr) {
            // sendSubscribe clears refreshAt, so the refresh is not sent again on the next pass.
            sendSubscribe(sub, std::move(next));
        }
    }
    for (auto& entry : inSubscriptions_) {
        InSubscription& sub = entry.second;
        // Only challenged NOTIFYs with no NOTIFY in flight are retried.
        if (sub.challenge == nullptr || sub.notifyTid != 0) {
            continue;
        }
        ++sub.authTries;
        Message next = nextAttempt(sub.lastNotify.get(), sub.challenge.get());
        Message challenge = std::move(sub.challenge);
        if (next == nullptr) {
            EventPtr out = makeEvent(typeForStatus(kNotificationProceeding, challenge->status_code),
                                     sub.lastNotify.get(), challenge.get());
            out->nid = sub.nid;
            out->did = sub.dialog.did;
            post(std::move(out));
            continue;
        }
        // localCseq follows the renumbered retry, so later in-dialog requests continue above it.
        sub.dialog.localCseq = cseqNumber(next.get());
        // The retry becomes the copy used if it is challenged in turn.
        sub.lastNotify = cloneOf(next.get());
        Transaction info;
        info.kind = Transaction::kNotifyOut;
        info.nid = sub.nid;
        info.did = sub.dialog.did;
        int tid = startClient(std::move(next), info);
        // A failed start leaves notifyTid 0.
        sub.notifyTid = tid > 0 ? tid : 0;
    }
}

}  // namespace sipua
