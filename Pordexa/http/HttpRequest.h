#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "HttpEv.h"

class CHttpServer;

/// The id of a client connection: a 64-bit counter, never reused, so that an
/// answer given late can never reach another client. 0 names no connection.
using HttpConnectionId = uint64_t;

/// A request as the service hands it to HttpHandler, valid during the call only.
/// The views point into message.
struct HttpRequest {
    CHttpServer* server = nullptr;
    HttpConnectionId connection = 0;
    const httpev::Request* message = nullptr;
    std::map<std::string, std::string> params;  // left empty for the handler's own use
    std::string text;                           // left empty for the handler's own use
    std::string_view method;
    std::string_view uri;  // for file requests the part after "/api/file"
    std::string_view query;
    std::string_view body;
};
