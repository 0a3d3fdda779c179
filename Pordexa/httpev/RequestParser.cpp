/*
 * Adapts the callback-driven http_parser into a per-connection request reader. The static
 * callbacks recover this object from parser->data and build a Request from the URL, header and
 * body pieces. Head bytes are counted against maxHeaderBytes, and body bytes against maxBodyBytes
 * unless the sink chose streaming. A completed request goes to the sink and pauses http_parser, so
 * feed returns right after it and unpauses for the next call. A refusal records a status in
 * m_error, which stops all parsing until reset.
 */
#include "RequestParser.h"

#include <strings.h>

namespace httpev {

namespace {

// reset stores this in parser->data, and this cast turns it back into the owning RequestParser.
RequestParser& self(http_parser* parser) { return *static_cast<RequestParser*>(parser->data); }

}  // namespace

// Names are compared ignoring case, and the first of several headers with the same name wins.
const std::string* Request::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) {
            return &value;
        }
    }
    return nullptr;
}

RequestParser::RequestParser(Sink& sink, const Limits& limits) : m_sink(sink), m_limits(limits) {
    http_parser_settings_init(&m_settings);
    m_settings.on_message_begin = onMessageBegin;
    m_settings.on_url = onUrl;
    m_settings.on_header_field = onHeaderField;
    m_settings.on_header_value = onHeaderValue;
    m_settings.on_headers_complete = onHeadersComplete;
    m_settings.on_body = onBody;
    m_settings.on_message_complete = onMessageComplete;
    reset();
}

void RequestParser::reset() {
    http_parser_init(&m_parser, HTTP_REQUEST);
    m_parser.data = this;
    m_error = 0;
    m_readingHead = false;
    m_readingBody = false;
}

uint64_t RequestParser::bodyBytesWanted() const {
    // http_parser marks an unknown length with all bits set and counts content_length down as body
    // bytes are read.
    const bool known = m_parser.content_length != static_cast<uint64_t>(-1);
    return m_readingBody && known ? m_parser.content_length : 0;
}

size_t RequestParser::feed(const char* data, size_t size) {
    // Once an error is recorded, or nothing is given, no byte is consumed.
    if (m_error != 0 || size == 0) {
        return 0;
    }
    const size_t used = http_parser_execute(&m_parser, &m_settings, data, size);
    const auto code = static_cast<http_errno>(m_parser.http_errno);
    // HPE_PAUSED comes only from onMessageComplete. Clearing it lets the next feed go on with the
    // following request, while used tells the caller where this one ended.
    if (code == HPE_PAUSED) {
        http_parser_pause(&m_parser, 0);  // stopped after a complete request on purpose
    } else if (code != HPE_OK) {
        // A callback that refused has already set its own status; any other parser error becomes
        // 400.
        if (m_error == 0) {
            m_error = 400;
        }
        return used;
    }
    if (m_parser.upgrade) {
        // The parser gives up on the stream after an upgrade head; what follows
        // belongs to the new protocol, or to a fresh parser when it stays HTTP.
        reset();
    }
    return used;
}

int RequestParser::fail(int status) {
    m_error = status;
    return -1;
}

// The count runs across all URL and header pieces of one message and restarts in onMessageBegin.
bool RequestParser::countHeadBytes(size_t length) {
    m_headBytes += length;
    return m_headBytes <= m_limits.maxHeaderBytes;
}

int RequestParser::onMessageBegin(http_parser* parser) {
    RequestParser& p = self(parser);
    p.m_request = Request();
    p.m_mode = BodyMode::kBuffer;
    p.m_headBytes = 0;
    p.m_lastWasValue = false;
    p.m_readingHead = true;
    return 0;
}

int RequestParser::onUrl(http_parser* parser, const char* at, size_t length) {
    RequestParser& p = self(parser);
    if (!p.countHeadBytes(length)) {
        return p.fail(414);
    }
    p.m_request.target.append(at, length);
    return 0;
}

int RequestParser::onHeaderField(http_parser* parser, const char* at, size_t length) {
    RequestParser& p = self(parser);
    // Each header line costs its name, its value and the ": " and CR LF around them.
    if (!p.countHeadBytes(length + (p.m_lastWasValue || p.m_request.headers.empty() ? 4 : 0))) {
        return p.fail(431);
    }
    // A new header starts at the first name and after any value; otherwise this piece continues
    // the previous name.
    if (p.m_lastWasValue || p.m_request.headers.empty()) {
        p.m_request.headers.emplace_back();
    }
    p.m_request.headers.back().first.append(at, length);
    p.m_lastWasValue = false;
    return 0;
}

int RequestParser::onHeaderValue(http_parser* parser, const char* at, size_t length) {
    RequestParser& p = self(parser);
    if (!p.countHeadBytes(length)) {
        return p.fail(431);
    }
    // A value with no name before it is refused with 400.
    if (p.m_request.headers.empty()) {
        return p.fail(400);
    }
    p.m_request.headers.back().second.append(at, length);
    p.m_lastWasValue = true;
    return 0;
}

int RequestParser::onHeadersComplete(http_parser* parser) {
    RequestParser& p = self(parser);
    p.m_readingHead = false;
    Request& request = p.m_request;
    request.method = http_method_str(static_cast<http_method>(parser->method));
    request.versionMajor = parser->http_major;
    request.versionMinor = parser->http_minor;
    request.keepAlive = http_should_keep_alive(parser) != 0;
    request.upgrade = parser->upgrade != 0;
    // "/a/b?x=1" gives uri "/a/b" and query "x=1". Without a '?', query keeps the value set at
    // message begin.
    const size_t question = request.target.find('?');
    request.uri = request.target.substr(0, question);
    if (question != std::string::npos) {
        request.query = request.target.substr(question + 1);
    }
    const int status = p.m_sink.onHead(request, p.m_mode);
    if (status != 0) {
        return p.fail(status);
    }
    // Only a buffered body with a known, non-chunked length is checked up front; chunked bodies
    // are checked piece by piece in onBody.
    const bool chunked = (parser->flags & F_CHUNKED) != 0;
    if (p.m_mode == BodyMode::kBuffer && !chunked &&
        parser->content_length != static_cast<uint64_t>(-1) &&
        parser->content_length > p.m_limits.maxBodyBytes) {
        return p.fail(413);
    }
    p.m_readingBody = true;
    return 0;
}

int RequestParser::onBody(http_parser* parser, const char* at, size_t length) {
    RequestParser& p = self(parser);
    // A streamed body has no size check here; each piece goes straight to the sink.
    if (p.m_mode == BodyMode::kStream) {
        p.m_sink.onBodyData(at, length);
        return 0;
    }
    // With maxBodyBytes 1000, a body of 900 bytes plus a 200-byte piece gives 1100 and is refused
    // with 413.
    if (p.m_request.body.size() + length > p.m_limits.maxBodyBytes) {
        return p.fail(413);
    }
    p.m_request.body.append(at, length);
    return 0;
}

int RequestParser::onMessageComplete(http_parser* parser) {
    RequestParser& p = self(parser);
    p.m_readingBody = false;
    p.m_sink.onRequest(p.m_request);
    // Pausing makes http_parser_execute return right after this message.
    http_parser_pause(parser, 1);
    return 0;
}

}  // namespace httpev
