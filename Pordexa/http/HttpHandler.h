#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct HttpRequest;

/// What the user of the HTTP service (the device agent) answers. Every operation
/// runs on the service thread; none may call a blocking operation of the service.
class HttpHandler {
public:
    virtual ~HttpHandler() = default;

    /// A request under a registered API prefix. Fill body (sent as JSON) and return
    /// 0 for 200, -1 to answer later through HttpServer::completeRequest with
    /// request.connection, 100 to 600 for a 404, anything else for a 400.
    virtual int handleRequest(HttpRequest& request, std::string& body) = 0;

    /// An upload was stored completely at path.
    virtual void onFileUploaded(const char* fieldName, const std::string& path) = 0;

    /// A request under "/api/file" (request.uri is the part after it). Fill body and
    /// contentType; 0 gives 200, a value below 100 gives 500 + value, others 404.
    virtual int handleFileRequest(HttpRequest& request, std::string& body,
                                  std::string& contentType) = 0;

    /// A whole message from a WebSocket client; flags are 0x80 | opcode (1 text, 2 binary).
    virtual void onWebSocketMessage(const uint8_t* data, size_t length, int flags) = 0;
};
