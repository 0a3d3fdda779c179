#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "HttpEv.h"
#include "MultipartDecoder.h"
#include "RequestParser.h"
#include "Socket.h"
#include "WebSocketCodec.h"

namespace httpev {

/// The clock that times the work of a round.
using RoundClock = std::chrono::steady_clock;

/// A connection over an accepted TCP socket: reads requests or WebSocket frames,
/// hands them to the handler the manager picks, and writes what is queued. Lives
/// on the service thread only.
class TcpConnection : public Connection,
                      private RequestParser::Sink,
                      private MultipartDecoder::Sink,
                      private WebSocketDecoder::Sink {
public:
    /// peerAddress: the client's IPv4 address in host byte order.
    TcpConnection(Manager::Impl& manager, const comn::Socket& socket, uint64_t id,
                  uint32_t peerAddress, uint64_t now);
    ~TcpConnection() override;

    uint64_t getId() const override { return m_id; }
    void send(const void* data, size_t size) override;
    using Connection::send;
    void sendWebSocketFrame(int opcode, const void* data, size_t size) override;
    void sendFile(int fd, uint64_t offset, uint64_t length) override;
    bool isWebSocket() const override { return m_webSocket; }
    void addFlags(unsigned flags) override { m_flags |= flags; }
    unsigned getFlags() const override { return m_flags; }
    void deferReply() override { m_deferred = true; }
    bool isReplyDeferred() const override { return m_deferred; }
    void endDeferredReply() override;
    void setAttachment(std::unique_ptr<Attachment> attachment) override;
    Attachment* getAttachment() const override { return m_attachment.get(); }

    int getHandle() const { return m_socket.getHandle(); }
    uint32_t getPeerAddress() const { return m_peerAddress; }
    /// Reads what the socket holds, up to a chunk, or, while a request body is being
    /// read, up to what that body still asks for (a mebibyte at most).
    void readSocket(uint64_t now);
    /// Handles the input read so far, as far as the connection is not waiting: up to
    /// share requests or frames, fewer once the round's time is up (until, asked after
    /// every piecesPerClockRead of them), but at least one; the rest waits for a later
    /// round. With share 0 it only notes whether input waits.
    void parseInput(size_t share, RoundClock::time_point until = RoundClock::time_point::max(),
                    size_t piecesPerClockRead = 1);
    /// Answers 408 to a request head that has taken too long, and pings a WebSocket
    /// client silent for half its idle time (once per silence).
    void enforceDeadlines(uint64_t now);
    /// True when input read waits to be parsed, whether or not something holds it back.
    bool hasUnparsedInput() const { return m_in.size() > m_inParsed; }
    /// True when input read waits to be parsed and nothing holds it back.
    bool hasInputToParse() const { return hasUnparsedInput() && !inputMustWait(); }
    /// True until the connection has parsed a byte of its input.
    bool isNewcomer() const { return m_newcomer; }
    /// The last turn a round gave the connection to parse (0: none yet); a round
    /// gives turns in the order of these.
    uint64_t getLastTurn() const { return m_lastTurn; }
    void setLastTurn(uint64_t turn) { m_lastTurn = turn; }
    /// Writes queued output (and file data) until the socket would block, and
    /// notes when the socket last took a byte of it.
    void flush(uint64_t now);
    bool wantsRead() const;
    bool wantsWrite() const;
    /// True while the client owes the next request: no WebSocket, no input read
    /// that waits to be parsed, and no answer deferred or being sent.
    bool isAwaitingRequest() const {
        return !m_webSocket && !hasUnparsedInput() && !m_deferred && !wantsWrite();
    }
    /// True when the client has closed its side and nothing is left to parse, answer
    /// or send: the end of the round closes the connection.
    bool hasLeft() const {
        return m_peerClosed && !hasUnparsedInput() && !m_deferred && !wantsWrite();
    }
    /// Since when the connection has waited for a request: its accept, or the
    /// last round in which it had an answer under way.
    uint64_t getWaitingSince() const { return m_waitingSince; }
    /// When isFinished, parseInput or enforceDeadlines next has something to do
    /// without new input (0: at once, for input that waits and that nothing holds
    /// back any longer).
    uint64_t nextDeadline() const;
    /// True when the connection is to be closed now (flags, peer gone once all it
    /// sent is answered, idle, or output of which the client has taken nothing for
    /// the stall time). A connection closed after its output first ends its sending
    /// side and waits briefly for the client to close; a WebSocket closed for
    /// idleness or a stall is first sent a close frame (1001), as far as its socket
    /// takes it at once.
    bool isFinished(uint64_t now);
    /// Delivers an event to the handler of the current request (or the listener's).
    void notify(const Event& event);
    void notifyListener(const Event& event);
    void close();

private:
    int onHead(Request& request, RequestParser::BodyMode& mode) override;
    void onBodyData(const char* data, size_t size) override;
    void onRequest(Request& request) override;
    void onPartBegin(std::string_view fieldName, std::string_view fileName) override;
    void onPartData(const char* data, size_t size) override;
    void onPartEnd() override;
    void onMessage(int opcode, const uint8_t* data, size_t size) override;
    void onControl(int opcode, const uint8_t* data, size_t size) override;

    /// Parses one request or frame of the input from offset on; the bytes used, 0
    /// when it must stop (the input may then be cleared).
    size_t parseFrom(size_t offset);
    /// True while the input may not be parsed on: the queued output stands above the
    /// mark, or an answer to a request is still being produced or a file sent.
    bool inputMustWait() const;
    void enforceHeadDeadline(uint64_t now);
    void pingSilentClient(uint64_t now);
    /// Queues a WebSocket close frame (1001, reason) and writes what the socket takes.
    void sayGoingAway(std::string_view reason, uint64_t now);
    bool acceptWebSocket(Request& request);
    void answerError(int status);
    void deliver(Handler* handler, const Event& event);
    void finishRequest(bool keepAlive);
    /// Frees what the socket has taken of the output buffer, as far as that is worth
    /// the move of what is left; called before more is queued.
    void dropSentOutput();
    /// Writes until the socket would block; true when it took any byte.
    bool writeOutput(uint64_t now);
    /// The last traffic that keeps the connection from being idle.
    uint64_t idleSince() const;
    uint64_t idleMilliseconds() const;
    /// Whether a silent WebSocket client is still to be pinged: once per silence,
    /// and not once the connection closes. nextDeadline offers pingDue only then,
    /// so that a deadline nobody acts on never turns the poll into a spin.
    bool mayPing() const;
    /// When a silent WebSocket client is pinged: after half its idle time.
    uint64_t pingDue() const;
    uint64_t sendStallMilliseconds() const;
    size_t pendingOutput() const { return m_out.size() - m_outOffset; }
    /// True while the queued output (file data included) stands above the mark up to
    /// which the connection's input is read and parsed; the client is then held
    /// back by TCP until it has taken its answers.
    bool outputHoldsInputBack() const;

    Manager::Impl& m_manager;
    comn::Socket m_socket;
    const uint64_t m_id;
    RequestParser m_parser;
    std::unique_ptr<MultipartDecoder> m_multipart;
    std::unique_ptr<WebSocketDecoder> m_webSocketDecoder;
    std::unique_ptr<Attachment> m_attachment;
    Handler* m_handler = nullptr;  // of the current request
    Request m_streamedHead;        // the head of a streamed request, for its part events
    std::string m_in;
    size_t m_inParsed = 0;  // the front of m_in already parsed, while the rest waits
    std::string m_out;
    size_t m_outOffset = 0;
    int m_fileFd = -1;
    uint64_t m_fileOffset = 0;
    uint64_t m_fileRemaining = 0;
    unsigned m_flags = 0;
    bool m_webSocket = false;
    bool m_deferred = false;
    bool m_closeAfterReply = false;  // the deferred request did not keep the connection
    bool m_stopReading = false;      // no request may follow (error or no keep-alive)
    bool m_peerClosed = false;
    bool m_broken = false;
    uint64_t m_lingerUntil = 0;  // while closing: when to give up waiting for the client
    uint64_t m_headStart = 0;    // when the parser met the first byte of the head it reads; 0: none
    bool m_newcomer = true;      // no byte of its input parsed yet
    bool m_inputWaits = false;   // parseInput left input that it may parse once nothing
                                 // holds it back (inputMustWait) or in the next round
    uint64_t m_lastReceived;     // the last bytes from the client, or, while its input is
                                 // held back, the last it took of its output
    bool m_pinged = false;       // a ping went out since the client last sent bytes
    uint64_t m_lastSent;         // the last bytes the socket took from us
    uint64_t m_sendStalledSince = 0;  // since when queued output waits with no byte
                                      // taken; 0: none waits
    uint64_t m_waitingSince;
    uint64_t m_lastTurn = 0;
    const uint32_t m_peerAddress;
};

}  // namespace httpev
