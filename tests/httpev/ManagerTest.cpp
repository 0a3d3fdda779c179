#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HttpTestClient.h"
#include "ServingLoop.h"
#include "TcpConnection.h"
#include "TestSupport.h"

// The sanitizers' allocators count their own bytes; glibc's malloc does not see them.
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace httpev {
namespace {

using httptest::Client;
using httptest::kWaitMs;
using httptest::Response;
using httptest::ServingLoop;

std::string okReply(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

/// Answers every request with its method and target.
void echo(Connection& c, const Event& e) {
    if (e.type == EventType::kRequest) {
        c.send(okReply(e.request->method + " " + e.request->target + " " + e.request->body));
    }
}

TEST(Manager, KeepAliveAndPipelinedRequestsAreAnsweredInOrderOnOneConnection) {
    ServingLoop loop(echo);
    ASSERT_TRUE(loop.bound);
    loop.start();
    Client client(loop.port());
    ASSERT_TRUE(client.connected());
    EXPECT_EQ(client.request("GET", "/one").body, "GET /one ");
    ASSERT_TRUE(client.sendRaw(
        "POST /two HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcGET /three?q HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(client.read().body, "POST /two abc");
    EXPECT_EQ(client.read().body, "GET /three?q ");
}

TEST(Manager, ConnectionsCloseAfterHttp10RequestsAndConnectionClose) {
    ServingLoop loop(echo);
    loop.start();
    for (const char* request :
         {"GET /a HTTP/1.0\r\n\r\n", "GET /a HTTP/1.1\r\nConnection: close\r\n\r\n"}) {
        Client client(loop.port());
        ASSERT_TRUE(client.sendRaw(request));
        EXPECT_EQ(client.read().status, 200) << request;
        EXPECT_TRUE(client.closedByPeer()) << request;
    }
    Client keep(loop.port());
    ASSERT_TRUE(keep.sendRaw("GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
    EXPECT_EQ(keep.read().status, 200);
    EXPECT_EQ(keep.request("GET", "/b").status, 200);
}

TEST(Manager, MalformedAndOversizedRequestsGetTheirStatusAndAClose) {
    Limits limits;
    limits.maxBodyBytes = 16;
    ServingLoop loop(echo, limits);
    loop.start();
    const struct {
        std::string request;
        int status;
    } cases[] = {
        {"BREW /pot HTCPCP/1.0\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nX: " + std::string(9000, 'x') + "\r\n\r\n", 431},
        {"POST / HTTP/1.1\r\nContent-Length: 17\r\n\r\n", 413},
    };
    for (const auto& c : cases) {
        Client client(loop.port());
        ASSERT_TRUE(client.sendRaw(c.request));
        EXPECT_EQ(client.read().status, c.status);
        EXPECT_TRUE(client.closedByPeer());
    }
}

TEST(Manager, EndpointsMatchTheirPrefixOnASlashBoundaryAndTheLongestWins) {
    ServingLoop loop(echo);
    auto named = [](const char* name) {
        return [name](Connection& c, const Event& e) {
            if (e.type == EventType::kRequest) {
                c.send(okReply(name));
            }
        };
    };
    loop.addEndpoint("/rec", named("rec"), false);
    loop.addEndpoint("/rec/deep", named("deep"), false);
    loop.start();
    Client client(loop.port());
    const struct {
        const char* target;
        const char* by;
    } cases[] = {
        {"/rec", "rec"},        {"/rec/a.ps", "rec"},        {"/rec/deep/x", "deep"},
        {"/rec/deeper", "rec"}, {"/record", "GET /record "}, {"/rec?x", "rec"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(client.request("GET", c.target).body, c.by) << c.target;
    }
}

TEST(Manager, WorkPostedToAConnectionReachesOnlyThatOneAndANewerConnectionNever) {
    std::promise<uint64_t> firstId;
    std::promise<uint64_t> secondId;
    std::atomic<int> requests{0};
    ServingLoop loop([&](Connection& c, const Event& e) {
        if (e.type == EventType::kRequest) {
            c.deferReply();
            (requests++ == 0 ? firstId : secondId).set_value(c.getId());
        }
    });
    loop.start();
    uint64_t gone = 0;
    {
        Client first(loop.port());
        ASSERT_TRUE(first.sendRaw("GET /wait HTTP/1.1\r\n\r\n"));
        auto future = firstId.get_future();
        ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        gone = future.get();
        EXPECT_GT(gone, 0u);
    }
    Client second(loop.port());
    ASSERT_TRUE(second.sendRaw("GET /wait HTTP/1.1\r\n\r\n"));
    auto future = secondId.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_GT(future.get(), gone) << "ids are never reused";
    // Work for the closed connection must not land on the new one, whatever id it got.
    loop.manager.post(gone, [](Connection& c) { c.send(okReply("stray")); });
    loop.manager.broadcast([](Connection& c) {
        c.send(okReply("to all"));
        c.endDeferredReply();
    });
    EXPECT_EQ(second.read().body, "to all");
}

TEST(Manager, RequestsWaitBehindADeferredReply) {
    std::promise<void> deferred;
    ServingLoop loop([&](Connection& c, const Event& e) {
        if (e.type != EventType::kRequest) {
            return;
        }
        if (e.request->uri == "/later") {
            c.deferReply();
            deferred.set_value();
        } else {
            c.send(okReply("now " + e.request->uri));
        }
    });
    loop.start();
    Client client(loop.port());
    ASSERT_TRUE(client.sendRaw("GET /later HTTP/1.1\r\n\r\nGET /next HTTP/1.1\r\n\r\n"));
    // The deferred answer comes from another thread, after /next was already sent.
    ASSERT_EQ(deferred.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    loop.manager.broadcast([&](Connection& c) {
        if (c.isReplyDeferred()) {
            c.send(okReply("later"));
            c.endDeferredReply();
        }
    });
    EXPECT_EQ(client.read().body, "later");
    EXPECT_EQ(client.read().body, "now /next");
}

TEST(Manager, WebSocketFramesArriveWholeAndPingIsAnswered) {
    std::promise<std::string> message;
    ServingLoop loop([&](Connection& c, const Event& e) {
        if (e.type == EventType::kWebSocketRequest && e.request->uri != "/ws") {
            c.addFlags(Connection::kCloseNow);
        } else if (e.type == EventType::kWebSocketFrame) {
            message.set_value(std::to_string(e.flags) + ":" +
                              std::string(reinterpret_cast<const char*>(e.data), e.size));
            c.sendWebSocketFrame(2, e.data, e.size);
        }
    });
    loop.start();
    Client refused(loop.port());
    EXPECT_FALSE(refused.upgrade("/elsewhere"));
    EXPECT_TRUE(refused.closedByPeer());

    Client client(loop.port());
    ASSERT_TRUE(client.upgrade("/ws"));
    ASSERT_TRUE(client.sendRaw(Client::maskedFrame(9, "hi")));
    int first = 0;
    std::string payload;
    ASSERT_TRUE(client.readFrame(first, payload));
    EXPECT_EQ(first, 0x8A);
    EXPECT_EQ(payload, "hi");
    const std::string big(70000, 'b');
    ASSERT_TRUE(client.sendRaw(Client::maskedFrame(1, big.substr(0, 10), false) +
                               Client::maskedFrame(0, big.substr(10))));
    ASSERT_TRUE(client.readFrame(first, payload));
    EXPECT_EQ(first, 0x82);
    EXPECT_EQ(payload, big);
    EXPECT_EQ(message.get_future().get(), "129:" + big);
    ASSERT_TRUE(client.sendRaw(Client::maskedFrame(8, "\x03\xE8")));
    ASSERT_TRUE(client.readFrame(first, payload));
    EXPECT_EQ(first, 0x88);
    EXPECT_EQ(payload, "\x03\xE8");
    EXPECT_TRUE(client.closedByPeer());
}

/// The bytes the process has allocated and not freed.
size_t heapInUse() {
    if (__sanitizer_get_current_allocated_bytes != nullptr) {
        return __sanitizer_get_current_allocated_bytes();
    }
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

TEST(Manager,
     AWebSocketClientThatKeepsABacklogAndThenReadsAsFastAsItIsSentLeavesNothingItReadAtTheService) {
    // A client that sends is held back once its answers stand above a small mark, so
    // the backlog is what the application queues itself, as a feed pushed to a page.
    const std::string payload(60000, 'e');
    // 9.6 MB left unread: several times what the sockets of both sides hold.
    constexpr int kBacklog = 160;
    ServingLoop loop([&payload](Connection& c, const Event& e) {
        for (int i = 0; e.type == EventType::kWebSocketReady && i < kBacklog; ++i) {
            c.sendWebSocketFrame(2, payload.data(), payload.size());
        }
    });
    loop.start();
    // A small window, so that little of the backlog waits in the sockets.
    Client client(loop.port(), "127.0.0.1", 65536);
    ASSERT_TRUE(client.upgrade("/ws"));
    // From now on the application queues a frame for every frame the client reads:
    // the output never drains, and what the client reads must not stay behind at
    // the service.
    const size_t before = heapInUse();
    constexpr int kRounds = 16 * kBacklog;
    int first = 0;
    std::string frame;
    for (int round = 1; round <= kRounds; ++round) {
        ASSERT_TRUE(client.readFrame(first, frame)) << "round " << round;
        loop.manager.broadcast(
            [&payload](Connection& c) { c.sendWebSocketFrame(2, payload.data(), payload.size()); });
    }
    const size_t after = heapInUse();
    const size_t grown = after - std::min(before, after);
    const size_t read = static_cast<size_t>(kRounds) * payload.size();
    EXPECT_LT(grown, read / 4) << "grew by " << grown << " bytes while the client read " << read;
}

/// A stream of numbered requests of one kind and the answers that a client of it reads.
struct UnreadAnswersCase {
    const char* name;
    bool webSocket;
    std::string (*request)(int number);
    /// Reads the next answer; whether it is the whole answer to request number.
    bool (*readAnswer)(Client& client, int number);
};

std::string numbered(int number, size_t size) {
    std::string text = std::to_string(number);
    text.resize(size, '.');
    return text;
}

std::string numberedPing(int number) { return Client::maskedFrame(9, numbered(number, 125)); }

bool readNumberedPong(Client& client, int number) {
    int first = 0;
    std::string payload;
    return client.readFrame(first, payload) && first == 0x8A && payload == numbered(number, 125);
}

std::string numberedGet(int number) {
    return "GET /" + numbered(number, 1000) + " HTTP/1.1\r\n\r\n";
}

bool readNumberedEcho(Client& client, int number) {
    return client.read().body == "GET /" + numbered(number, 1000) + " ";
}

TEST(Manager, AClientThatReadsNoneOfItsAnswersIsHeldBackAndThenGetsEveryAnswerInOrder) {
    ServingLoop loop(echo);
    loop.start();
    const UnreadAnswersCase cases[] = {
        {"WebSocket pings", true, numberedPing, readNumberedPong},
        {"pipelined GETs", false, numberedGet, readNumberedEcho},
    };
    for (const auto& c : cases) {
        // 16 MiB of requests, far more than the sockets of both sides hold.
        std::string stream;
        std::vector<size_t> ends;
        for (int number = 0; stream.size() < (16u << 20); ++number) {
            stream += c.request(number);
            ends.push_back(stream.size());
        }
        Client client(loop.port(), "127.0.0.1", 65536);
        ASSERT_TRUE(!c.webSocket || client.upgrade("/ws")) << c.name;
        const size_t before = heapInUse();
        const size_t sent = client.sendWhileTaken(stream, 500);
        const size_t grown = heapInUse() - std::min(before, heapInUse());
        EXPECT_LT(grown, 4u << 20) << c.name << ": the service grew by " << grown
                                   << " bytes while the client sent " << sent;
        // Once the client reads, the service reads and answers on: every request
        // sent whole gets its whole answer, in order, on the same connection.
        const auto whole = std::upper_bound(ends.begin(), ends.end(), sent) - ends.begin();
        for (int number = 0; number < whole; ++number) {
            ASSERT_TRUE(c.readAnswer(client, number)) << c.name << ": answer " << number;
        }
        EXPECT_FALSE(client.hasInput(0)) << c.name;
    }
}

TEST(Manager, AProtocolBreachOnAWebSocketClosesItWithItsCode) {
    ServingLoop loop([](Connection&, const Event&) {});
    loop.start();
    Client client(loop.port());
    ASSERT_TRUE(client.upgrade("/ws"));
    ASSERT_TRUE(client.sendRaw(std::string("\x81\x01x", 3)));  // not masked
    int first = 0;
    std::string payload;
    ASSERT_TRUE(client.readFrame(first, payload));
    EXPECT_EQ(first, 0x88);
    EXPECT_EQ(payload, "\x03\xEA");  // 1002
    EXPECT_TRUE(client.closedByPeer());
}

/// Echoes like echo, but defers "/later" until answerDeferred; counts the deferrals.
class DeferringEcho {
public:
    void onEvent(Connection& c, const Event& e) {
        if (e.type != EventType::kRequest || e.request->uri != "/later") {
            echo(c, e);
            return;
        }
        c.deferReply();
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_deferred;
        m_changed.notify_all();
    }

    /// Waits (5 s at most) until count requests have been deferred.
    bool waitDeferred(int count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(5),
                                  [&] { return m_deferred >= count; });
    }

    static void answerDeferred(Manager& manager) {
        manager.broadcast([](Connection& c) {
            if (c.isReplyDeferred()) {
                c.send(okReply("later"));
                c.endDeferredReply();
            }
        });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_deferred = 0;
};

TEST(Manager, AFullTableClosesTheConnectionThatWaitedLongestButNeverOneBeingAnswered) {
    Limits limits;
    limits.maxConnections = 2;
    DeferringEcho handler;
    ServingLoop loop([&](Connection& c, const Event& e) { handler.onEvent(c, e); }, limits);
    loop.start();
    Client answering(loop.port());  // the oldest, but its answer is under way
    ASSERT_TRUE(answering.sendRaw("GET /later HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(handler.waitDeferred(1));
    Client waiting(loop.port());
    EXPECT_EQ(waiting.request("GET", "/a").status, 200);

    Client newcomer(loop.port());
    EXPECT_EQ(newcomer.request("GET", "/b").status, 200);
    EXPECT_TRUE(waiting.closedByPeer());

    // Every connection held is being answered now: none gives way, the newcomer is refused.
    ASSERT_TRUE(newcomer.sendRaw("GET /later HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(handler.waitDeferred(2));
    Client refused(loop.port());
    EXPECT_TRUE(refused.closedByPeer());
    DeferringEcho::answerDeferred(loop.manager);
    EXPECT_EQ(answering.read().body, "later");
    EXPECT_EQ(newcomer.read().body, "later");
}

TEST(Manager, OneClientAddressHoldsOnlyItsShareAndItsNewestConnectionClosesItsOldest) {
    Limits limits;
    limits.maxConnectionsPerAddress = 2;
    ServingLoop loop(echo, limits);
    loop.start();
    const std::string head = "GET /slow HTTP/1.1\r\n";
    Client first(loop.port(), "127.0.0.2");
    Client second(loop.port(), "127.0.0.2");
    ASSERT_TRUE(first.sendRaw(head) && second.sendRaw(head));  // slow clients: heads half sent
    Client elsewhere(loop.port(), "127.0.0.3");
    EXPECT_EQ(elsewhere.request("GET", "/other").status, 200);

    Client third(loop.port(), "127.0.0.2");
    EXPECT_EQ(third.request("GET", "/third").body, "GET /third ");
    EXPECT_TRUE(first.closedByPeer());
    ASSERT_TRUE(second.sendRaw("\r\n"));
    EXPECT_EQ(second.read().body, "GET /slow ");
    EXPECT_EQ(elsewhere.request("GET", "/other").status, 200) << "other addresses keep theirs";
}

TEST(Manager, WebSocketsBeyondTheirOwnShareGet503WhileRequestsOfTheirAddressAreServed) {
    Limits limits;
    limits.maxWebSockets = 3;
    limits.maxWebSocketsPerAddress = 2;
    ServingLoop loop(echo, limits);
    loop.start();
    const struct {
        const char* source;
        int status;
    } cases[] = {
        {"127.0.0.2", 101}, {"127.0.0.2", 101}, {"127.0.0.2", 503},  // the address's share
        {"127.0.0.3", 101}, {"127.0.0.4", 503},                      // the share of all
    };
    std::vector<std::unique_ptr<Client>> held;
    for (const auto& c : cases) {
        held.push_back(std::make_unique<Client>(loop.port(), c.source));
        const Response r = held.back()->handshake("/ws");
        EXPECT_EQ(r.status, c.status) << c.source;
        if (c.status == 503) {
            EXPECT_EQ(r.header("connection"), "close") << c.source;
            EXPECT_TRUE(held.back()->closedByPeer()) << c.source;
        }
    }
    Client plain(loop.port(), "127.0.0.2");
    EXPECT_EQ(plain.request("GET", "/a").body, "GET /a ");

    held.front().reset();  // a place of the WebSockets is free again once the service sees it go
    int status = 0;
    for (int attempt = 0; attempt < 100 && status != 101; ++attempt) {
        status = Client(loop.port(), "127.0.0.4").handshake("/ws").status;
    }
    EXPECT_EQ(status, 101);
}

/// Records the connections that became WebSockets and those that closed, in order.
class ConnectionLog {
public:
    void onEvent(Connection& c, const Event& e) {
        if (e.type == EventType::kPoll) {
            ++m_polls;
            return;
        }
        if (e.type != EventType::kWebSocketReady && e.type != EventType::kClose) {
            return;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        (e.type == EventType::kClose ? m_closed : m_webSockets).push_back(c.getId());
        m_changed.notify_all();
    }

    /// Waits up to ms until count connections have closed; the ids of those closed.
    std::vector<uint64_t> waitClosed(size_t count, int ms) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::milliseconds(ms),
                           [&] { return m_closed.size() >= count; });
        return m_closed;
    }

    std::vector<uint64_t> webSockets() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_webSockets;
    }

    /// The poll events so far: one per open connection and round of the service.
    size_t polls() const { return m_polls; }

private:
    std::atomic<size_t> m_polls{0};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<uint64_t> m_webSockets;
    std::vector<uint64_t> m_closed;
};

/// Answers every request with reply, holding its round holdMs longer (a handler that
/// takes its time), and tells log of the connections' events.
ServingLoop::EventFunction answeringWith(const std::string& reply, ConnectionLog& log,
                                         int holdMs = 0) {
    return [&reply, &log, holdMs](Connection& c, const Event& e) {
        if (e.type == EventType::kRequest) {
            c.send(reply);
            std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
        }
        log.onEvent(c, e);
    };
}

TEST(Manager, AnAnswerItsClientTakesNothingOfIsClosedAtTheStallTimeWhileASlowReaderGetsItAll) {
    Limits limits;
    limits.sendStallSeconds = 1;
    // More than the sockets on both sides hold, so the answer waits for its client.
    const std::string body(16 << 20, 'd');
    const std::string reply = okReply(body);
    ConnectionLog log;
    ServingLoop loop(answeringWith(reply, log), limits);
    loop.start();
    Client stalled(loop.port());
    // A window that every chunk it reads opens again, so that the service sees
    // bytes taken in every round.
    Client slow(loop.port(), "127.0.0.1", 65536);
    ASSERT_TRUE(stalled.sendRaw("GET /stalled HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(slow.sendRaw("GET /slow HTTP/1.1\r\n\r\n"));
    // Thirty rounds of 100 ms, three times the stall time: the slow reader takes a
    // chunk in each, and must never be the second connection closed.
    for (int round = 0; round < 30; ++round) {
        ASSERT_TRUE(slow.readSome(kWaitMs));
        ASSERT_LE(log.waitClosed(2, 100).size(), 1u);
    }
    EXPECT_EQ(log.waitClosed(1, kWaitMs).size(), 1u) << "the stalled answer is closed";
    EXPECT_EQ(slow.read().body.size(), body.size());
}

TEST(Manager, TheTimeAHandlerTakesIsNoSilenceOfTheClientWhoseAnswerItQueued) {
    Limits limits;
    limits.sendStallSeconds = 1;
    const std::string body(4 << 20, 'h');
    const std::string reply = okReply(body);
    ConnectionLog log;
    ServingLoop loop(answeringWith(reply, log, 1500), limits);  // longer than the stall time
    loop.start();
    Client reader(loop.port(), "127.0.0.1", 65536);
    ASSERT_TRUE(reader.sendRaw("GET /slowly-made HTTP/1.1\r\n\r\n"));
    // The reader takes a chunk every 300 ms, as it would while it shows what it read:
    // the answer reaches it only once the handler is done, and it has taken nothing
    // for the stall time only when counted from before the handler.
    for (int round = 0; round < 10; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_TRUE(reader.readSome(kWaitMs)) << "round " << round;
        ASSERT_TRUE(log.waitClosed(1, 0).empty()) << "round " << round;
    }
    EXPECT_EQ(reader.read().body.size(), body.size());
}

/// Requests small enough to be read in one go, each answered with 64 KiB.
std::string largeAnswer(std::string_view to) {
    return std::string(to) + std::string(64 << 10, 'a');
}

std::string shortGet(int number) { return "GET /" + std::to_string(number) + " HTTP/1.1\r\n\r\n"; }

bool readLargeEcho(Client& client, int number) {
    return client.read().body == largeAnswer("/" + std::to_string(number));
}

std::string shortFrame(int number) { return Client::maskedFrame(1, std::to_string(number)); }

bool readLargeFrame(Client& client, int number) {
    int first = 0;
    std::string payload;
    return client.readFrame(first, payload) && payload == largeAnswer(std::to_string(number));
}

TEST(Manager, InputHeldBackBehindItsAnswersIsReadOnOnceTheyDrainWithoutNewInputAndNoSpin) {
    ConnectionLog log;
    ServingLoop loop([&log](Connection& c, const Event& e) {
        if (e.type == EventType::kRequest) {
            c.send(okReply(largeAnswer(e.request->uri)));
        } else if (e.type == EventType::kWebSocketFrame) {
            const std::string answer =
                largeAnswer(std::string_view(reinterpret_cast<const char*>(e.data), e.size));
            c.sendWebSocketFrame(2, answer.data(), answer.size());
        }
        log.onEvent(c, e);
    });
    loop.pollWaitMs = -1;  // no round but those the connections ask for
    loop.start();
    const UnreadAnswersCase cases[] = {
        {"pipelined GETs", false, shortGet, readLargeEcho},
        {"WebSocket frames", true, shortFrame, readLargeFrame},
    };
    for (const auto& c : cases) {
        Client client(loop.port());
        ASSERT_TRUE(!c.webSocket || client.upgrade("/ws")) << c.name;
        // One send that the service reads at once, whose answers pass the mark at
        // which it parses no further: the rest waits for them to drain, and no byte
        // more comes to wake the service.
        std::string requests;
        constexpr int kRequests = 32;
        for (int number = 0; number < kRequests; ++number) {
            requests += c.request(number);
        }
        ASSERT_TRUE(client.sendRaw(requests)) << c.name;
        for (int number = 0; number < kRequests; ++number) {
            ASSERT_TRUE(c.readAnswer(client, number)) << c.name << ": answer " << number;
        }
        const size_t before = log.polls();
        EXPECT_FALSE(client.hasInput(200)) << c.name;
        EXPECT_LT(log.polls() - before, 10u)
            << c.name << ": the service sleeps once all is answered";
    }
}

TEST(Manager, EveryPipelinedRequestIsAnsweredAtOnceBehindWhatHeldItUpAndAfterAHalfClose) {
    testsupport::ScratchFolder folder;
    const std::string content(100 << 10, 'f');
    const std::string file = folder.write("answer.bin", content);
    ServingLoop loop([&file, &content](Connection& c, const Event& e) {
        if (e.type != EventType::kRequest) {
            return;
        }
        if (e.request->uri.rfind("/file/", 0) != 0) {
            c.send(okReply(largeAnswer(e.request->uri)));
            return;
        }
        c.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(content.size()) + "\r\n\r\n");
        c.sendFile(open(file.c_str(), O_RDONLY | O_CLOEXEC), 0, content.size());
    });
    loop.pollWaitMs = -1;  // no round but those the connections ask for
    loop.start();
    const struct {
        const char* name;
        const char* path;
        bool halfClose;  // the client ends its sending side once its requests are sent
    } cases[] = {
        {"64 KiB answers", "/memory/", false},
        {"64 KiB answers, then a half-close", "/memory/", true},
        {"a 100 KiB file", "/file/", false},
        {"a 100 KiB file, then a half-close", "/file/", true},
    };
    for (const auto& c : cases) {
        // One send that the service reads at once: each request waits behind the
        // answer before it, and no byte more comes to wake the service.
        constexpr int kRequests = 32;
        std::string requests;
        for (int number = 0; number < kRequests; ++number) {
            requests += "GET " + std::string(c.path) + std::to_string(number) + " HTTP/1.1\r\n\r\n";
        }
        Client client(loop.port());
        ASSERT_TRUE(client.sendRaw(requests)) << c.name;
        ASSERT_TRUE(!c.halfClose || client.closeSending()) << c.name;
        for (int number = 0; number < kRequests; ++number) {
            const std::string uri = c.path + std::to_string(number);
            const std::string expected =
                c.path == std::string("/file/") ? content : largeAnswer(uri);
            ASSERT_TRUE(client.read().body == expected) << c.name << ": answer " << number;
        }
        if (c.halfClose) {
            EXPECT_TRUE(client.closedByPeer()) << c.name;
        } else {
            EXPECT_FALSE(client.hasInput(200)) << c.name;
        }
    }
}

/// Holds the service thread in the poll event of a round while closed, so that a
/// client's input gathers in its socket meanwhile.
class RoundGate {
public:
    void onPoll() {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_rounds;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return !m_closed; });
    }

    /// Waits (5 s at most) until count more rounds have reached their poll event.
    bool waitRounds(int count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        const int target = m_rounds + count;
        return m_changed.wait_for(lock, std::chrono::seconds(5),
                                  [&] { return m_rounds >= target; });
    }

    /// Holds the service in the next round's poll event; true once it is held there.
    /// The round it waits for is counted as it closes: a round that reached the gate
    /// in between is the one held.
    bool hold() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_closed = true;
        const int target = m_rounds + 1;
        return m_changed.wait_for(lock, std::chrono::seconds(5),
                                  [&] { return m_rounds >= target; });
    }

    void release() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = false;
        m_changed.notify_all();
    }

    /// Releases the gate as it goes, however the test ends: declared after the
    /// serving loop, so that the loop's thread leaves the gate before it is stopped.
    struct ReleaseOnExit {
        RoundGate& gate;
        ~ReleaseOnExit() { gate.release(); }
    };

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_rounds = 0;
    bool m_closed = false;
};

/// Echoes, and holds the service in the gate at each poll event while it is closed.
ServingLoop::EventFunction gatedEcho(RoundGate& gate) {
    return [&gate](Connection& c, const Event& e) {
        if (e.type == EventType::kPoll) {
            gate.onPoll();
        }
        echo(c, e);
    };
}

/// Lets the socket under a connection hold several mebibytes that the service has
/// not read yet, as a connection that has carried much at speed grows to.
void widenReceiveBuffer(Connection& c) {
    const int bytes = 4 << 20;
    setsockopt(static_cast<TcpConnection&>(c).getHandle(), SOL_SOCKET, SO_RCVBUF, &bytes,
               sizeof bytes);
}

TEST(Manager, AClientThatFloodsAfterInputThatMadeNoAnswerIsReadNoFurtherThanTheMarkAndARound) {
    RoundGate gate;
    ServingLoop loop([&gate](Connection& c, const Event& e) {
        if (e.type == EventType::kPoll) {
            gate.onPoll();
        } else if (e.type == EventType::kRequest || e.type == EventType::kWebSocketRequest) {
            widenReceiveBuffer(c);
        }
        echo(c, e);
    });
    loop.pollWaitMs = 10;
    loop.start();
    const RoundGate::ReleaseOnExit released{gate};
    const struct {
        const char* name;
        bool webSocket;
        std::string primer;  // input that makes no answer
        std::string flood;   // what follows it at once, as far as the service takes it
    } cases[] = {
        {"a POST one byte short of its body", false,
         "POST /primer HTTP/1.1\r\nContent-Length: 2\r\n\r\nx", "y"},
        {"a 64 KiB WebSocket text frame", true,
         Client::maskedFrame(1, std::string((64 << 10) - 14, 't')), ""},
    };
    for (auto c : cases) {
        for (int number = 0; c.flood.size() < (16u << 20); ++number) {
            c.flood += c.webSocket ? numberedPing(number) : numberedGet(number);
        }
        Client client(loop.port(), "127.0.0.1", 65536);
        ASSERT_TRUE(c.webSocket ? client.upgrade("/ws") : client.request("GET", "/").status == 200)
            << c.name;
        ASSERT_TRUE(client.sendRaw(c.primer)) << c.name;
        // Two rounds later the primer is read and used; then the flood gathers in the
        // socket while the service waits, as it does behind busy rounds.
        ASSERT_TRUE(gate.waitRounds(2)) << c.name;
        ASSERT_TRUE(gate.hold()) << c.name;
        const size_t gathered = client.sendWhileTaken(c.flood, 200);
        ASSERT_GT(gathered, 2u << 20) << c.name;
        const size_t before = heapInUse();
        gate.release();
        client.sendWhileTaken(c.flood.substr(gathered), 500);
        const size_t grown = heapInUse() - std::min(before, heapInUse());
        EXPECT_LT(grown, 1u << 20) << c.name << ": the service grew by " << grown << " bytes";
        // What was read is answered once the client reads.
        if (c.webSocket) {
            for (int number = 0; number < 1000; ++number) {
                ASSERT_TRUE(readNumberedPong(client, number)) << c.name << ": answer " << number;
            }
        } else {
            EXPECT_EQ(client.read().body, "POST /primer xy") << c.name;
            for (int number = 0; number < 1000; ++number) {
                ASSERT_TRUE(readNumberedEcho(client, number)) << c.name << ": answer " << number;
            }
        }
    }
}

TEST(Manager, AClientWhoseRequestCameWithANewcomerKeepsItsPlaceAndAnIdleOneGivesWay) {
    Limits limits;
    limits.maxConnectionsPerAddress = 2;
    RoundGate gate;
    ServingLoop loop(gatedEcho(gate), limits);
    loop.pollWaitMs = 10;
    loop.start();
    const RoundGate::ReleaseOnExit released{gate};
    Client waitedLongest(loop.port(), "127.0.0.2");
    EXPECT_EQ(waitedLongest.request("GET", "/first").status, 200);
    Client idle(loop.port(), "127.0.0.2");
    EXPECT_EQ(idle.request("GET", "/second").status, 200);
    // The request and the newcomer reach the service in the same round: the newcomer
    // is taken in before the request is parsed, and must not cost it its connection.
    ASSERT_TRUE(gate.hold());
    ASSERT_TRUE(waitedLongest.sendRaw("GET /again HTTP/1.1\r\n\r\n"));
    Client newcomer(loop.port(), "127.0.0.2");
    ASSERT_TRUE(newcomer.sendRaw("GET /new HTTP/1.1\r\n\r\n"));
    gate.release();
    EXPECT_EQ(waitedLongest.read().body, "GET /again ");
    EXPECT_EQ(newcomer.read().body, "GET /new ");
    EXPECT_TRUE(idle.closedByPeer());
}

TEST(Manager, AConnectionThatLeftGivesItsPlaceToANewcomerOfTheSameRoundBeforeAnyoneElseMust) {
    const struct {
        const char* name;
        bool perAddress;  // the address's share is full, else the whole table
        bool webSockets;
    } cases[] = {
        {"a full table of WebSockets", false, true},
        {"a full table of idle connections", false, false},
        {"an address's full share of idle connections", true, false},
    };
    for (const auto& c : cases) {
        Limits limits;
        (c.perAddress ? limits.maxConnectionsPerAddress : limits.maxConnections) = 2;
        RoundGate gate;
        ServingLoop loop(gatedEcho(gate), limits);
        loop.pollWaitMs = 10;
        loop.start();
        const RoundGate::ReleaseOnExit released{gate};
        // The older one would be the first to give way if the leaver's place were
        // not free yet.
        Client staying(loop.port());
        auto leaving = std::make_unique<Client>(loop.port());
        for (Client* client : {&staying, leaving.get()}) {
            ASSERT_TRUE(c.webSockets ? client->upgrade("/ws")
                                     : client->request("GET", "/first").status == 200)
                << c.name;
        }
        // The leaver's close and the newcomer reach the service in the same round.
        ASSERT_TRUE(gate.hold()) << c.name;
        leaving.reset();
        Client newcomer(loop.port());
        ASSERT_TRUE(newcomer.sendRaw("GET /new HTTP/1.1\r\n\r\n")) << c.name;
        gate.release();
        EXPECT_EQ(newcomer.read().body, "GET /new ") << c.name;
        if (c.webSockets) {
            int first = 0;
            std::string payload;
            ASSERT_TRUE(staying.sendRaw(Client::maskedFrame(9, "still here"))) << c.name;
            EXPECT_TRUE(staying.readFrame(first, payload) && payload == "still here") << c.name;
        } else {
            EXPECT_EQ(staying.request("GET", "/again").body, "GET /again ") << c.name;
        }
    }
}

TEST(Manager, AClientThatClosedItsSideKeepsItsPlaceUntilAnsweredWhenANewcomerNeedsOne) {
    // More than small buffers on both sides take, and less than what the service may
    // owe a client before it reads no more of it, so that the close is heard.
    const std::string big(192 << 10, 'b');
    const struct {
        const char* name;
        const char* request;
        bool handledBefore;  // the request is handled before the close, else with it
        std::string answer;
    } cases[] = {
        {"a request that came with the close", "GET /last HTTP/1.1\r\n\r\n", false, "GET /last "},
        {"an answer deferred", "GET /later HTTP/1.1\r\n\r\n", true, "later"},
        {"an answer the client has not taken yet", "GET /big HTTP/1.1\r\n\r\n", true, big},
    };
    for (const auto& c : cases) {
        Limits limits;
        limits.maxConnections = 2;
        RoundGate gate;
        DeferringEcho handler;
        std::atomic<int> handled{0};
        ServingLoop loop(
            [&](Connection& connection, const Event& e) {
                if (e.type == EventType::kPoll) {
                    return gate.onPoll();
                }
                if (e.type == EventType::kRequest && e.request->uri == "/big") {
                    const int bytes = 16 << 10;
                    setsockopt(static_cast<TcpConnection&>(connection).getHandle(), SOL_SOCKET,
                               SO_SNDBUF, &bytes, sizeof bytes);
                    connection.send(okReply(big));
                } else {
                    handler.onEvent(connection, e);
                }
                handled += e.type == EventType::kRequest ? 1 : 0;
            },
            limits);
        loop.pollWaitMs = 10;
        loop.start();
        const RoundGate::ReleaseOnExit released{gate};
        Client idle(loop.port());
        ASSERT_EQ(idle.request("GET", "/first").status, 200) << c.name;
        Client closing(loop.port(), "127.0.0.1", 16 << 10);
        if (c.handledBefore) {
            ASSERT_TRUE(closing.sendRaw(c.request)) << c.name;
            for (int waited = 0; handled < 2 && waited < kWaitMs; ++waited) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ASSERT_EQ(handled, 2) << c.name;
        }
        // Its close and the newcomer reach the service in the same round.
        ASSERT_TRUE(gate.hold()) << c.name;
        ASSERT_TRUE((c.handledBefore || closing.sendRaw(c.request)) && closing.closeSending())
            << c.name;
        Client newcomer(loop.port());
        ASSERT_TRUE(newcomer.sendRaw("GET /new HTTP/1.1\r\n\r\n")) << c.name;
        gate.release();
        EXPECT_EQ(newcomer.read().body, "GET /new ") << c.name;
        EXPECT_TRUE(idle.closedByPeer()) << c.name;
        DeferringEcho::answerDeferred(loop.manager);
        EXPECT_EQ(closing.read().body, c.answer) << c.name;
    }
}

bool readShortEcho(Client& client, int number) {
    return client.read().body == "GET /" + std::to_string(number) + " ";
}

bool readShortFrame(Client& client, int number) {
    int first = 0;
    std::string payload;
    return client.readFrame(first, payload) && payload == std::to_string(number);
}

TEST(Manager, ManyPipeliningClientsShareARoundAndANewcomerIsAnsweredAmongThem) {
    // Counted on the service thread: the requests or frames of the round under way,
    // and the most that one round has handled.
    std::atomic<size_t> inRound{0};
    std::atomic<size_t> mostInARound{0};
    ServingLoop::EventFunction onEvent = [&](Connection& c, const Event& e) {
        if (e.type == EventType::kPoll) {
            mostInARound = std::max(mostInARound.load(), inRound.exchange(0));
        } else if (e.type == EventType::kWebSocketFrame) {
            ++inRound;
            c.sendWebSocketFrame(1, e.data, e.size);
        } else {
            inRound += e.type == EventType::kRequest ? 1 : 0;
            echo(c, e);
        }
    };
    const std::string handshake =
        "GET /ws HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    const UnreadAnswersCase cases[] = {
        {"pipelined GETs", false, shortGet, readShortEcho},
        {"WebSocket frames", true, shortFrame, readShortFrame},
    };
    constexpr int kClients = 16;
    constexpr int kRequests = 8000;  // more than one read of a connection holds
    for (const auto& c : cases) {
        ServingLoop loop(onEvent);
        loop.pollWaitMs = -1;  // no round but those the connections ask for
        mostInARound = 0;
        std::string requests = c.webSocket ? handshake : "";
        for (int number = 0; number < kRequests; ++number) {
            requests += c.request(number);
        }
        // Every client's input is waiting when the service starts: its first rounds
        // could take all that each has read.
        std::vector<std::unique_ptr<Client>> pipelining;
        std::vector<size_t> sent;
        for (int i = 0; i < kClients; ++i) {
            pipelining.push_back(std::make_unique<Client>(loop.port()));
            sent.push_back(pipelining.back()->sendWhileTaken(requests, 0));
            ASSERT_GT(sent.back(), 64u << 10) << c.name;
        }
        loop.start();
        for (int i = 0; i < kClients; ++i) {
            ASSERT_EQ(pipelining[i]->sendWhileTaken(requests.substr(sent[i]), kWaitMs),
                      requests.size() - sent[i])
                << c.name;
        }
        Client newcomer(loop.port());
        EXPECT_EQ(newcomer.request("GET", "/new").body, "GET /new ") << c.name;
        // The rest is taken up round after round, with no new input to wake the service.
        for (int i = 0; i < kClients; ++i) {
            ASSERT_TRUE(!c.webSocket || pipelining[i]->read().status == 101) << c.name;
            for (int number = 0; number < kRequests; ++number) {
                ASSERT_TRUE(c.readAnswer(*pipelining[i], number))
                    << c.name << ": client " << i << ", answer " << number;
            }
        }
        // A round parses a share of what waits, 16,384 at most, where it used to parse
        // all it had read of every connection (some 3,000 requests of each here).
        EXPECT_LE(mostInARound.load(), 16384u) << c.name;
    }
}

/// Clients that pipeline requests or frames of a known cost, and a request that comes
/// among them: how long a round works, and how long that request waits.
struct CostlyRoundCase {
    const char* name;
    UnreadAnswersCase kind;
    int clients;
    int requests;  // each client pipelines, sent while the service is held
    std::chrono::microseconds cost;
    bool newcomers;  // the clients connect while the service is held, not before
    /// The request that comes among them: a newcomer's first, or else the next GET of
    /// a keep-alive client whose last one has just been answered.
    bool fromNewcomer;
    size_t mostInARound;  // requests a round handles at most
    size_t mostBefore;    // the clients' requests handled while that request waits
    uint64_t mostRounds;  // rounds ended while it waits
};

TEST(Manager, ARoundOfCostlyRequestsStopsAfterAFewMillisecondsAndARequestAmongThemWaitsLittle) {
    // Counted on the service thread: the clients' requests handled so far and in the
    // round under way, the most one round handled, and where the request that came
    // among them ("/new") came.
    std::atomic<std::chrono::microseconds> cost{};
    std::atomic<size_t> handled{0};
    std::atomic<size_t> inRound{0};
    std::atomic<size_t> mostInARound{0};
    std::atomic<size_t> handledBeforeNew{0};
    std::atomic<uint64_t> roundOfNew{0};
    ServingLoop* serving = nullptr;
    RoundGate gate;
    ServingLoop::EventFunction onEvent = [&](Connection& c, const Event& e) {
        if (e.type == EventType::kPoll) {
            mostInARound = std::max(mostInARound.load(), inRound.exchange(0));
            gate.onPoll();
            return;
        }
        if (e.type == EventType::kRequest && e.request->uri.rfind("/keep", 0) == 0) {
            return echo(c, e);  // the client that is not one of them
        }
        if (e.type != EventType::kRequest && e.type != EventType::kWebSocketFrame) {
            return echo(c, e);
        }
        std::this_thread::sleep_for(cost.load());
        if (e.type == EventType::kWebSocketFrame) {
            c.sendWebSocketFrame(1, e.data, e.size);
        } else if (e.request->uri == "/new") {
            handledBeforeNew = handled.load();
            roundOfNew = serving->rounds.load();
            return echo(c, e);
        } else {
            echo(c, e);
        }
        ++handled;
        ++inRound;
    };
    const UnreadAnswersCase gets{"pipelined GETs", false, shortGet, readShortEcho};
    const UnreadAnswersCase frames{"WebSocket frames", true, shortFrame, readShortFrame};
    using std::chrono::microseconds;
    const CostlyRoundCase cases[] = {
        // Without a bound on its work, a round would take all 384 requests.
        {"sixteen pipeliners of GETs, a newcomer", gets, 16, 24, microseconds(1000), false, true,
         16, 8, 1},
        {"sixteen pipeliners of frames, a newcomer", frames, 16, 24, microseconds(1000), false,
         true, 16, 8, 1},
        // A newcomer goes ahead for its first request only: after a burst of newcomers a
        // fresh one waits for their first requests and a turn's first request in each
        // round they take, not for all they sent (128).
        {"a burst of sixteen newcomers, a newcomer", gets, 16, 8, microseconds(1000), true, true,
         16, 16 + 16 + 6, 17},
        // A least share stops with the round's time: a keep-alive client waits for a
        // turn of the others, five of their costly requests each, not eight.
        {"sixteen pipeliners, a keep-alive client's next GET", gets, 16, 24, microseconds(1000),
         false, false, 16, 16 * 5 + 6, 18},
        // One client alone parses what the round's time allows, however much it sent:
        // the clock is read within its share too.
        {"one client pipelining cheap requests, a newcomer", gets, 1, 1000, microseconds(100),
         false, true, 64, 64, 1},
    };
    for (const auto& c : cases) {
        ServingLoop loop(onEvent);
        serving = &loop;
        cost = c.cost;
        loop.pollWaitMs = 10;  // the gate is taken in a round that nothing else asks for
        loop.start();
        const RoundGate::ReleaseOnExit released{gate};
        Client keepAlive(loop.port());
        ASSERT_EQ(keepAlive.request("GET", "/keep").status, 200) << c.name;
        std::vector<std::unique_ptr<Client>> pipelining;
        const auto connect = [&] {
            for (int i = 0; i < c.clients; ++i) {
                pipelining.push_back(std::make_unique<Client>(loop.port()));
                if (!c.newcomers) {
                    ASSERT_TRUE(c.kind.webSocket
                                    ? pipelining.back()->upgrade("/ws")
                                    : pipelining.back()->request("GET", "/").status == 200)
                        << c.name;
                }
            }
        };
        if (!c.newcomers) {
            connect();
        }
        // Every client's requests wait when the service goes on.
        ASSERT_TRUE(gate.hold()) << c.name;
        if (c.newcomers) {
            connect();
        }
        for (const auto& client : pipelining) {
            std::string requests;
            for (int number = 0; number < c.requests; ++number) {
                requests += c.kind.request(number);
            }
            ASSERT_TRUE(client->sendRaw(requests)) << c.name;
        }
        handled = 0;
        mostInARound = 0;
        gate.release();
        for (int waited = 0; handled == 0 && waited < kWaitMs; ++waited) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::unique_ptr<Client> newcomer;
        Client* asking = &keepAlive;
        if (c.fromNewcomer) {
            newcomer = std::make_unique<Client>(loop.port());
            asking = newcomer.get();
        } else {
            ASSERT_EQ(keepAlive.request("GET", "/keep").status, 200) << c.name;
        }
        ASSERT_TRUE(asking->sendRaw("GET /new HTTP/1.1\r\n\r\n")) << c.name;
        const size_t handledAtSend = handled;
        const uint64_t roundAtSend = loop.rounds;
        EXPECT_EQ(asking->read().body, "GET /new ") << c.name;
        for (int i = 0; i < c.clients; ++i) {
            for (int number = 0; number < c.requests; ++number) {
                ASSERT_TRUE(c.kind.readAnswer(*pipelining[i], number))
                    << c.name << ": client " << i << ", answer " << number;
            }
        }
        EXPECT_LE(mostInARound.load(), c.mostInARound) << c.name;
        EXPECT_LE(handledBeforeNew - handledAtSend, c.mostBefore) << c.name;
        EXPECT_LE(roundOfNew - roundAtSend, c.mostRounds) << c.name;
    }
}

TEST(Manager, TheTurnOfEstablishedConnectionsMovesOnInEveryRoundHoweverManyNewcomersCome) {
    // Each request costs the service a millisecond, so a round reaches a few newcomers'
    // first requests at most. Counted on the service thread: the newcomers' requests
    // handled before the established client's first answer.
    constexpr auto kCost = std::chrono::milliseconds(1);
    constexpr int kRequests = 24;
    std::atomic<size_t> newcomersHandled{0};
    std::atomic<size_t> newcomersBeforeFirst{0};
    RoundGate gate;
    ServingLoop loop([&](Connection& c, const Event& e) {
        if (e.type == EventType::kPoll) {
            gate.onPoll();
        } else if (e.type == EventType::kRequest) {
            std::this_thread::sleep_for(kCost);
            if (e.request->uri == "/0") {
                newcomersBeforeFirst = newcomersHandled.load();
            } else if (e.request->uri.rfind("/new", 0) == 0) {
                ++newcomersHandled;
            }
        }
        echo(c, e);
    });
    loop.pollWaitMs = 10;  // the gate is taken in a round that nothing else asks for
    loop.start();
    const RoundGate::ReleaseOnExit released{gate};
    Client established(loop.port());
    ASSERT_EQ(established.request("GET", "/first").status, 200);
    // Ten newcomers with eight requests each come with the established client's next
    // requests: their first requests go first, but not all before it.
    ASSERT_TRUE(gate.hold());
    std::string requests;
    for (int number = 0; number < kRequests; ++number) {
        requests += shortGet(number);
    }
    ASSERT_TRUE(established.sendRaw(requests));
    std::vector<std::unique_ptr<Client>> newcomers;
    for (int i = 0; i < 10; ++i) {
        newcomers.push_back(std::make_unique<Client>(loop.port()));
        std::string first;
        for (int number = 0; number < 8; ++number) {
            first += "GET /new" + std::to_string(number) + " HTTP/1.1\r\n\r\n";
        }
        ASSERT_TRUE(newcomers.back()->sendRaw(first));
    }
    gate.release();
    for (int number = 0; number < kRequests; ++number) {
        ASSERT_TRUE(readShortEcho(established, number)) << "answer " << number;
    }
    // The first round's worth of their first requests, not all ten of them, nor more
    // of any one newcomer.
    EXPECT_LE(newcomersBeforeFirst.load(), 5u);
    for (auto& newcomer : newcomers) {
        for (int number = 0; number < 8; ++number) {
            EXPECT_EQ(newcomer->read().body, "GET /new" + std::to_string(number) + " ");
        }
    }
}

/// The turns a service gave, from the requests it handled in order: a turn is a run of
/// one connection's requests, and a newcomer's first request ("/new0") a turn of its own.
class TurnLog {
public:
    void handled(uint64_t connection, const std::string& uri) {
        if (m_turns.empty() || m_turns.back().connection != connection || m_turns.back().first ||
            uri == "/new0") {
            m_turns.push_back({connection, uri == "/new0"});
        }
    }

    /// The most turns that one other connection had, newcomers' first requests aside,
    /// between two turns of connection.
    size_t mostTurnsOfAnotherBetweenTurnsOf(uint64_t connection) const {
        size_t most = 0;
        std::map<uint64_t, size_t> since;  // turns of others since connection's last turn
        for (const Turn& turn : m_turns) {
            if (turn.connection != connection) {
                since[turn.connection] += turn.first ? 0 : 1;
                continue;
            }
            for (const auto& [other, count] : since) {
                most = std::max(most, count);
            }
            since.clear();
        }
        return most;
    }

private:
    struct Turn {
        uint64_t connection;
        bool first;
    };
    std::vector<Turn> m_turns;
};

TEST(Manager, WhoeverHasWaitedLongestComesNextHoweverManyNewcomersKeepComing) {
    // Each request costs the service a millisecond. Two established clients pipeline,
    // the older one more, while a newcomer with sixteen requests comes in every round
    // for as long as the stream lasts, more than the rounds can take: each client's
    // turn must still come round before any other connection's comes twice.
    constexpr auto kCost = std::chrono::milliseconds(1);
    constexpr size_t kStream = 48;
    constexpr int kEach = 16;
    const int requests[] = {64, 24};  // of the older client and of the newer one
    std::atomic<uint64_t> clientIds[2] = {};
    std::atomic<uint64_t> streamer{0};  // the connection whose poll event sends the stream
    // The service thread's alone while it runs.
    std::vector<std::unique_ptr<Client>> stream;
    TurnLog turns;
    ServingLoop* serving = nullptr;
    RoundGate gate;
    ServingLoop loop([&](Connection& c, const Event& e) {
        if (e.type == EventType::kPoll) {
            gate.onPoll();
            if (c.getId() == streamer && stream.size() < kStream) {
                stream.push_back(std::make_unique<Client>(serving->port()));
                std::string firstRequests;
                for (int number = 0; number < kEach; ++number) {
                    firstRequests += "GET /new" + std::to_string(number) + " HTTP/1.1\r\n\r\n";
                }
                stream.back()->sendRaw(firstRequests);
            }
            return;
        }
        if (e.type == EventType::kRequest) {
            std::this_thread::sleep_for(kCost);
            const std::string& uri = e.request->uri;
            if (uri == "/stream") {
                streamer = c.getId();
            } else if (uri.rfind("/client", 0) == 0) {
                clientIds[uri == "/client1"] = c.getId();
            } else if (streamer != 0) {
                turns.handled(c.getId(), uri);
            }
        }
        echo(c, e);
    });
    serving = &loop;
    loop.pollWaitMs = 10;  // the gate is taken in a round that nothing else asks for
    loop.start();
    const RoundGate::ReleaseOnExit released{gate};
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 2; ++i) {
        clients.push_back(std::make_unique<Client>(loop.port()));
        ASSERT_EQ(clients.back()->request("GET", "/client" + std::to_string(i)).status, 200);
    }
    ASSERT_TRUE(gate.hold());
    for (int i = 0; i < 2; ++i) {
        std::string pipelined;
        for (int number = 0; number < requests[i]; ++number) {
            pipelined += shortGet(number);
        }
        ASSERT_TRUE(clients[i]->sendRaw(pipelined));
    }
    Client streaming(loop.port());
    ASSERT_TRUE(streaming.sendRaw("GET /stream HTTP/1.1\r\n\r\n"));
    gate.release();
    ASSERT_EQ(streaming.read().status, 200);
    for (int i = 0; i < 2; ++i) {
        for (int number = 0; number < requests[i]; ++number) {
            ASSERT_TRUE(readShortEcho(*clients[i], number))
                << "client " << i << ", answer " << number;
        }
    }
    loop.stop();
    for (int i = 0; i < 2; ++i) {
        EXPECT_LE(turns.mostTurnsOfAnotherBetweenTurnsOf(clientIds[i]), 1u) << "client " << i;
    }
}

TEST(Manager, APipeliningClientIsReadNoFurtherThanItsAnswersLetTheServiceParse) {
    ServingLoop loop([](Connection& c, const Event& e) {
        if (e.type == EventType::kRequest) {
            c.send(okReply(largeAnswer(e.request->uri)));
        }
    });
    loop.start();
    // Small requests with large answers, sent as far as the service takes them.
    std::string stream;
    for (int number = 0; stream.size() < (8u << 20); ++number) {
        stream += shortGet(number);
    }
    Client client(loop.port(), "127.0.0.1", 65536);
    ASSERT_GT(client.sendWhileTaken(stream, 500), 1u << 20);
    // Every answer the client takes lets the service parse one more request: what
    // it reads beyond that would only wait at the service.
    const size_t before = heapInUse();
    for (int number = 0; number < 256; ++number) {
        ASSERT_TRUE(readLargeEcho(client, number)) << "answer " << number;
    }
    const size_t grown = heapInUse() - std::min(before, heapInUse());
    EXPECT_LT(grown, 2u << 20) << "the service grew by " << grown << " bytes";
}

Limits webSocketsIdleAfterOneSecond() {
    Limits limits;
    limits.webSocketIdleSeconds = 1;
    return limits;
}

/// A service whose WebSockets are idle after a second in which their client sent
/// nothing, with two of them open: silent, whose client never sends a byte, and other.
class WebSocketIdleTest : public ::testing::Test {
protected:
    void SetUp() override {
        loop.start();
        ASSERT_TRUE(silent.upgrade("/ws"));
        ASSERT_TRUE(other.upgrade("/ws"));
        webSockets = log.webSockets();
        ASSERT_EQ(webSockets.size(), 2u);
    }

    ConnectionLog log;
    ServingLoop loop{[this](Connection& c, const Event& e) { log.onEvent(c, e); },
                     webSocketsIdleAfterOneSecond()};
    Client silent{loop.port()};
    Client other{loop.port()};
    std::vector<uint64_t> webSockets;  // silent's id, then other's
};

TEST_F(WebSocketIdleTest,
       AWebSocketWhoseClientSendsNothingIsClosedAtItsIdleTimeThoughFramesGoToIt) {
    Client& pinging = other;
    // Twenty-five rounds of 100 ms: the silent client gets a frame in each, the
    // other sends a ping, and only the silent one may close.
    for (int round = 0; round < 25; ++round) {
        EXPECT_LE(log.waitClosed(2, 100).size(), 1u);
        loop.manager.post(webSockets[0], [](Connection& c) { c.sendWebSocketFrame(1, "tick", 4); });
        ASSERT_TRUE(pinging.sendRaw(Client::maskedFrame(9, "p")));
        int first = 0;
        std::string payload;
        ASSERT_TRUE(pinging.readFrame(first, payload));
        EXPECT_EQ(first, 0x8A);
    }
    // The frames have gone on past twice the idle time; the silent client is gone already.
    EXPECT_EQ(log.waitClosed(1, 0), std::vector<uint64_t>{webSockets[0]});
}

TEST_F(WebSocketIdleTest,
       AClientThatAnswersPingsStaysOpenWhileOneThatAnswersNothingIsToldGoingAway) {
    Client& listening = other;
    const auto start = std::chrono::steady_clock::now();
    // The listening client only answers what it is sent, as a browser does. A ping
    // comes after half the idle time of silence, so seven of them span more than
    // three idle times.
    int first = 0;
    std::string payload;
    for (int ping = 0; ping < 7; ++ping) {
        ASSERT_TRUE(listening.readFrame(first, payload)) << "ping " << ping;
        ASSERT_EQ(first, 0x89) << "ping " << ping;
        ASSERT_TRUE(listening.sendRaw(Client::maskedFrame(10, payload)));
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(), 3000);
    EXPECT_EQ(log.waitClosed(1, kWaitMs), std::vector<uint64_t>{webSockets[0]});
    // The silent client was pinged once in its silence, then told why it was closed.
    ASSERT_TRUE(silent.readFrame(first, payload));
    EXPECT_EQ(first, 0x89);
    ASSERT_TRUE(silent.readFrame(first, payload));
    EXPECT_EQ(first, 0x88);
    EXPECT_EQ(payload, "\x03\xE9idle");  // 1001 Going Away
    EXPECT_TRUE(silent.closedByPeer());
    EXPECT_EQ(log.waitClosed(2, 0).size(), 1u) << "the listening client is still open";
}

TEST_F(WebSocketIdleTest,
       AWebSocketClosingBehindQueuedOutputLeavesTheServiceAsleepUntilItsIdleClose) {
    // More than the sockets on both sides hold, so the answer to the client's close
    // waits behind it; the client reads the frame's start, then sends its close.
    const std::string large(16 << 20, 'x');
    loop.manager.post(webSockets[0], [large](Connection& c) {
        c.sendWebSocketFrame(2, large.data(), large.size());
    });
    ASSERT_TRUE(silent.readSome(kWaitMs));
    ASSERT_TRUE(silent.sendRaw(Client::maskedFrame(8, "\x03\xE8")));
    const size_t before = log.polls();
    // The closing client is owed no ping, so nothing is due until the idle close:
    // a handful of rounds for both connections (the other one's ping among them),
    // where a deadline left in the past would make the rounds countless.
    EXPECT_EQ(log.waitClosed(2, kWaitMs).size(), 2u);
    EXPECT_LT(log.polls() - before, 50u);
}

TEST(Manager, AWebSocketClientThatTakesItsOutputIsNotIdleWhileTheServiceHoldsItsPingsBack) {
    // The frame is queued with the handshake's answer, so that the client is never
    // idle before it, and stands above the mark at which the service reads the
    // client for as long as the client reads slowly through its small window.
    const std::string large(16 << 20, 'x');
    ConnectionLog log;
    ServingLoop loop(
        [&large, &log](Connection& c, const Event& e) {
            if (e.type == EventType::kWebSocketReady) {
                c.sendWebSocketFrame(2, large.data(), large.size());
            }
            log.onEvent(c, e);
        },
        webSocketsIdleAfterOneSecond());
    loop.start();
    Client reading(loop.port(), "127.0.0.1", 65536);
    ASSERT_TRUE(reading.upgrade("/ws"));
    // Twenty rounds of 100 ms, twice the idle time: the client sends a ping and
    // takes a chunk of the frame in each, and the service reads none of its pings.
    constexpr int kPings = 20;
    for (int ping = 0; ping < kPings; ++ping) {
        ASSERT_TRUE(reading.sendRaw(Client::maskedFrame(9, std::to_string(ping))));
        ASSERT_TRUE(reading.readSome(kWaitMs)) << "ping " << ping;
        ASSERT_TRUE(log.waitClosed(1, 100).empty()) << "ping " << ping;
    }
    // The service's own ping, when one came due, may stand before any of them.
    const auto readNonPing = [&reading](int& first, std::string& payload) {
        while (reading.readFrame(first, payload)) {
            if (first != 0x89) {
                return true;
            }
        }
        return false;
    };
    int first = 0;
    std::string payload;
    ASSERT_TRUE(readNonPing(first, payload));
    EXPECT_EQ(payload.size(), large.size());
    // Once the frame has drained, the pings are read and answered in order.
    for (int ping = 0; ping < kPings; ++ping) {
        ASSERT_TRUE(readNonPing(first, payload)) << "ping " << ping;
        EXPECT_EQ(first, 0x8A);
        EXPECT_EQ(payload, std::to_string(ping));
    }
}

TEST(Manager, ARequestHeadMustBeWholeWithinItsDeadlineButABodyMayTakeLonger) {
    Limits limits;
    limits.headSeconds = 1;
    ServingLoop loop(echo, limits);
    loop.start();
    Client slowHead(loop.port());
    Client slowBody(loop.port());
    Client keptAlive(loop.port());
    ASSERT_TRUE(slowHead.sendRaw("GET /slow HTTP/1.1\r\n"));
    ASSERT_TRUE(slowBody.sendRaw("POST /body HTTP/1.1\r\nContent-Length: 15\r\n\r\n"));
    EXPECT_EQ(keptAlive.request("GET", "/first").status, 200);
    // Fifteen rounds of 100 ms: every client sends a little in each, far within
    // the idle time, and the whole takes longer than the head's deadline.
    for (int round = 0; round < 15; ++round) {
        EXPECT_FALSE(keptAlive.hasInput(100)) << "a connection between requests has no deadline";
        if (!slowHead.hasInput(0)) {
            ASSERT_TRUE(slowHead.sendRaw("X-Line: " + std::to_string(round) + "\r\n"));
        }
        ASSERT_TRUE(slowBody.sendRaw("b"));
    }
    EXPECT_EQ(slowHead.read().status, 408);
    EXPECT_TRUE(slowHead.closedByPeer());
    EXPECT_EQ(slowBody.read().body, "POST /body " + std::string(15, 'b'));
    EXPECT_EQ(keptAlive.request("GET", "/second").status, 200);
}

TEST(Manager, PipelinedHeadsThatArriveWholeGetNo408HoweverTheReadsFall) {
    Limits limits;
    limits.headSeconds = 1;
    ServingLoop loop(echo, limits);
    loop.start();
    const std::string head = "GET /next HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // Where each client's sends, and so the service's reads, end inside a head.
    const size_t cuts[] = {1, 10, head.size() - 1};
    std::vector<std::unique_ptr<Client>> clients;
    for (const size_t cut : cuts) {
        clients.push_back(std::make_unique<Client>(loop.port()));
        ASSERT_TRUE(clients.back()->sendRaw(head.substr(0, cut)));
    }
    // Fifteen rounds of 100 ms, longer than the head's deadline: in each, every
    // client ends a head and begins the next, and each head is whole within a round.
    for (int round = 0; round < 15; ++round) {
        for (size_t i = 0; i < clients.size(); ++i) {
            Client& client = *clients[i];
            ASSERT_TRUE(client.sendRaw(head.substr(cuts[i]) + head.substr(0, cuts[i])));
            EXPECT_EQ(client.read().body, "GET /next ") << "cut " << cuts[i] << ", round " << round;
        }
        EXPECT_FALSE(clients.front()->hasInput(100)) << "round " << round;
    }
}

TEST(Manager, IdleConnectionsAreClosed) {
    Limits limits;
    limits.idleSeconds = 0;
    ServingLoop loop(echo, limits);
    loop.start();
    Client client(loop.port());
    ASSERT_TRUE(client.connected());
    EXPECT_TRUE(client.closedByPeer());
}

TEST(Manager, AHandlerThatThrowsLosesItsConnectionOnly) {
    ServingLoop loop([](Connection& c, const Event& e) {
        if (e.type == EventType::kRequest) {
            if (e.request->uri == "/throw") {
                throw std::runtime_error("handler fault");
            }
            c.send(okReply("fine"));
        }
    });
    loop.start();
    Client bad(loop.port());
    ASSERT_TRUE(bad.sendRaw("GET /throw HTTP/1.1\r\n\r\n"));
    EXPECT_TRUE(bad.closedByPeer());
    Client good(loop.port());
    EXPECT_EQ(good.request("GET", "/ok").body, "fine");
}

TEST(Manager, CloseIsReportedOnceForEveryConnection) {
    std::atomic<int> closes{0};
    ServingLoop loop([&](Connection& c, const Event& e) {
        if (e.type == EventType::kClose) {
            ++closes;
        } else {
            echo(c, e);
        }
    });
    loop.start();
    {
        Client a(loop.port());
        EXPECT_EQ(a.request("GET", "/a").status, 200);
    }
    Client b(loop.port());
    EXPECT_EQ(b.request("GET", "/b").status, 200);
    Client silent(loop.port());  // never sends a request
    EXPECT_EQ(b.request("GET", "/c").status, 200);
    loop.stop();  // closes b and silent
    EXPECT_EQ(closes.load(), 3);
}

}  // namespace
}  // namespace httpev
