#pragma once

#include <http_parser.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "HttpEv.h"

namespace httpev {

/// Cuts a byte stream into HTTP requests with http_parser. It stops after each
/// complete request, so that the caller can hold the next one back while the
/// answer is still being produced. No lock; one per connection.
class RequestParser {
public:
    enum class BodyMode { kBuffer, kStream };

    /// What the parser found; called from inside feed().
    class Sink {
    public:
        virtual ~Sink() = default;
        /// The head is complete. Returns 0 to read the body in the mode set (buffered
        /// by default), or an HTTP status to refuse the request with.
        virtual int onHead(Request& request, BodyMode& mode) = 0;
        /// Body bytes of a streamed request.
        virtual void onBodyData(const char* data, size_t size) = 0;
        /// The request is complete (a buffered body is in request.body).
        virtual void onRequest(Request& request) = 0;
    };

    RequestParser(Sink& sink, const Limits& limits);
    RequestParser(const RequestParser&) = delete;
    RequestParser& operator=(const RequestParser&) = delete;

    /// Parses up to size bytes and gives how many were used. It returns early after
    /// a complete request and on an error; error() then holds the status to answer
    /// (400, 413, 431 or the one onHead gave) and nothing more is parsed.
    size_t feed(const char* data, size_t size);

    /// 0, or the status of the error that stopped the parser.
    int error() const { return m_error; }

    /// True from the first byte of a request until its head is complete.
    bool readingHead() const { return m_readingHead; }

    /// The body bytes that the request being read still asks for, as far as they are
    /// known (the rest of its Content-Length, or of the chunk being read); 0 while
    /// no body is being read.
    uint64_t bodyBytesWanted() const;

    /// Starts afresh (after an upgrade request that stays HTTP).
    void reset();

private:
    static int onMessageBegin(http_parser* parser);
    static int onUrl(http_parser* parser, const char* at, size_t length);
    static int onHeaderField(http_parser* parser, const char* at, size_t length);
    static int onHeaderValue(http_parser* parser, const char* at, size_t length);
    static int onHeadersComplete(http_parser* parser);
    static int onBody(http_parser* parser, const char* at, size_t length);
    static int onMessageComplete(http_parser* parser);

    bool countHeadBytes(size_t length);
    int fail(int status);

    Sink& m_sink;
    const Limits& m_limits;
    http_parser m_parser;
    http_parser_settings m_settings;
    Request m_request;
    BodyMode m_mode = BodyMode::kBuffer;
    size_t m_headBytes = 0;
    bool m_lastWasValue = false;
    bool m_readingHead = false;
    bool m_readingBody = false;
    int m_error = 0;
};

}  // namespace httpev
