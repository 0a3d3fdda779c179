/*
 * Tests the WebSocket frame decoder and encoder. A sink records every message and control frame in
 * arrival order, and the feed helper drops consumed bytes from the buffer the way a connection
 * does. Cases cover the handshake accept key, the three payload length encodings in both
 * directions, and fragmented messages with a control frame between fragments. They also cover one
 * frame per call, silence after a close, and protocol or size breaches that stop the decoder with
 * a close code.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HttpTestClient.h"
#include "WebSocketCodec.h"

namespace httpev {
namespace {

struct Received {
    int opcode;
    std::string data;
    bool control;
};

class Frames : public WebSocketDecoder::Sink {
public:
    void onMessage(int opcode, const uint8_t* data, size_t size) override {
        // Fragments are joined before this is called, so data holds the whole message payload.
        got.push_back({opcode, std::string(reinterpret_cast<const char*>(data), size), false});
    }
    void onControl(int opcode, const uint8_t* data, size_t size) override {
        got.push_back({opcode, std::string(reinterpret_cast<const char*>(data), size), true});
    }
    std::vector<Received> got;
};

size_t feed(WebSocketDecoder& decoder, std::string& bytes, Frames& sink) {
    // The decoder reads from the string's own storage. The bytes it reports as used are erased, so
    // the next call starts at an unread frame.
    const size_t used = decoder.feed(reinterpret_cast<uint8_t*>(&bytes[0]), bytes.size(), sink);
    bytes.erase(0, used);
    return used;
}

using httptest::Client;

TEST(WebSocketCodec, AcceptKeyIsTheOneOfRfc6455) {
    EXPECT_EQ(webSocketAccept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WebSocketCodec, PayloadsOfEveryLengthFormRoundTrip) {
    for (size_t size : {0u, 125u, 126u, 65535u, 65536u, 70000u}) {
        const std::string payload(size, 'p');
        // maskedFrame builds a masked frame as a client sends it, which the decoder requires.
        std::string bytes = Client::maskedFrame(kWsBinary, payload);
        // The limit of 1 << 20 bytes lies above the largest payload tried.
        WebSocketDecoder decoder(1 << 20);
        Frames sink;
        // A frame cut anywhere is held until it is whole.
        std::string first = bytes.substr(0, bytes.size() / 2);
        // Half a frame is consumed not at all, so the next call must offer the whole frame again
        // from the caller's buffer.
        EXPECT_EQ(feed(decoder, first, sink), 0u);
        EXPECT_EQ(feed(decoder, bytes, sink), Client::maskedFrame(kWsBinary, payload).size());
        ASSERT_EQ(sink.got.size(), 1u) << size;
        EXPECT_EQ(sink.got[0].data, payload) << size;

        const std::string encoded = encodeWebSocketFrame(kWsText, payload.data(), size);
        // Payloads under 126 bytes take a 2-byte header, those up to 65535 take 4 bytes, and
        // larger ones take 10. The sizes tried sit on both sides of each edge: 125 needs 2, 126
        // needs 4 and 65536 needs 10.
        const size_t header = size < 126 ? 2 : size <= 0xFFFF ? 4 : 10;
        EXPECT_EQ(encoded.size(), header + size);
        EXPECT_EQ(static_cast<uint8_t>(encoded[0]), 0x81);
    }
}

TEST(WebSocketCodec, FragmentsJoinAroundControlFramesFedAllAtOnceOrAFrameAtATime) {
    const std::string frames[] = {Client::maskedFrame(kWsText, "Hel", false),
                                  Client::maskedFrame(kWsPing, "p"),
                                  Client::maskedFrame(kWsContinuation, "lo", false),
                                  Client::maskedFrame(kWsContinuation, "!", true)};
    // SIZE_MAX lets one call take all four frames. A limit of 1 allows a single frame per call, so
    // used must match that frame's size.
    for (const size_t maxFrames : {SIZE_MAX, size_t{1}}) {
        std::string bytes = frames[0] + frames[1] + frames[2] + frames[3];
        WebSocketDecoder decoder(100);
        Frames sink;
        for (size_t call = 0; !bytes.empty() && call < 4; ++call) {
            const size_t used =
                decoder.feed(reinterpret_cast<uint8_t*>(&bytes[0]), bytes.size(), sink, maxFrames);
            EXPECT_EQ(used, maxFrames == 1 ? frames[call].size() : bytes.size()) << call;
            bytes.erase(0, used);
        }
        EXPECT_EQ(decoder.error(), 0) << maxFrames;
        // The ping arrives first, between the fragments, and the three text fragments come out as
        // one message.
        ASSERT_EQ(sink.got.size(), 2u) << maxFrames;
        EXPECT_TRUE(sink.got[0].control);
        EXPECT_EQ(sink.got[0].opcode, kWsPing);
        EXPECT_EQ(sink.got[1].opcode, kWsText);
        EXPECT_EQ(sink.got[1].data, "Hello!");
    }
}

TEST(WebSocketCodec, NothingIsReadAfterAClose) {
    std::string bytes =
        Client::maskedFrame(kWsClose, "\x03\xE8") + Client::maskedFrame(kWsText, "late");
    WebSocketDecoder decoder(100);
    Frames sink;
    feed(decoder, bytes, sink);
    // Decoding stops after the close frame, so the text frame behind it is never delivered, and
    // this does not count as an error.
    ASSERT_EQ(sink.got.size(), 1u);
    EXPECT_EQ(sink.got[0].opcode, kWsClose);
    EXPECT_EQ(decoder.error(), 0);
}

TEST(WebSocketCodec, BreachesStopTheDecoderWithTheirCloseCode) {
    // The encoder writes unmasked frames, so the decoder refuses this as client input.
    std::string unmasked = encodeWebSocketFrame(kWsText, "x", 1);
    std::string reserved = Client::maskedFrame(kWsText, "x");
    // Sets a reserved bit in the first header byte.
    reserved[0] = static_cast<char>(reserved[0] | 0x40);
    const std::string hugeLength("\x82\xFF\x80\x00\x00\x00\x00\x00\x00\x01mask", 14);
    const struct {
        const char* name;
        std::string bytes;
        int code;
    } cases[] = {
        {"unmasked client frame", unmasked, 1002},
        {"reserved bit", reserved, 1002},
        {"unknown opcode", Client::maskedFrame(3, "x"), 1002},
        {"long control frame", Client::maskedFrame(kWsPing, std::string(126, 'c')), 1002},
        {"fragmented control frame", Client::maskedFrame(kWsPing, "c", false), 1002},
        {"continuation without start", Client::maskedFrame(kWsContinuation, "x"), 1002},
        {"new message mid-message",
         Client::maskedFrame(kWsText, "a", false) + Client::maskedFrame(kWsText, "b"), 1002},
        {"64-bit length with the top bit", hugeLength, 1002},
        {"frame over the limit", Client::maskedFrame(kWsBinary, std::string(101, 'b')), 1009},
        {"joined message over the limit",
         Client::maskedFrame(kWsText, std::string(60, 'a'), false) +
             Client::maskedFrame(kWsContinuation, std::string(60, 'a')),
         1009},
    };
    for (const auto& c : cases) {
        WebSocketDecoder decoder(100);
        Frames sink;
        std::string bytes = c.bytes;
        feed(decoder, bytes, sink);
        // Protocol breaches end with 1002. Exceeding the limit of 100 ends with 1009, whether in
        // one frame or in joined fragments: the last case reaches 60 + 60 = 120 bytes although
        // each frame fits.
        EXPECT_EQ(decoder.error(), c.code) << c.name;
        std::string more = Client::maskedFrame(kWsText, "after");
        // Once stopped, the decoder consumes nothing more and delivers no later message.
        EXPECT_EQ(feed(decoder, more, sink), 0u) << c.name;
        for (const auto& r : sink.got) {
            EXPECT_NE(r.data, "after") << c.name;
        }
    }
}

}  // namespace
}  // namespace httpev
