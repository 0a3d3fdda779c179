#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace httpev {

/// Frame opcodes (RFC 6455).
enum WebSocketOpcode : int {
    kWsContinuation = 0,
    kWsText = 1,
    kWsBinary = 2,
    kWsClose = 8,
    kWsPing = 9,
    kWsPong = 10,
};

/// Reads client frames: unmasks them, joins fragments into messages and hands
/// control frames on as they come. No lock; one per connection.
class WebSocketDecoder {
public:
    class Sink {
    public:
        virtual ~Sink() = default;
        /// A whole text or binary message.
        virtual void onMessage(int opcode, const uint8_t* data, size_t size) = 0;
        /// A PING, PONG or CLOSE frame.
        virtual void onControl(int opcode, const uint8_t* data, size_t size) = 0;
    };

    /// maxMessage bounds one frame and one joined message. requireMask: frames
    /// from a client must be masked.
    WebSocketDecoder(size_t maxMessage, bool requireMask = true);

    /// Handles the complete frames at the front of data, maxFrames of them at most,
    /// and gives the bytes used. On a protocol breach it stops; error() then holds
    /// the close code (1002 protocol error, 1009 too big) and nothing more is read.
    /// Nothing is read after a CLOSE frame either.
    size_t feed(const uint8_t* data, size_t size, Sink& sink, size_t maxFrames = SIZE_MAX);

    int error() const { return m_error; }

private:
    size_t m_maxMessage;
    bool m_requireMask;
    int m_messageOpcode = -1;  // opcode of a fragmented message in progress
    std::string m_message;
    int m_error = 0;
    bool m_closed = false;
};

/// One unmasked frame (the form a server sends).
std::string encodeWebSocketFrame(int opcode, const void* data, size_t size, bool fin = true);

/// The Sec-WebSocket-Accept value for a client's Sec-WebSocket-Key.
std::string webSocketAccept(std::string_view key);

}  // namespace httpev
