#include "TcpConnection.h"

#include <errno.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "ManagerImpl.h"

namespace httpev {

namespace {

// What a connection reads in a round, unless a request body is being read: a client
// whose input makes answers is read no faster than the answers leave, while an
// upload goes on in large pieces.
constexpr size_t kReadChunk = 64 * 1024;
// What one connection may read of a body in one round, so that one busy client
// cannot keep the others waiting.
constexpr size_t kReadPerRound = 1024 * 1024;
// Queued output above which a connection's input is neither read nor parsed on:
// a client that takes none of its answers is then held back by TCP's flow control
// instead of making the service hold all it asked for.
constexpr size_t kInputPausedAbove = 256 * 1024;
// How much of the output already sent may stay in the buffer before it is dropped:
// no more than the mark, so that a client taking its answers slowly holds the
// buffer near what it has yet to take.
constexpr size_t kSentOutputKept = kInputPausedAbove;
// How long a connection we close waits for its client to close too.
constexpr uint64_t kLingerMs = 2000;
// The close status for a WebSocket we give up on (RFC 6455: the server is going
// away from this client).
constexpr uint16_t kWsGoingAway = 1001;

bool equalsNoCase(const std::string* text, const char* expected) {
    return text != nullptr && strcasecmp(text->c_str(), expected) == 0;
}

bool containsTokenNoCase(const std::string* text, const char* token) {
    if (text == nullptr) {
        return false;
    }
    std::string lower(*text);
    for (char& c : lower) {
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    }
    return lower.find(token) != std::string::npos;
}

uint64_t milliseconds(int seconds) {
    return seconds > 0 ? static_cast<uint64_t>(seconds) * 1000 : 0;
}

const char* statusText(int status) {
    switch (status) {
        case 408:
            return "Request Timeout";
        case 413:
            return "Request Entity Too Large";
        case 414:
            return "Request-URI Too Long";
        case 431:
            return "Request Header Fields Too Large";
        case 503:
            return "Service Unavailable";
        default:
            return "Bad Request";
    }
}

}  // namespace

TcpConnection::TcpConnection(Manager::Impl& manager, const comn::Socket& socket, uint64_t id,
                             uint32_t peerAddress, uint64_t now)
    : m_manager(manager),
      m_socket(socket),
      m_id(id),
      m_parser(*this, manager.limits),
      m_lastReceived(now),
      m_lastSent(now),
      m_waitingSince(now),
      m_peerAddress(peerAddress) {}

TcpConnection::~TcpConnection() { close(); }

void TcpConnection::close() {
    if (m_fileFd >= 0) {
        ::close(m_fileFd);
        m_fileFd = -1;
    }
    m_socket.close();
}

void TcpConnection::send(const void* data, size_t size) {
    if (pendingOutput() + size > m_manager.limits.maxOutputBytes) {
        m_flags |= kCloseNow;  // a client that reads nothing must not make us hold everything
        return;
    }
    dropSentOutput();
    m_out.append(static_cast<const char*>(data), size);
}

void TcpConnection::dropSentOutput() {
    // Once the sent part is at least the mark and at least what is left, it goes:
    // each byte is moved at most once on average, and a client that keeps a backlog
    // while it reads as fast as it is sent does not make the buffer keep all it has read.
    if (m_outOffset == m_out.size()) {
        m_out.clear();
        m_outOffset = 0;
    } else if (m_outOffset >= kSentOutputKept && m_outOffset >= pendingOutput()) {
        m_out.erase(0, m_outOffset);
        m_outOffset = 0;
    }
}

void TcpConnection::sendWebSocketFrame(int opcode, const void* data, size_t size) {
    send(encodeWebSocketFrame(opcode, data, size));
}

void TcpConnection::sendFile(int fd, uint64_t offset, uint64_t length) {
    if (m_fileFd >= 0) {
        ::close(m_fileFd);
    }
    m_fileFd = fd;
    m_fileOffset = offset;
    m_fileRemaining = length;
    if (length == 0) {
        ::close(m_fileFd);
        m_fileFd = -1;
    }
}

void TcpConnection::endDeferredReply() {
    m_deferred = false;
    if (m_closeAfterReply) {
        m_flags |= kSendAndClose;
    }
}

void TcpConnection::setAttachment(std::unique_ptr<Attachment> attachment) {
    m_attachment = std::move(attachment);
}

void TcpConnection::readSocket(uint64_t now) {
    // More than a chunk only of a body, and no more than it still asks for: anything
    // else that was read would wait at the service for its turn.
    const size_t limit = m_webSocket ? kReadChunk
                                     : static_cast<size_t>(std::clamp<uint64_t>(
                                           m_parser.bodyBytesWanted(), kReadChunk, kReadPerRound));
    char chunk[kReadChunk];
    size_t total = 0;
    while (total < limit) {
        const int n = m_socket.recv(chunk, std::min(sizeof(chunk), limit - total), 0);
        if (n > 0) {
            total += static_cast<size_t>(n);
            if (m_lingerUntil == 0) {  // a connection we are closing reads nothing more
                m_in.append(chunk, static_cast<size_t>(n));
                m_lastReceived = now;
                m_pinged = false;
            }
            continue;
        }
        if (n == 0) {
            m_peerClosed = true;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            m_broken = true;
        }
        break;
    }
}

bool TcpConnection::wantsRead() const {
    if (m_lingerUntil != 0) {
        return !m_peerClosed && !m_broken;
    }
    // Nothing more is read while what was read waits to be parsed.
    if (m_peerClosed || m_broken || (m_flags & (kCloseNow | kSendAndClose)) != 0 || m_inputWaits ||
        outputHoldsInputBack()) {
        return false;
    }
    // While an answer is still being produced, requests are not read on; only
    // what fits one more head is taken in meanwhile.
    const bool waiting = !m_webSocket && (m_deferred || m_fileFd >= 0 || m_stopReading);
    return !waiting || m_in.size() < m_manager.limits.maxHeaderBytes;
}

bool TcpConnection::wantsWrite() const { return pendingOutput() > 0 || m_fileFd >= 0; }

void TcpConnection::enforceDeadlines(uint64_t now) {
    enforceHeadDeadline(now);
    pingSilentClient(now);
}

bool TcpConnection::outputHoldsInputBack() const {
    return pendingOutput() + (m_fileFd >= 0 ? m_fileRemaining : 0) > kInputPausedAbove;
}

bool TcpConnection::inputMustWait() const {
    return outputHoldsInputBack() || (!m_webSocket && (m_deferred || m_fileFd >= 0));
}

void TcpConnection::parseInput(size_t share, RoundClock::time_point until,
                               size_t piecesPerClockRead) {
    m_inputWaits = false;
    // Input is used by position, not erased request by request, so that a round's
    // work stays linear in what it parses however much waits behind.
    size_t parsed = m_inParsed;
    for (size_t pieces = 0; parsed < m_in.size() && (m_flags & kCloseNow) == 0; ++pieces) {
        if (pieces == share || inputMustWait() ||
            (pieces % piecesPerClockRead == 0 && pieces > 0 && RoundClock::now() >= until)) {
            m_inputWaits = !m_stopReading;
            break;
        }
        const size_t used = parseFrom(parsed);
        if (used == 0) {
            break;
        }
        parsed += used;
        m_newcomer = false;
    }
    // What waits for a later round stays in place; the parsed front goes once the
    // rest is to be read on, so that each byte read is moved at most once.
    if (m_inputWaits) {
        m_inParsed = parsed;
    } else {
        m_in.erase(0, parsed);
        m_inParsed = 0;
    }
}

size_t TcpConnection::parseFrom(size_t offset) {
    if (m_webSocket) {
        if (m_webSocketDecoder->error() != 0) {
            m_in.clear();
            return 0;
        }
        const size_t used = m_webSocketDecoder->feed(reinterpret_cast<uint8_t*>(&m_in[offset]),
                                                     m_in.size() - offset, *this, 1);
        if (m_webSocketDecoder->error() != 0) {
            const int code = m_webSocketDecoder->error();
            const uint8_t payload[2] = {static_cast<uint8_t>(code >> 8),
                                        static_cast<uint8_t>(code & 0xFF)};
            sendWebSocketFrame(kWsClose, payload, sizeof(payload));
            m_flags |= kSendAndClose;
        }
        return used;
    }
    if (m_stopReading) {
        return 0;
    }
    const size_t used = m_parser.feed(m_in.data() + offset, m_in.size() - offset);
    if (m_parser.error() != 0) {
        answerError(m_parser.error());
        return 0;
    }
    return used;
}

void TcpConnection::enforceHeadDeadline(uint64_t now) {
    // Any byte restarts the idle timer, so a client that sends its head a line at
    // a time would hold the connection for ever; the head has a deadline of its
    // own. The body keeps the idle rule: a large upload may take its time.
    if (m_webSocket || !m_parser.readingHead() || (m_flags & (kCloseNow | kSendAndClose)) != 0) {
        m_headStart = 0;
        return;
    }
    if (m_headStart == 0) {
        m_headStart = now;
    }
    if (now - m_headStart >= milliseconds(m_manager.limits.headSeconds)) {
        m_headStart = 0;
        answerError(408);
    }
}

void TcpConnection::pingSilentClient(uint64_t now) {
    // A browser page cannot send a ping from script, but its browser answers ours:
    // the pong is the traffic that keeps a client that only listens from being idle.
    if (mayPing() && now >= pingDue()) {
        sendWebSocketFrame(kWsPing, "", 0);
        m_pinged = true;
    }
}

void TcpConnection::answerError(int status) {
    char reply[160];
    const int n = snprintf(reply, sizeof(reply),
                           "HTTP/1.1 %d %s\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
                           status, statusText(status));
    send(reply, static_cast<size_t>(n));
    m_stopReading = true;
    m_flags |= kSendAndClose;
    m_in.clear();
}

int TcpConnection::onHead(Request& request, RequestParser::BodyMode& mode) {
    m_headStart = 0;  // this head is whole; the next one is timed from its own first byte
    const Manager::Impl::Endpoint* endpoint = m_manager.findEndpoint(request.uri);
    m_handler = endpoint != nullptr ? endpoint->handler : m_manager.handler;
    m_multipart.reset();
    std::string boundary;
    const std::string* type = request.header("Content-Type");
    if (endpoint != nullptr && endpoint->streamMultipart && type != nullptr &&
        MultipartDecoder::findBoundary(*type, boundary)) {
        mode = RequestParser::BodyMode::kStream;
        MultipartDecoder::Sink& sink = *this;
        m_multipart = std::make_unique<MultipartDecoder>(sink, boundary);
        m_streamedHead = request;
        Event event;
        event.type = EventType::kMultipartBegin;
        event.request = &m_streamedHead;
        notify(event);
    }
    if (request.versionMinor >= 1 && equalsNoCase(request.header("Expect"), "100-continue") &&
        (m_flags & (kCloseNow | kSendAndClose)) == 0) {
        send(std::string_view("HTTP/1.1 100 Continue\r\n\r\n"));
    }
    return 0;
}

void TcpConnection::onBodyData(const char* data, size_t size) {
    if (m_multipart != nullptr && !m_multipart->feed(data, size)) {
        m_multipart.reset();
        answerError(400);
    }
}

void TcpConnection::onPartBegin(std::string_view fieldName, std::string_view fileName) {
    Event event;
    event.type = EventType::kPartBegin;
    event.request = &m_streamedHead;
    event.fieldName = fieldName;
    event.fileName = fileName;
    notify(event);
}

void TcpConnection::onPartData(const char* data, size_t size) {
    Event event;
    event.type = EventType::kPartData;
    event.request = &m_streamedHead;
    event.data = reinterpret_cast<const uint8_t*>(data);
    event.size = size;
    notify(event);
}

void TcpConnection::onPartEnd() {
    Event event;
    event.type = EventType::kPartEnd;
    event.request = &m_streamedHead;
    notify(event);
}

void TcpConnection::onRequest(Request& request) {
    Event event;
    event.request = &request;
    if (m_multipart != nullptr) {
        const bool whole = m_multipart->finished();
        m_multipart.reset();
        if (whole) {
            event.type = EventType::kMultipartEnd;
            event.request = &m_streamedHead;
            notify(event);
        } else if ((m_flags & (kCloseNow | kSendAndClose)) == 0) {
            answerError(400);  // the body ended before its closing boundary: no whole form came
        }
    } else if (request.upgrade && acceptWebSocket(request)) {
        return;
    } else {
        event.type = EventType::kRequest;
        notify(event);
    }
    // After an upgrade that was not taken, the rest of the stream belongs to a
    // protocol we do not speak.
    finishRequest(request.keepAlive && !request.upgrade);
}

void TcpConnection::finishRequest(bool keepAlive) {
    if (keepAlive) {
        return;
    }
    m_stopReading = true;
    if (m_deferred) {
        m_closeAfterReply = true;
    } else {
        m_flags |= kSendAndClose;
    }
}

bool TcpConnection::acceptWebSocket(Request& request) {
    const std::string* key = request.header("Sec-WebSocket-Key");
    if (!containsTokenNoCase(request.header("Upgrade"), "websocket") || key == nullptr ||
        request.method != "GET") {
        return false;
    }
    Event event;
    event.type = EventType::kWebSocketRequest;
    event.request = &request;
    notify(event);
    if ((m_flags & kCloseNow) != 0) {
        return true;
    }
    // A WebSocket holds its place for as long as its client likes; past their own
    // share, new ones are refused rather than let them take the places that
    // requests need.
    if (!m_manager.hasRoomForWebSocket(m_peerAddress)) {
        answerError(503);
        return true;
    }
    send(
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: " +
        webSocketAccept(*key) + "\r\n\r\n");
    m_webSocket = true;
    m_webSocketDecoder = std::make_unique<WebSocketDecoder>(m_manager.limits.maxWebSocketMessage);
    event.type = EventType::kWebSocketReady;
    notify(event);
    return true;
}

void TcpConnection::onMessage(int opcode, const uint8_t* data, size_t size) {
    Event event;
    event.type = EventType::kWebSocketFrame;
    event.data = data;
    event.size = size;
    event.flags = 0x80 | opcode;
    notify(event);
}

void TcpConnection::onControl(int opcode, const uint8_t* data, size_t size) {
    if (opcode == kWsPing) {
        sendWebSocketFrame(kWsPong, data, size);
    } else if (opcode == kWsClose) {
        // Echo the status code (if any) and end the connection, as the closing
        // handshake asks.
        sendWebSocketFrame(kWsClose, data, size >= 2 ? 2 : 0);
        m_flags |= kSendAndClose;
    }
}

void TcpConnection::notify(const Event& event) {
    // Before its first request a connection belongs to the listener's handler.
    deliver(m_handler != nullptr ? m_handler : m_manager.handler, event);
}

void TcpConnection::notifyListener(const Event& event) { deliver(m_manager.handler, event); }

void TcpConnection::deliver(Handler* handler, const Event& event) {
    if (handler == nullptr) {
        return;
    }
    try {
        handler->onEvent(*this, event);
    } catch (...) {
        m_flags |= kCloseNow;  // a handler that throws gives up its connection, not the service
    }
}

void TcpConnection::flush(uint64_t now) {
    if (!isAwaitingRequest()) {
        m_waitingSince = now;
    }
    const bool inputPaused = outputHoldsInputBack();
    const bool taken = writeOutput(now);
    if (taken && inputPaused) {
        // Whatever the client sent meanwhile waits unread in its socket: that it
        // takes its output is all we can hear of it, and our pause is no silence.
        m_lastReceived = now;
    }
    // What counts is whether the client takes anything, not how long the whole
    // answer takes: a large file may take its time to a slow client.
    if (!wantsWrite()) {
        m_sendStalledSince = 0;
    } else if (taken || m_sendStalledSince == 0) {
        m_sendStalledSince = now;
    }
}

bool TcpConnection::writeOutput(uint64_t now) {
    bool taken = false;
    while (!m_broken) {
        if (pendingOutput() == 0) {
            if (m_fileFd < 0) {
                return taken;
            }
            const size_t chunk = static_cast<size_t>(
                std::min<uint64_t>(m_fileRemaining, static_cast<uint64_t>(kReadChunk)));
            m_out.resize(chunk);
            m_outOffset = 0;
            const ssize_t n = pread(m_fileFd, &m_out[0], chunk, static_cast<off_t>(m_fileOffset));
            if (n <= 0) {
                m_out.clear();
                m_broken = true;  // the file shrank under us: the length we announced is a lie now
                return taken;
            }
            m_out.resize(static_cast<size_t>(n));
            m_fileOffset += static_cast<uint64_t>(n);
            m_fileRemaining -= static_cast<uint64_t>(n);
            if (m_fileRemaining == 0) {
                ::close(m_fileFd);
                m_fileFd = -1;
            }
        }
        const size_t size = std::min<size_t>(pendingOutput(), 1 << 30);
        const int n = m_socket.send(m_out.data() + m_outOffset, static_cast<int>(size), 0);
        if (n > 0) {
            m_outOffset += static_cast<size_t>(n);
            m_lastSent = now;
            taken = true;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            m_broken = true;
        }
        return taken;
    }
    return taken;
}

bool TcpConnection::isFinished(uint64_t now) {
    if (m_broken || (m_flags & kCloseNow) != 0) {
        return true;
    }
    // A client that takes nothing of its answer would hold its place for ever.
    if (m_sendStalledSince != 0 && now - m_sendStalledSince >= sendStallMilliseconds()) {
        sayGoingAway("send stalled", now);
        return true;
    }
    if (m_lingerUntil != 0) {
        return m_peerClosed || now >= m_lingerUntil;
    }
    // A client that closed its side is still answered all it sent before.
    if (!wantsWrite() && m_peerClosed && !m_deferred && !m_inputWaits) {
        return true;
    }
    if (!wantsWrite() && (m_flags & kSendAndClose) != 0) {
        // A client may still be sending what we no longer read (the rest of a
        // refused upload); closing now would reset the connection and could lose
        // the answer on its way. End our side, and drop what comes until the
        // client closes too, for a short while.
        m_socket.shutdown(SHUT_WR);
        m_lingerUntil = now + kLingerMs;
        m_in.clear();
        return false;
    }
    if (now - idleSince() > idleMilliseconds()) {
        sayGoingAway("idle", now);
        return true;
    }
    return false;
}

void TcpConnection::sayGoingAway(std::string_view reason, uint64_t now) {
    // A WebSocket client told why can tell a close of ours from a broken network;
    // the frame goes after what is queued, and only as far as the socket takes it
    // now, so that closing never waits for a client.
    if (!m_webSocket || m_lingerUntil != 0 || (m_flags & (kCloseNow | kSendAndClose)) != 0) {
        return;
    }
    std::string payload{static_cast<char>(kWsGoingAway >> 8),
                        static_cast<char>(kWsGoingAway & 0xFF)};
    payload.append(reason);
    sendWebSocketFrame(kWsClose, payload.data(), payload.size());
    writeOutput(now);
}

uint64_t TcpConnection::idleSince() const {
    // Frames we push to a WebSocket say nothing of whether its client is still
    // there; only what the client sends does.
    return m_webSocket ? m_lastReceived : std::max(m_lastReceived, m_lastSent);
}

uint64_t TcpConnection::idleMilliseconds() const {
    return milliseconds(m_webSocket ? m_manager.limits.webSocketIdleSeconds
                                    : m_manager.limits.idleSeconds);
}

bool TcpConnection::mayPing() const {
    return m_webSocket && !m_pinged && (m_flags & (kCloseNow | kSendAndClose)) == 0;
}

uint64_t TcpConnection::pingDue() const { return m_lastReceived + idleMilliseconds() / 2; }

uint64_t TcpConnection::sendStallMilliseconds() const {
    return milliseconds(m_manager.limits.sendStallSeconds);
}

uint64_t TcpConnection::nextDeadline() const {
    if (m_lingerUntil != 0) {
        return m_lingerUntil;
    }
    if (m_inputWaits && !inputMustWait()) {
        return 0;  // what held the input back has ended: it is parsed now, not on new input
    }
    uint64_t deadline = idleSince() + idleMilliseconds() + 1;
    if (mayPing()) {
        deadline = std::min(deadline, pingDue());
    }
    if (m_headStart != 0) {
        deadline = std::min(deadline, m_headStart + milliseconds(m_manager.limits.headSeconds));
    }
    if (m_sendStalledSince != 0) {
        deadline = std::min(deadline, m_sendStalledSince + sendStallMilliseconds());
    }
    return deadline;
}

}  // namespace httpev
