/*
 * Maps each OnvifResult value to a short name for messages. Any other value, including the
 * positive device counts that discovery returns, gives "unknown".
 */
#include "OnvifResult.h"

namespace onvif {

const char* resultName(int result) {
    switch (result) {
        case kOnvifOk:
            return "ok";
        case kOnvifBadArgument:
            return "bad argument";
        case kOnvifNetwork:
            return "network error";
        case kOnvifHttpStatus:
            return "HTTP error";
        case kOnvifNotAuthorized:
            return "not authorized";
        case kOnvifFault:
            return "SOAP fault";
        case kOnvifBadReply:
            return "bad reply";
        default:
            return "unknown";
    }
}

}  // namespace onvif
