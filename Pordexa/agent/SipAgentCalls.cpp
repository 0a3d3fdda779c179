// INVITE dialogs: one record per dialog, the stack's call events turned into calls of
// the InviteSessionHandler, and the operations the device agent uses on a dialog.
// The SDP passes through as text.

#include <cstring>

#include "CLog.h"
#include "ManscdpWireText.h"
#include "SipAgent.h"
#include "SipMessageReader.h"

namespace gbt {

namespace {

// Content-Type given to every SDP body attached in this file: the outgoing INVITE, 2xx answers,
// ACKs and re-INVITE answers.
constexpr const char* kSdpType = "Application/SDP";
// Content-Type given to the in-dialog MESSAGE bodies that sendCallMessage sends.
constexpr const char* kManscdpType = "Application/MANSCDP+xml";

}  // namespace

// ---- operations ---------------------------------------------------------------------------

InviteHandle SipAgent::sendInvite(const char* targetId, const char* sdp, int length,
                                  const char* subject) {
    // targetUri returns empty for an ID that is neither the configured server ID nor letters and
    // digits only; no record is made and 0 is the failure value.
    std::string target = targetUri(targetId);
    if (target.empty()) {
        return 0;
    }
    // The record goes into the map only after the stack has taken the INVITE, so a failed build or
    // send leaves nothing behind.
    auto record = std::make_shared<InviteSession>();
    record->subject = subject != nullptr ? subject : "";
    record->outgoing = true;
    // A null body or a length of zero or less sends the INVITE without a body; localSdp then stays
    // empty, and a later re-INVITE is answered without SDP.
    const bool withSdp = sdp != nullptr && length > 0;
    if (withSdp) {
        record->localSdp.assign(sdp, static_cast<size_t>(length));
    }
    std::string from = getConnectionUrl();
    StackLock stack(m_context);
    sipua::Message invite;
    if (m_context.buildInitialInvite(invite, target.c_str(), from.c_str(), nullptr,
                                     record->subject.c_str()) != 0 ||
        invite == nullptr) {
        return 0;
    }
    if (withSdp) {
        setBody(invite.get(), kSdpType, record->localSdp);
    }
    // sendInitialInvite takes the message and returns the stack's call id; zero or less means the
    // INVITE was not sent and the record is dropped.
    int callId = m_context.sendInitialInvite(std::move(invite));
    if (callId <= 0) {
        return 0;
    }
    // onCallAnswered matches the 2xx by this callId; dialogId stays at its default until the
    // answer's event supplies one.
    record->callId = callId;
    // The counter is pre-incremented, so each new outgoing or incoming dialog gets a handle above
    // the last one given.
    InviteHandle handle = ++m_lastHandle;
    // In the map before the stack's lock goes: the answer's event cannot be queued
    // before that, so it always finds the record.
    m_inviteSessions.put(handle, record);
    return handle;
}

// Answers an incoming INVITE on the transaction id saved by onCallInvite, and returns true
// whenever the handle is known, even if no answer could be built.
bool SipAgent::answerInvite(InviteHandle handle, int status, const std::string& sdp) {
    // A copy, so the stack calls below read transactionId without holding the map.
    InviteSession session;
    if (!m_inviteSessions.copy(handle, session)) {
        return false;
    }
    // Only a 2xx with SDP replaces the stored SDP that re-INVITE answers send again; for example,
    // a 486 with SDP still carries the body at 72, but the record is not changed.
    if (status >= 200 && status < 300 && !sdp.empty()) {
        m_inviteSessions.update(handle, [&sdp](InviteSession& s) { s.localSdp = sdp; });
    }
    StackLock stack(m_context);
    sipua::Message answer;
    // The body is attached only to an answer that was built; sendCallAnswer runs in every case
    // with whatever answer holds.
    if (m_context.buildCallAnswer(session.transactionId, status, answer) == 0 &&
        answer != nullptr && !sdp.empty()) {
        setBody(answer.get(), kSdpType, sdp);
    }
    m_context.sendCallAnswer(session.transactionId, status, std::move(answer));
    return true;
}

// Answers the saved transaction with a status and no body, and leaves the record's SDP as it was.
bool SipAgent::answerCallRequest(InviteHandle handle, int status, const char*) {
    InviteSession session;
    if (!m_inviteSessions.copy(handle, session)) {
        return false;
    }
    StackLock stack(m_context);
    sipua::Message answer;
    m_context.buildCallAnswer(session.transactionId, status, answer);
    m_context.sendCallAnswer(session.transactionId, status, std::move(answer));
    return true;
}

// Sets acknowledged before the ACK goes out, so hangup no longer takes the ACK-then-BYE path; an
// SDP given here replaces localSdp, which onCallReinvite sends again.
bool SipAgent::sendAck(InviteHandle handle, const char* sdp, int length) {
    InviteSession session;
    if (!m_inviteSessions.copy(handle, session)) {
        return false;
    }
    const bool withSdp = sdp != nullptr && length > 0;
    m_inviteSessions.update(handle, [&](InviteSession& s) {
        s.acknowledged = true;
        if (withSdp) {
            s.localSdp.assign(sdp, static_cast<size_t>(length));
        }
    });
    StackLock stack(m_context);
    sipua::Message ack;
    // The ACK is addressed by the dialog id that onCallAnswered stored; buildAck's result is not
    // checked, and only a non-null message gets the body.
    m_context.buildAck(session.dialogId, ack);
    if (ack != nullptr && withSdp) {
        setBody(ack.get(), kSdpType, std::string(sdp, static_cast<size_t>(length)));
    }
    m_context.sendAck(session.dialogId, std::move(ack));
    return true;
}

// The record leaves the map first, so a 2xx that arrives afterwards finds nothing, and
// onCallAnswered sends ACK and BYE by itself.
void SipAgent::hangup(InviteHandle handle, const char* reason) {
    InviteSessionPtr session;
    if (!m_inviteSessions.remove(handle, session)) {
        return;
    }
    // Out of the map nobody changes the record any more.
    const InviteSession copy = *session;
    // Example: we sent an INVITE, a 200 came in and sendAck was never called, so outgoing,
    // answered and not acknowledged lead to ACK then BYE; incoming or acknowledged dialogs only
    // get terminateCall.
    if (copy.outgoing && copy.answered && !copy.acknowledged) {
        // Our INVITE's 2xx is refused: the dialog exists on the peer's side and is ended
        // properly, ACK first, then BYE.
        acknowledgeAndBye(copy.callId, copy.dialogId, reason);
        return;
    }
    // An empty reason is passed as null, as acknowledgeAndBye also does.
    StackLock stack(m_context);
    m_context.terminateCall(copy.callId, copy.dialogId,
                            reason != nullptr && *reason != '\0' ? reason : nullptr);
}

// Gives a snapshot of the record; later changes to it do not reach *out. A null out returns false
// without a lookup.
bool SipAgent::getInviteSession(InviteHandle handle, InviteSession* out) {
    InviteSession copy;
    if (out == nullptr || !m_inviteSessions.copy(handle, copy)) {
        return false;
    }
    *out = copy;
    return true;
}

// Sends a MANSCDP MESSAGE inside the dialog; a null or empty body sends it without a body. Returns
// true only when sendCallRequest returns 0.
bool SipAgent::sendCallMessage(InviteHandle handle, const char* body, int length) {
    InviteSession session;
    if (!m_inviteSessions.copy(handle, session)) {
        return false;
    }
    std::string text;
    if (body != nullptr && length > 0) {
        text = toWireText(body, static_cast<size_t>(length));
    }
    StackLock stack(m_context);
    sipua::Message request;
    if (m_context.buildCallRequest(session.dialogId, "MESSAGE", request) != 0 ||
        request == nullptr) {
        return false;
    }
    if (!text.empty()) {
        setBody(request.get(), kManscdpType, text);
    }
    return m_context.sendCallRequest(session.dialogId, std::move(request)) == 0;
}

// Used by hangup and by onCallAnswered for a dialog with no record; the ACK goes only if it was
// built, and terminateCall runs either way.
void SipAgent::acknowledgeAndBye(int callId, int dialogId, const char* reason) {
    StackLock stack(m_context);
    sipua::Message ack;
    if (m_context.buildAck(dialogId, ack) == 0) {
        m_context.sendAck(dialogId, std::move(ack));
    }
    m_context.terminateCall(callId, dialogId,
                            reason != nullptr && *reason != '\0' ? reason : nullptr);
}

// ---- events -------------------------------------------------------------------------------

void SipAgent::onCallInvite(const sipua::Event& event) {
    const osip_message_t* request = event.request.get();
    // The source check comes first: an INVITE from any address but the platform's gets 403 unless
    // any source is accepted, and no record or handle is made.
    if (!isFromPlatform(event)) {
        StackLock stack(m_context);
        m_context.sendCallAnswer(event.tid, 403, nullptr);
        return;
    }
    InviteHandle handle = 0;
    InviteSessionPtr record;
    // A repeated INVITE with the same call and dialog ids reuses its record and handle, and the
    // handler hears onInviteNew again.
    if (!m_inviteSessions.findByIds(event.cid, event.did, handle, record)) {
        record = std::make_shared<InviteSession>();
        record->dialogId = event.did;
        record->callId = event.cid;
        record->transactionId = event.tid;
        SipMessageReader::readParties(request, record->from, record->to, record->requestUser);
        record->subject = SipMessageReader::headerValue(request, "Subject");
        handle = ++m_lastHandle;
        m_inviteSessions.put(handle, record);
    }
    // A dialog id of zero in the event keeps the one already stored.
    if (event.did != 0) {
        m_inviteSessions.update(handle, [&event](InviteSession& s) { s.dialogId = event.did; });
    }
    // The handler gets a copy, so it reads the record without the map's lock, and anything it
    // changes there never reaches the map.
    InviteSession snapshot;
    m_inviteSessions.copy(handle, snapshot);
    const char* sdp = nullptr;
    int length = 0;
    SipMessageReader::firstBody(request, sdp, length);
    // The handler pointer is read once, so the check and the call use the same value.
    if (InviteSessionHandler* handler = m_inviteHandler) {
        handler->onInviteNew(handle, &snapshot, sdp, length);
    }
}

void SipAgent::onCallReinvite(const sipua::Event& event) {
    InviteHandle handle = 0;
    InviteSessionPtr record;
    InviteSession session;
    // Both lookups must succeed; an unknown dialog gets 481 and the handler is not called.
    bool known = m_inviteSessions.findByIds(event.cid, event.did, handle, record) &&
                 m_inviteSessions.copy(handle, session);
    // The dialog goes on as it is: the peer gets our current SDP again, and the ACK
    // of this answer is not a new start for the device agent.
    StackLock stack(m_context);
    sipua::Message answer;
    // Example: a known dialog whose localSdp is empty gets a 200 with no body.
    int status = known ? 200 : 481;
    if (m_context.buildCallAnswer(event.tid, status, answer) == 0 && answer != nullptr && known &&
        !session.localSdp.empty()) {
        setBody(answer.get(), kSdpType, session.localSdp);
    }
    m_context.sendCallAnswer(event.tid, status, std::move(answer));
}

// Only the first ACK of a dialog reaches the handler; the test and the set of acknowledged happen
// in one update, so two ACKs cannot both count as first.
void SipAgent::onCallAck(const sipua::Event& event) {
    InviteHandle handle = 0;
    InviteSessionPtr record;
    if (!m_inviteSessions.findByIds(event.cid, event.did, handle, record)) {
        CLog::error("failed to find invite session. cid: %d, did: %d\n", event.cid, event.did);
        return;
    }
    bool first = false;
    m_inviteSessions.update(handle, [&first](InviteSession& s) {
        first = !s.acknowledged;
        s.acknowledged = true;
    });
    const char* body = nullptr;
    int length = 0;
    SipMessageReader::firstBody(event.request.get(), body, length);
    InviteSessionHandler* handler = m_inviteHandler;
    if (first && handler != nullptr) {
        handler->onInviteAck(handle, body, length);
    }
}

// Handles the 2xx to our INVITE; setting answered tells hangup that an ACK is still owed.
void SipAgent::onCallAnswered(const sipua::Event& event) {
    InviteHandle handle = 0;
    InviteSessionPtr record;
    if (!m_inviteSessions.findByIds(event.cid, event.did, handle, record)) {
        // Hung up while the INVITE was under way: the peer has a dialog all the same.
        acknowledgeAndBye(event.cid, event.did, nullptr);
        return;
    }
    m_inviteSessions.update(handle, [&event](InviteSession& s) {
        if (event.did != 0) {
            s.dialogId = event.did;
        }
        s.answered = true;
    });
    const char* sdp = nullptr;
    int length = 0;
    // The SDP comes from the response, not from the request.
    SipMessageReader::firstBody(event.response.get(), sdp, length);
    if (InviteSessionHandler* handler = m_inviteHandler) {
        handler->onInviteAnswered(handle, sdp, length);
    }
}

// Unknown ids return without telling the handler; cancel and failure events take this path as
// well.
void SipAgent::onCallClosed(const sipua::Event& event) {
    InviteHandle handle = 0;
    InviteSessionPtr record;
    if (!m_inviteSessions.takeByIds(event.cid, event.did, handle, record)) {
        return;
    }
    if (InviteSessionHandler* handler = m_inviteHandler) {
        handler->onInviteClosed(handle);
    }
}

// Like onCallClosed, but the handler hears onInviteReleased.
void SipAgent::onCallReleased(const sipua::Event& event) {
    InviteHandle handle = 0;
    InviteSessionPtr record;
    if (!m_inviteSessions.takeByIds(event.cid, event.did, handle, record)) {
        return;
    }
    if (InviteSessionHandler* handler = m_inviteHandler) {
        handler->onInviteReleased(handle);
    }
}

// A cancelled INVITE reaches the handler as onInviteClosed.
void SipAgent::onCallCancelled(const sipua::Event& event) { onCallClosed(event); }

// A failed call also reaches the handler as onInviteClosed.
void SipAgent::onCallFailure(const sipua::Event& event) { onCallClosed(event); }

void SipAgent::onCallMessage(const sipua::Event& event) {
    CLog::debug("onCallMessage. %d\n", event.type);
    // Events other than a new in-dialog request are only logged.
    if (event.type != sipua::kCallMessageNew) {
        return;
    }
    {
        // The scope releases the stack lock before the lookup and the handler call; every new
        // request gets 200, whether its dialog is known or unknown and whatever its method.
        StackLock stack(m_context);
        sipua::Message answer;
        m_context.buildCallAnswer(event.tid, 200, answer);
        m_context.sendCallAnswer(event.tid, 200, std::move(answer));
    }
    InviteHandle handle = 0;
    InviteSessionPtr record;
    const osip_message_t* request = event.request.get();
    // Only an INFO on a known dialog reaches the handler.
    if (!m_inviteSessions.findByIds(event.cid, event.did, handle, record) || request == nullptr ||
        request->sip_method == nullptr || strcmp(request->sip_method, "INFO") != 0) {
        return;
    }
    const char* body = nullptr;
    int length = 0;
    SipMessageReader::firstBody(request, body, length);
    if (InviteSessionHandler* handler = m_inviteHandler) {
        handler->onInviteInfo(handle, body, length);
    }
}

}  // namespace gbt
