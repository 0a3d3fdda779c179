// Subscriptions: the platform's SUBSCRIBEs with their answers and our NOTIFYs (with
// the per-dialog queue for bodies that must wait), and our own SUBSCRIBE.

#include "CLog.h"
#include "ManscdpWireText.h"
#include "OSipUtil.h"
#include "SipAgent.h"
#include "SipMessageReader.h"

namespace gbt {

namespace {

constexpr const char* kManscdpType = "Application/MANSCDP+xml";
constexpr const char* kOwnEvent = "presence";
constexpr int kNotFound = 2;
constexpr int kKept = 5;

/// Sets header name to value, replacing any the message carries already.
void replaceHeader(osip_message_t* message, const char* name, const char* value) {
    osip_header_t* header = nullptr;
    int position = 0;
    while ((position = osip_message_header_get_byname(message, name, 0, &header)) >= 0) {
        osip_list_remove(&message->headers, position);
        osip_header_free(header);
    }
    osip_message_set_header(message, name, value);
    osip_message_force_update(message);
}

}  // namespace

// ---- operations ---------------------------------------------------------------------------

void SipAgent::answerSubscription(int id, int status) {
    SubscriptionSession session;
    if (!m_subscriptionSessions.copy(id, session)) {
        return;
    }
    StackLock stack(m_context);
    sendSubscribeAnswer(session, status);
}

void SipAgent::sendSubscribeAnswer(const SubscriptionSession& session, int status) {
    sipua::Message answer;
    if (m_context.buildInSubscriptionAnswer(session.transactionId, status, answer) == 0 &&
        answer != nullptr && status >= 200 && status < 300 && !session.event.empty()) {
        // Platforms match the answer to their subscription by the Event id.
        replaceHeader(answer.get(), "Event", session.event.c_str());
    }
    m_context.sendInSubscriptionAnswer(session.transactionId, status, std::move(answer));
}

void SipAgent::terminateSubscription(int id, int status) {
    SubscriptionSession session;
    if (!m_subscriptionSessions.copy(id, session)) {
        return;
    }
    endSubscription(session.transactionId, session.dialogId, status);
}

void SipAgent::endSubscription(int transactionId, int dialogId, int status) {
    {
        StackLock stack(m_context);
        sipua::Message answer;
        m_context.buildInSubscriptionAnswer(transactionId, status, answer);
        m_context.sendInSubscriptionAnswer(transactionId, status, std::move(answer));
        m_context.removeInSubscription(dialogId);
    }
    m_notifyCache.drop(dialogId);
}

int SipAgent::notify(int id, const std::string& body) {
    SubscriptionSession session;
    if (!m_subscriptionSessions.copy(id, session)) {
        return kNotFound;
    }
    std::lock_guard<std::mutex> notifying(m_notifyLock);
    // Bodies keep their order: while some wait, a new one waits behind them.
    if (m_notifyCache.hasWaiting(session.dialogId)) {
        m_notifyCache.add(session.dialogId, body);
        return kKept;
    }
    int result = sendNotify(session.dialogId, body);
    if (result == 0) {
        return 0;
    }
    if (result == OSIP_NOTFOUND) {
        return kNotFound;  // the dialog is gone: nothing will ever take a kept body
    }
    m_notifyCache.add(session.dialogId, body);
    return kKept;
}

int SipAgent::sendNotify(int dialogId, const std::string& body) {
    std::string text = toWireText(body.data(), body.size());
    StackLock stack(m_context);
    sipua::Message request;
    int result = m_context.buildNotify(dialogId, sipua::kStateActive, 0, request);
    if (result != 0 || request == nullptr) {
        return result != 0 ? result : OSIP_UNDEFINED_ERROR;
    }
    if (!text.empty()) {
        setBody(request.get(), kManscdpType, text);
    }
    result = m_context.sendInSubscriptionRequest(dialogId, std::move(request));
    if (result == 0) {
        m_notifyCache.sent(dialogId);
    }
    return result;
}

bool SipAgent::waitForNotifications(int timeoutMs) {
    return m_notifyCache.waitUntilIdle(timeoutMs);
}

void SipAgent::removeSubscription(int id) {
    SubscriptionSession session;
    if (!m_subscriptionSessions.copy(id, session)) {
        return;
    }
    {
        StackLock stack(m_context);
        m_context.removeInSubscription(session.dialogId);
    }
    m_notifyCache.drop(session.dialogId);
}

int SipAgent::subscribe(const char* targetId, const std::string& body, int expires) {
    std::string target = targetUri(targetId);
    if (target.empty()) {
        return 0;
    }
    std::string text = toWireText(body.data(), body.size());
    std::string from = getConnectionUrl();
    auto record = std::make_shared<SubscriptionSession>();
    StackLock stack(m_context);
    sipua::Message request;
    if (m_context.buildInitialSubscribe(request, target.c_str(), from.c_str(), nullptr, kOwnEvent,
                                        expires) != 0 ||
        request == nullptr) {
        return 0;
    }
    if (!text.empty()) {
        setBody(request.get(), kManscdpType, text);
    }
    int id = m_context.sendInitialSubscribe(std::move(request));
    if (id <= 0) {
        return 0;
    }
    record->subscriptionId = id;
    m_subscriptionSessions.put(id, record);
    return id;
}

void SipAgent::refreshSubscription(int id) {
    SubscriptionSessionPtr record;
    if (!m_subscriptionSessions.remove(id, record)) {
        return;
    }
    const int dialogId = record->dialogId;
    StackLock stack(m_context);
    sipua::Message request;
    if (m_context.buildSubscriptionRefresh(dialogId, request, 0) == 0 && request != nullptr) {
        m_context.sendSubscriptionRefresh(dialogId, std::move(request));
    }
    m_context.removeSubscription(dialogId);
}

void SipAgent::endAndReport(int id, int dialogId) {
    SubscriptionSessionPtr record;
    bool known = m_subscriptionSessions.remove(id, record);
    m_notifyCache.drop(dialogId);
    SubscriptionSessionHandler* handler = m_subscriptionHandler;
    if (known && handler != nullptr) {
        handler->onSubscriptionEnd(id);
    }
}

void SipAgent::refuseSubscribe(const sipua::Event& event, int status) {
    endSubscription(event.tid, event.did, status);
    // A refused refresh ends a subscription the device agent knows: tell it. A refused
    // first SUBSCRIBE has no record yet.
    int id = 0;
    SubscriptionSessionPtr record;
    if (m_subscriptionSessions.findByIds(event.cid, event.did, id, record)) {
        endAndReport(id, event.did);
    }
}

// ---- events -------------------------------------------------------------------------------

void SipAgent::onInSubscriptionNew(const sipua::Event& event) {
    const osip_message_t* request = event.request.get();
    if (!isFromPlatform(event)) {
        // The answer and nothing more: a refresh from elsewhere leaves the platform's
        // subscription as it was (the stack forgets a refused new one by itself).
        StackLock stack(m_context);
        m_context.sendInSubscriptionAnswer(event.tid, 403, nullptr);
        return;
    }
    int expires = 0;
    if (!sip::OSipUtil::getExpires(request, expires)) {
        refuseSubscribe(event, 400);
        return;
    }
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    GBT_Cmd command{};
    std::string text;
    if (expires > 0 && !parseCommand(request, document, command, text)) {
        CLog::info("reject subscript for bad content.\n");
        refuseSubscribe(event, 400);
        return;
    }
    int id = 0;
    SubscriptionSessionPtr record;
    const std::string eventHeader = SipMessageReader::headerValue(request, "Event");
    if (!m_subscriptionSessions.findByIds(event.cid, event.did, id, record)) {
        record = std::make_shared<SubscriptionSession>();
        record->dialogId = event.did;
        record->callId = event.cid;
        record->transactionId = event.tid;
        record->subscriptionId = event.nid;
        SipMessageReader::readParties(request, record->from, record->to, record->requestUser);
        record->event = eventHeader;
        id = event.nid;
        m_subscriptionSessions.put(id, record);
    } else {
        // A refresh: its answer goes to this SUBSCRIBE.
        m_subscriptionSessions.update(id, [&](SubscriptionSession& s) {
            s.transactionId = event.tid;
            s.event = eventHeader;
        });
    }
    SubscriptionSessionHandler* handler = m_subscriptionHandler;
    if (expires <= 0) {
        // Forgotten, with its timers and waiting bodies, before the answer leaves:
        // once the platform has its 200, no NOTIFY of it follows.
        SubscriptionSession session;
        m_subscriptionSessions.copy(id, session);
        endAndReport(id, event.did);
        {
            StackLock stack(m_context);
            sendSubscribeAnswer(session, 200);
            m_context.removeInSubscription(event.did);
        }
        // A NOTIFY that left meanwhile will never be answered to us.
        m_notifyCache.drop(event.did);
        return;
    }
    if (handler != nullptr) {
        handler->onSubscriptionNew(id, &document, &command);
    } else {
        answerSubscription(id, 200);
    }
}

void SipAgent::onInSubscriptionClosed(const sipua::Event& event) {
    int id = 0;
    SubscriptionSessionPtr record;
    if (m_subscriptionSessions.findByIds(0, event.did, id, record)) {
        endAndReport(id, event.did);
    }
}

void SipAgent::onNotificationAnswered(const sipua::Event& event) {
    std::lock_guard<std::mutex> notifying(m_notifyLock);
    std::string body;
    if (m_notifyCache.take(event.did, body) && sendNotify(event.did, body) == OSIP_WRONG_STATE) {
        // A NOTIFY sent after this answer came in, before we got to it, is still under
        // way: the body leaves when that one is answered.
        m_notifyCache.putBack(event.did, std::move(body));
    }
    // Only now, after the next one left: the dialog never looks idle between the two.
    m_notifyCache.answered(event.did);
}

void SipAgent::onNotificationFailure(const sipua::Event& event) {
    // A NOTIFY that failed for good means the subscriber is gone or refuses us: the
    // subscription ends here, with the bodies that waited for it.
    {
        StackLock stack(m_context);
        m_context.removeInSubscription(event.did);
    }
    int id = 0;
    SubscriptionSessionPtr record;
    if (m_subscriptionSessions.findByIds(0, event.did, id, record)) {
        endAndReport(id, event.did);
    } else {
        m_notifyCache.drop(event.did);
    }
}

void SipAgent::onSubscriptionAnswered(const sipua::Event& event) {
    bool known = m_subscriptionSessions.update(event.sid, [&event](SubscriptionSession& s) {
        s.dialogId = event.did;
        s.transactionId = event.tid;
    });
    SubscriptionSessionHandler* handler = m_subscriptionHandler;
    if (known && handler != nullptr) {
        handler->onSubscriptionAnswered(event.sid);
    }
}

void SipAgent::onSubscriptionNotify(const sipua::Event& event) {
    int id = 0;
    SubscriptionSessionPtr record;
    // A NOTIFY may come before the 2xx that tells us the dialog: then by our own id.
    bool known = m_subscriptionSessions.findByIds(event.cid, event.did, id, record) ||
                 m_subscriptionSessions.update(
                     event.sid, [&event](SubscriptionSession& s) { s.dialogId = event.did; });
    if (!known) {
        return;
    }
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    GBT_Cmd command{};
    std::string text;
    SubscriptionSessionHandler* handler = m_subscriptionHandler;
    if (parseCommand(event.request.get(), document, command, text) && handler != nullptr) {
        handler->onSubscriptionNotify(event.sid, &document, &command);
    }
}

}  // namespace gbt
