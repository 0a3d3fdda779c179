#pragma once

#include <osipparser2/osip_message.h>

#include <string>

namespace gbt {

/// Readers of what the SIP agent needs from received messages beyond sip::OSipUtil.
/// Static operations, no state: any thread, on a message no other thread changes.
/// A null message reads as one without the part asked for.
class SipMessageReader {
public:
    SipMessageReader() = delete;

    /// The user part of the Request-URI ("" when it has none).
    static std::string requestUser(const osip_message_t* request);
    /// from and to := the From and To URIs as text, requestUser := the user part of the
    /// Request-URI (each "" when missing): who a dialog is between.
    static void readParties(const osip_message_t* request, std::string& from, std::string& to,
                            std::string& requestUser);
    /// The user part of the From URI ("" when it has none).
    static std::string fromUser(const osip_message_t* message);
    /// The value of the first header called name (any letter case), "" when none.
    static std::string headerValue(const osip_message_t* message, const char* name);
    /// text and length of the first body; "" and 0 when there is none.
    static void firstBody(const osip_message_t* message, const char*& text, int& length);
    /// True when the request carries an Authorization or Proxy-Authorization header.
    static bool carriesCredentials(const osip_message_t* request);
    /// True when the first challenge of a 401/407 says stale=true (our credentials were
    /// right, only the nonce had run out).
    static bool isStaleChallenge(const osip_message_t* response);
    /// True when the Content-Type is application/MANSCDP+xml, in any letter case.
    static bool isManscdp(const osip_message_t* message);
    /// The same test on a Content-Type text (parameters after ';' ignored).
    static bool isManscdpType(const char* contentType);
};

}  // namespace gbt
