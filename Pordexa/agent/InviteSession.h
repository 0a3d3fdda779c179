#pragma once

#include <cstdint>
#include <string>

namespace gbt {

/// The identity of an INVITE dialog towards the device agent: a 64-bit id from the
/// SIP agent's counter, never reused; 0 means none.
using InviteHandle = int64_t;

/// One INVITE dialog as the SIP agent knows it. A plain copyable record; the SIP agent
/// keeps the one in its map and hands out copies.
struct InviteSession {
    int dialogId = 0;         ///< the stack's dialog id; 0 until known
    int callId = 0;           ///< the stack's call id
    int transactionId = 0;    ///< the incoming INVITE's transaction; 0 for our own INVITE
    std::string from;         ///< the From URI of the INVITE
    std::string to;           ///< the To URI of the INVITE
    std::string requestUser;  ///< user part of the Request-URI: the invited device or channel
    std::string subject;      ///< the Subject header ("" without one); ours for our own INVITE

    // State the agent keeps to answer the dialog's later requests itself.
    std::string localSdp;       ///< the SDP we sent last (answer or offer)
    bool outgoing = false;      ///< our own INVITE
    bool answered = false;      ///< our own INVITE got its 2xx
    bool acknowledged = false;  ///< the ACK went out (ours) or came in (theirs)
};

}  // namespace gbt
