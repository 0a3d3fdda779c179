#pragma once

#include <tinyxml2.h>

#include <cstdint>
#include <string>

#include "GbtRecords.h"

namespace gbt {

/// What the SIP agent reports to the device agent. Every operation runs on the SIP
/// agent's thread without the stack's lock.
class SipAgentSink {
public:
    virtual ~SipAgentSink() = default;

    /// true with the platform's clock (ms since 1970 from the Date header of the 200,
    /// 0 without one) once a registration is reported; false with 0 when it is lost or
    /// a REGISTER failed.
    virtual void onConnectStatus(bool connected, int64_t serverTime) = 0;
    /// A MANSCDP request (its body already answered 200 and converted to UTF-8). true
    /// asks the SIP agent to send *response back to the command's DeviceID.
    virtual bool onCommand(tinyxml2::XMLDocument* document, GBT_Cmd* command,
                           std::string* response) = 0;
    /// An out-of-dialog MESSAGE whose body is not MANSCDP (already answered 200);
    /// contentType is "" without one, body "" and 0 without one.
    virtual void onMessage(const char* fromUser, const char* contentType, const char* body,
                           int length) = 0;
};

}  // namespace gbt
