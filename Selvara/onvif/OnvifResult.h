#pragma once

namespace onvif {

/// Results of the client's operations: 0 on success, a negative value that says
/// what failed otherwise (discovery returns the number of devices instead of 0).
enum OnvifResult : int {
    kOnvifOk = 0,
    kOnvifBadArgument = -1,    ///< an empty or malformed address or argument
    kOnvifNetwork = -2,        ///< no socket, no connection, time-out, transport error
    kOnvifHttpStatus = -3,     ///< an HTTP status other than 200 without a SOAP fault
    kOnvifNotAuthorized = -4,  ///< the camera refused the credentials
    kOnvifFault = -5,          ///< any other SOAP fault
    kOnvifBadReply = -6,       ///< not a SOAP answer, too large, or the value is missing
};

/// A short English name of a result, for messages; "unknown" for other values.
const char* resultName(int result);

}  // namespace onvif
