// libFuzzer entry: raw bytes into the request parser, the multipart decoder and
// the WebSocket decoder. The first byte picks the decoder, the second the size of
// the pieces the rest arrives in (as a connection reads it).

#include <cstddef>
#include <cstdint>
#include <string>

#include "MultipartDecoder.h"
#include "RequestParser.h"
#include "WebSocketCodec.h"

namespace {

class RequestSink : public httpev::RequestParser::Sink {
public:
    int onHead(httpev::Request& request, httpev::RequestParser::BodyMode& mode) override {
        // A URI ending in 's', such as "/uploads", selects kStream, so inputs can reach both body
        // modes.
        if (!request.uri.empty() && request.uri.back() == 's') {
            mode = httpev::RequestParser::BodyMode::kStream;
        }
        return 0;
    }
    // Reading data[0] on every call puts the delivered bytes under the sanitizers' checks. The
    // counters only keep that read from being dropped.
    void onBodyData(const char* data, size_t size) override { streamed += size + (data[0] & 1); }
    void onRequest(httpev::Request& request) override { total += request.body.size(); }
    size_t streamed = 0;
    size_t total = 0;
};

class PartSink : public httpev::MultipartDecoder::Sink {
public:
    void onPartBegin(std::string_view field, std::string_view file) override {
        total += field.size() + file.size();
    }
    void onPartData(const char* data, size_t size) override { total += size + (data[0] & 1); }
    void onPartEnd() override { ++total; }
    size_t total = 0;
};

class FrameSink : public httpev::WebSocketDecoder::Sink {
public:
    void onMessage(int opcode, const uint8_t* data, size_t size) override {
        total += opcode + size + (size > 0 ? data[size - 1] : 0);
    }
    void onControl(int opcode, const uint8_t* data, size_t size) override {
        total += opcode + size + (size > 0 ? data[0] : 0);
    }
    size_t total = 0;
};

void parseRequests(const std::string& input, size_t step) {
    httpev::Limits limits;
    limits.maxBodyBytes = 4096;
    RequestSink sink;
    httpev::RequestParser parser(sink, limits);
    std::string pending;
    // Feeding stops for good once the parser reports an error.
    for (size_t pos = 0; pos < input.size() && parser.error() == 0; pos += step) {
        pending += input.substr(pos, step);
        size_t used = 0;
        // feed returns how many bytes it took. The rest stay in pending and the next piece is
        // added to them, so a request split across pieces is finished once enough has arrived. A
        // return of 0 waits for more input.
        while (!pending.empty() && (used = parser.feed(pending.data(), pending.size())) > 0) {
            pending.erase(0, used);
        }
    }
}

void decodeMultipart(const std::string& input, size_t step) {
    PartSink sink;
    // The fixed boundary "XyZ" means an input that contains "--XyZ" reaches the part callbacks.
    httpev::MultipartDecoder decoder(sink, "XyZ");
    for (size_t pos = 0; pos < input.size(); pos += step) {
        const std::string piece = input.substr(pos, step);
        // Each piece is fed once and the return value is ignored. Unlike the other two paths, this
        // one keeps no leftover bytes, so the decoder has to hold any partial boundary itself.
        decoder.feed(piece.data(), piece.size());
    }
}

void decodeFrames(const std::string& input, size_t step) {
    FrameSink sink;
    httpev::WebSocketDecoder decoder(4096);
    std::string pending;
    for (size_t pos = 0; pos < input.size() && decoder.error() == 0; pos += step) {
        pending += input.substr(pos, step);
        const size_t used =
            decoder.feed(reinterpret_cast<uint8_t*>(&pending[0]), pending.size(), sink);
        pending.erase(0, used);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    const std::string input(reinterpret_cast<const char*>(data) + 2, size - 2);
    // A second byte of 0 gives a step larger than the input, so everything arrives in one piece.
    // Otherwise pieces are 1 to 255 bytes; a 7 gives 7-byte pieces.
    const size_t step = data[1] == 0 ? input.size() + 1 : data[1];
    // The first byte modulo 3 picks the path: 0 for requests, 1 for multipart, 2 for WebSocket
    // frames.
    switch (data[0] % 3) {
        case 0:
            parseRequests(input, step);
            break;
        case 1:
            decodeMultipart(input, step);
            break;
        default:
            decodeFrames(input, step);
            break;
    }
    return 0;
}
