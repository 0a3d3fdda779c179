#pragma once

#include <string>
#include <string_view>

/// The service's reply texts. No state; any thread.
class HttpReply {
public:
    /// The reason text of a status from the service's table; "" for a code not in it.
    static const char* reason(int status);

    /// The service's reply with CORS headers: status line (reason from the table
    /// when reason is null), Cache-Control, Content-Type, the CORS headers with
    /// origin, Content-Length and the body written by its length.
    static std::string format(int status, const char* reason, const char* contentType,
                              const char* origin, std::string_view body);

    /// format with "application/json" and origin "*".
    static std::string json(int status, std::string_view body);

    /// The short form of file requests: no CORS headers but the origin "*".
    static std::string file(int status, const std::string& contentType, std::string_view body);

    /// The CORS header lines (all but the origin), CR LF after each.
    static const char* corsHeaders();

    /// An empty reply of the upload endpoint: statusLine (e.g. "500 Failed to open a
    /// file") with the CORS headers for origin.
    static std::string upload(const char* statusLine, const char* origin);
};
