/*
 * Decodes WebSocket frames from a client's buffer, encodes frames to send, and computes the
 * handshake's accept value. feed walks the buffer frame by frame and stops at the first frame not
 * yet whole, returning only the bytes of whole frames so that the caller keeps the rest and feeds
 * it again with more input. Payloads are unmasked in place. Control frames and whole messages go
 * to the sink, while fragments gather in m_message across calls. Once an error code is set or a
 * close frame is seen, feed consumes nothing more. Encoded frames carry no mask.
 */
#include "WebSocketCodec.h"

#include <openssl/evp.h>

#include "Base64.h"

namespace httpev {

namespace {

constexpr size_t kMaxControlPayload = 125;

bool isControl(int opcode) { return (opcode & 0x8) != 0; }

}  // namespace

WebSocketDecoder::WebSocketDecoder(size_t maxMessage, bool requireMask)
    : m_maxMessage(maxMessage), m_requireMask(requireMask) {}

size_t WebSocketDecoder::feed(const uint8_t* data, size_t size, Sink& sink, size_t maxFrames) {
    size_t used = 0;
    // Two bytes hold the fixed part of every frame header, so less than that waits for more input.
    for (size_t frames = 0; frames < maxFrames && m_error == 0 && !m_closed && size - used >= 2;
         ++frames) {
        const uint8_t* frame = data + used;
        const size_t available = size - used;
        const bool fin = (frame[0] & 0x80) != 0;
        const int opcode = frame[0] & 0x0F;
        const bool masked = (frame[1] & 0x80) != 0;
        uint64_t length = frame[1] & 0x7F;
        size_t header = 2;
        // A length of 126 means a 16-bit length follows, and 127 a 64-bit one; for example, bytes
        // 0x81 0x7E 0x01 0x00 give a 4-byte header and a length of 256.
        if (length == 126) {
            header = 4;
        } else if (length == 127) {
            header = 10;
        }
        // These bits are in the first two bytes, so such a frame fails before its extended length
        // has even arrived.
        if ((frame[0] & 0x70) != 0 || masked != m_requireMask) {
            m_error = 1002;  // reserved bits, or a client that does not mask
            break;
        }
        if (available < header) {
            break;
        }
        if (header > 2) {
            length = 0;
            for (size_t i = 2; i < header; ++i) {
                length = (length << 8) | frame[i];
            }
            if (length >> 63 != 0) {
                m_error = 1002;
                break;
            }
        }
        const bool known = opcode <= kWsBinary || (opcode >= kWsClose && opcode <= kWsPong);
        if (!known || (isControl(opcode) && (!fin || length > kMaxControlPayload))) {
            m_error = 1002;
            break;
        }
        // With m_maxMessage 1000 and 900 bytes gathered, a 200-byte continuation gives 1100 and
        // fails with 1009.
        if (length > m_maxMessage ||
            (opcode == kWsContinuation && m_message.size() + length > m_maxMessage)) {
            m_error = 1009;
            break;
        }
        const size_t maskSize = masked ? 4 : 0;
        // Checked as a subtraction so that a huge length cannot wrap the sum of header, mask and
        // length.
        if (available < header + maskSize || available - header - maskSize < length) {
            break;
        }
        const uint8_t* mask = frame + header;
        uint8_t* payload = const_cast<uint8_t*>(frame + header + maskSize);
        for (size_t i = 0; masked && i < length; ++i) {
            payload[i] ^= mask[i & 3];  // unmasked in place: the bytes are the caller's buffer
        }
        used += header + maskSize + length;
        if (isControl(opcode)) {
            sink.onControl(opcode, payload, length);
            if (opcode == kWsClose) {
                m_closed = true;  // nothing may follow a CLOSE frame
                break;
            }
            continue;
        }
        // m_messageOpcode is -1 while no fragmented message is under way.
        if ((opcode == kWsContinuation) != (m_messageOpcode >= 0)) {
            m_error = 1002;  // a continuation without a start, or a new start mid-message
            break;
        }
        if (opcode != kWsContinuation && fin) {
            sink.onMessage(opcode, payload, length);
            continue;
        }
        if (opcode != kWsContinuation) {
            m_messageOpcode = opcode;
        }
        m_message.append(reinterpret_cast<const char*>(payload), length);
        if (fin) {
            const int whole = m_messageOpcode;
            m_messageOpcode = -1;
            // Swapping leaves m_message empty for the next message before the sink sees this one.
            std::string message;
            message.swap(m_message);
            sink.onMessage(whole, reinterpret_cast<const uint8_t*>(message.data()), message.size());
        }
    }
    return used;
}

std::string encodeWebSocketFrame(int opcode, const void* data, size_t size, bool fin) {
    std::string frame;
    frame.reserve(size + 10);
    frame += static_cast<char>((fin ? 0x80 : 0) | (opcode & 0x0F));
    // For example, a 300-byte payload is written as 126, 0x01, 0x2C.
    if (size < 126) {
        frame += static_cast<char>(size);
    } else if (size <= 0xFFFF) {
        frame += static_cast<char>(126);
        frame += static_cast<char>(size >> 8);
        frame += static_cast<char>(size & 0xFF);
    } else {
        frame += static_cast<char>(127);
        for (int shift = 56; shift >= 0; shift -= 8) {
            frame += static_cast<char>((static_cast<uint64_t>(size) >> shift) & 0xFF);
        }
    }
    frame.append(static_cast<const char*>(data), size);
    return frame;
}

std::string webSocketAccept(std::string_view key) {
    // The key is joined with the fixed string the WebSocket handshake defines, then hashed with
    // SHA-1 and base64-encoded.
    const std::string text = std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestSize = 0;
    EVP_Digest(text.data(), text.size(), digest, &digestSize, EVP_sha1(), nullptr);
    // A 20-byte SHA-1 digest encodes to 28 characters, well inside this buffer.
    char encoded[64];
    base64Encode(encoded, sizeof(encoded), digest, static_cast<int>(digestSize));
    return encoded;
}

}  // namespace httpev
