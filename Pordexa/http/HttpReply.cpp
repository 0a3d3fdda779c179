/*
 * Builds whole HTTP reply texts, status line, headers and body, as strings. format writes no-cache
 * and the CORS block with a given origin, and json calls it with origin "*". file adds only the
 * origin header, and upload gives a reply with no body and a status line the caller supplies.
 * Reason phrases come from a fixed table looked up by status.
 */
#include "HttpReply.h"

#include <cstdio>

namespace {

// Each header ends in CRLF so the block can sit between other header lines.
constexpr const char* kCorsHeaders =
    "Access-Control-Allow-Headers: Origin, X-Requested-With, Content-Type, Accept, "
    "Authorization\r\n"
    "Access-Control-Allow-Methods: POST, GET, OPTIONS, DELETE, PUT\r\n"
    "Access-Control-Allow-Credentials: true\r\n";

// A status and its reason phrase. The table is searched front to back, and phrases are sent
// exactly as written, trailing blanks included.
struct Reason {
    int status;
    const char* text;
};

// The texts are the service's own, trailing blanks included.
const Reason kReasons[] = {
    {200, "OK"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden   "},
    {404, "Not Found   "},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {410, "Gone        "},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Request Entity Too Large"},
    {414, "Request-URI Too Long"},
    {415, "Unsupported Media Type"},
    {451, "Invalid parameter"},
    {452, "Illegal Conference Identifier"},
    {453, "Not Enough Bandwidth"},
    {454, "Session Not Found"},
    {455, "Method Not Valid In This State"},
    {456, "Header Field Not Valid"},
    {457, "Invalid Range   PLAY"},
    {458, "Parameter Is Read-Only"},
    {459, "Aggregate Operation Not Allowed"},
    {460, "Only Aggregate Operation Allowed"},
    {461, "Unsupported Transport"},
    {462, "Destination Unreachable"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway "},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "RTSP Version Not Supported"},
    {551, "Option not support"},
};

}  // namespace

const char* HttpReply::reason(int status) {
    // Linear search. A status not in the table gives an empty phrase, so a status line from format
    // ends in a blank after the code, e.g. "HTTP/1.1 299 ".
    for (const Reason& entry : kReasons) {
        if (entry.status == status) {
            return entry.text;
        }
    }
    return "";
}

const char* HttpReply::corsHeaders() { return kCorsHeaders; }

std::string HttpReply::format(int status, const char* reasonText, const char* contentType,
                              const char* origin, std::string_view body) {
    // The head is formatted in a fixed buffer. contentType and origin are passed to %s, so they
    // must not be null.
    char head[768];
    const int n = snprintf(head, sizeof(head),
                           "HTTP/1.1 %d %s\r\nCache-Control: no-cache\r\nContent-Type: %s\r\n"
                           "Access-Control-Allow-Origin: %s\r\n%sContent-Length: %zu\r\n\r\n",
                           status, reasonText != nullptr ? reasonText : reason(status), contentType,
                           origin, kCorsHeaders, body.size());
    std::string reply(head, n > 0 && static_cast<size_t>(n) < sizeof(head) ? n : 0);
    reply.append(body.data(), body.size());
    return reply;
}

std::string HttpReply::json(int status, std::string_view body) {
    // With no reason text given, format takes the phrase from the table.
    return format(status, nullptr, "application/json", "*", body);
}

std::string HttpReply::file(int status, const std::string& contentType, std::string_view body) {
    // Built by concatenation, so no buffer limit applies. Unlike json, it sends no CORS method or
    // header lines.
    std::string reply =
        "HTTP/1.1 " + std::to_string(status) + " " + reason(status) +
        "\r\nCache-Control: no-cache\r\nContent-Type: " + contentType +
        "\r\nAccess-Control-Allow-Origin: *\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n";
    reply.append(body.data(), body.size());
    return reply;
}

std::string HttpReply::upload(const char* statusLine, const char* origin) {
    // statusLine holds the code and phrase together, e.g. "413 Request Entity Too Large", and the
    // reply never has a body.
    return std::string("HTTP/1.1 ") + statusLine + "\r\nAccess-Control-Allow-Origin: " + origin +
           "\r\n" + kCorsHeaders + "Content-Length: 0\r\n\r\n";
}
