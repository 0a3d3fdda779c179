/*
 * Tests the incremental HTTP request parser through a sink that records finished requests, can ask
 * for a body to be streamed, and can refuse a request from its head. Input is fed in pieces the
 * way a connection reads it, and each result must not depend on the piece size. Cases cover
 * pipelined requests with length-delimited, chunked and absent bodies, limits and refusals with
 * the status the parser reports, the body bytes still wanted, and an upgrade that leaves the bytes
 * after its head unread.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RequestParser.h"

namespace httpev {
namespace {

/// Collects what the parser reports; streams bodies when asked.
class Collector : public RequestParser::Sink {
public:
    // Called once the head is parsed. Switching mode to kStream sends the body to onBodyData
    // rather than into the request's body, and a nonzero return stops the parser with that status.
    int onHead(Request&, RequestParser::BodyMode& mode) override {
        if (stream) {
            mode = RequestParser::BodyMode::kStream;
        }
        return refuseWith;
    }
    void onBodyData(const char* data, size_t size) override { streamed.append(data, size); }
    void onRequest(Request& request) override { requests.push_back(request); }

    bool stream = false;
    int refuseWith = 0;
    std::string streamed;
    std::vector<Request> requests;
};

/// Feeds text in pieces of step bytes, going on after each complete request as a
/// connection does; the parser's error when it stopped on one.
int feedAll(RequestParser& parser, const std::string& text, size_t step) {
    size_t pos = 0;
    std::string pending;
    // Unconsumed bytes stay in pending and are offered again together with the next piece, since
    // feed may take less than it is given.
    while (pos < text.size() || !pending.empty()) {
        if (pos < text.size()) {
            pending += text.substr(pos, step);
            pos += step;
        }
        size_t used = 0;
        // Feeding repeats while it makes progress, because one call can stop at the end of a
        // request and leave the next pipelined one in pending.
        do {
            used = parser.feed(pending.data(), pending.size());
            pending.erase(0, used);
            if (parser.error() != 0) {
                return parser.error();
            }
        } while (used > 0 && !pending.empty());
        // Once all input is read and nothing more is consumed, looping again would spin forever,
        // so the loop ends with the leftover bytes unused.
        if (pos >= text.size() && used == 0) {
            break;
        }
    }
    return 0;
}

TEST(RequestParser, PipelinedRequestsComeOutOneByOneWhateverTheReadSizes) {
    const std::string text =
        "GET /a/b?x=1&y=2 HTTP/1.1\r\nHost: h\r\n\r\n"
        "POST /form HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello"
        "POST /chunked HTTP/1.1\r\nTransfer-Encoding: "
        "chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n"
        "GET /old HTTP/1.0\r\n\r\n";
    // Piece sizes run from one byte, which cuts every token, up to one read that holds all four
    // requests.
    for (size_t step : {1u, 7u, 64u, 4096u}) {
        Limits limits;
        Collector sink;
        RequestParser parser(sink, limits);
        EXPECT_EQ(feedAll(parser, text, step), 0) << step;
        ASSERT_EQ(sink.requests.size(), 4u) << step;
        EXPECT_EQ(sink.requests[0].method, "GET");
        EXPECT_EQ(sink.requests[0].uri, "/a/b");
        EXPECT_EQ(sink.requests[0].query, "x=1&y=2");
        EXPECT_EQ(sink.requests[0].target, "/a/b?x=1&y=2");
        // Header lookup ignores case.
        ASSERT_NE(sink.requests[0].header("HOST"), nullptr);
        EXPECT_EQ(*sink.requests[0].header("host"), "h");
        // An HTTP/1.1 request without a Connection header is kept alive.
        EXPECT_TRUE(sink.requests[0].keepAlive);
        EXPECT_EQ(sink.requests[1].body, "hello");
        // Chunks of 3 and 2 bytes are joined into one body.
        EXPECT_EQ(sink.requests[2].body, "abcde");
        EXPECT_EQ(sink.requests[3].versionMinor, 0);
        EXPECT_FALSE(sink.requests[3].keepAlive) << "HTTP/1.0 closes unless asked to keep alive";
    }
}

TEST(RequestParser, RequestsBeyondTheLimitsAreRefusedWithTheirStatus) {
    Limits limits;
    limits.maxHeaderBytes = 8192;
    limits.maxBodyBytes = 100;
    const struct {
        const char* name;
        std::string text;
        int status;
    } cases[] = {
        {"garbage", "NOT HTTP AT ALL\r\n\r\n", 400},
        {"bad chunk size", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
        {"head of 9 KB", "GET / HTTP/1.1\r\nX-Big: " + std::string(9000, 'a') + "\r\n\r\n", 431},
        {"target of 9 KB", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n", 414},
        {"declared body too big", "POST / HTTP/1.1\r\nContent-Length: 101\r\n\r\n", 413},
        {"chunked body too big",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n65\r\n" + std::string(101, 'b') +
             "\r\n0\r\n\r\n",
         413},
    };
    for (const auto& c : cases) {
        Collector sink;
        RequestParser parser(sink, limits);
        // The status is expected even though no body follows. The declared length of 101 is
        // refused from the head alone, and chunk size 65 is hex for 101, one byte over
        // maxBodyBytes.
        EXPECT_EQ(feedAll(parser, c.text, 4096), c.status) << c.name;
        // A refused request never reaches onRequest.
        EXPECT_TRUE(sink.requests.empty()) << c.name;
    }
}

// A head of about 7.9 KB, fed 100 bytes at a time, passes under the default Limits.
TEST(RequestParser, HeadUpToTheLimitIsAccepted) {
    Limits limits;
    Collector sink;
    RequestParser parser(sink, limits);
    EXPECT_EQ(
        feedAll(parser, "GET / HTTP/1.1\r\nX-Big: " + std::string(7900, 'a') + "\r\n\r\n", 100), 0);
    EXPECT_EQ(sink.requests.size(), 1u);
}

TEST(RequestParser, StreamedBodiesPassThroughWithoutTheBodyLimit) {
    Limits limits;
    // A buffered body would be refused at 10 bytes. Streamed, all 5000 bytes reach onBodyData in
    // 333-byte pieces.
    limits.maxBodyBytes = 10;
    Collector sink;
    sink.stream = true;
    RequestParser parser(sink, limits);
    const std::string body(5000, 'z');
    EXPECT_EQ(feedAll(parser, "POST /upload HTTP/1.1\r\nContent-Length: 5000\r\n\r\n" + body, 333),
              0);
    EXPECT_EQ(sink.streamed, body);
    ASSERT_EQ(sink.requests.size(), 1u);
    // onRequest still fires at the body's end, with nothing buffered in body.
    EXPECT_TRUE(sink.requests[0].body.empty());
}

TEST(RequestParser, TheBodyBytesWantedAreWhatTheBodyBeingReadStillAsksFor) {
    const struct {
        const char* name;
        std::string text;  // fed at once
        uint64_t wanted;
    } cases[] = {
        {"a head being read", "POST /a HTTP/1.1\r\nContent-Len", 0},
        {"part of a body",
         "POST /a HTTP/1.1\r\nContent-Length: 1000\r\n\r\n" + std::string(100, 'b'), 900},
        {"a whole request", "POST /a HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", 0},
        {"part of a chunk", "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n400\r\nabc",
         1021},
    };
    for (const auto& c : cases) {
        Collector sink;
        Limits limits;
        RequestParser parser(sink, limits);
        // Every case is consumed whole, including the incomplete ones.
        EXPECT_EQ(parser.feed(c.text.data(), c.text.size()), c.text.size()) << c.name;
        // A head still being read wants 0. With Content-Length 1000 and 100 bytes in, 900 remain.
        // Chunk size 400 is hex for 1024, so after 3 bytes arrive, 1021 are wanted for that chunk.
        EXPECT_EQ(parser.bodyBytesWanted(), c.wanted) << c.name;
    }
}

TEST(RequestParser, AHeadTheSinkRefusesStopsWithItsStatus) {
    Limits limits;
    Collector sink;
    sink.refuseWith = 403;
    RequestParser parser(sink, limits);
    // The status returned by onHead becomes the parser's error.
    EXPECT_EQ(feedAll(parser, "GET / HTTP/1.1\r\n\r\n", 4096), 403);
}

TEST(RequestParser, AnUpgradeStopsAtTheEndOfTheHeadAndLeavesTheRest) {
    Limits limits;
    Collector sink;
    RequestParser parser(sink, limits);
    const std::string head =
        "GET /api/ws HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n";
    const std::string text = head + "\x81\x80rest";
    // For an upgrade request, feed stops right after the head and returns only the head's length,
    // leaving the following bytes to the caller.
    const size_t used = parser.feed(text.data(), text.size());
    EXPECT_EQ(used, head.size());
    ASSERT_EQ(sink.requests.size(), 1u);
    EXPECT_TRUE(sink.requests[0].upgrade);
}

}  // namespace
}  // namespace httpev
