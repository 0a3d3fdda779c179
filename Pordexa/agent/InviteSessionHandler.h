#pragma once

#include "InviteSession.h"

namespace gbt {

/// What the SIP agent reports of INVITE dialogs; the device agent implements it.
/// Every operation runs on the SIP agent's thread without the stack's lock, and may
/// call the SIP agent's call operations (answerInvite, sendAck, hangup ...).
class InviteSessionHandler {
public:
    virtual ~InviteSessionHandler() = default;

    /// A new INVITE from the platform; session is a copy of the dialog's record, sdp
    /// its offer ("" and 0 without body). The handler answers it with answerInvite or
    /// answerCallRequest.
    virtual void onInviteNew(InviteHandle handle, const InviteSession* session, const char* sdp,
                             int length) = 0;
    /// The ACK of our 2xx came; body and length are those of the INVITE.
    virtual void onInviteAck(InviteHandle handle, const char* body, int length) = 0;
    /// Our own INVITE was answered 2xx with sdp; the handler sends the ACK (sendAck).
    virtual void onInviteAnswered(InviteHandle handle, const char* sdp, int length) = 0;
    /// The dialog ended by the peer: BYE, CANCEL, or a failure of our own INVITE.
    virtual void onInviteClosed(InviteHandle handle) = 0;
    /// The stack forgot a dialog that had not ended otherwise (a refused INVITE).
    virtual void onInviteReleased(InviteHandle handle) = 0;
    /// An INFO inside the dialog (already answered 200).
    virtual void onInviteInfo(InviteHandle handle, const char* body, int length) = 0;
};

}  // namespace gbt
