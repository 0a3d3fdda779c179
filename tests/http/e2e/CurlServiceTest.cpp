// The service against real clients on 127.0.0.1: curl for files, routes, digest
// authentication, uploads and API requests, and Python's websockets for frames.

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HttpServiceFixture.h"

namespace httptest {
namespace {

using testsupport::run;

/// Connections from one loopback address that each send the same bytes and then
/// read nothing, as a client that wants to keep the table full would: the start of
/// a request head, or a whole request whose answer they never take.
class SlowClients {
public:
    SlowClients(uint16_t port, const std::string& source, int count,
                const std::string& sent = "GET /record/cam1.ps HTTP/1.1\r\nHost: 127.0.0.1\r\n") {
        for (int i = 0; i < count; ++i) {
            comn::Socket socket;
            // What the service's side may queue for each one stays small, so that a
            // thousand of them take little of the machine's memory.
            if (!socket.open(SOCK_STREAM) || !httptest::offerSmallWindow(socket, 4096) ||
                socket.bind(comn::SockAddr(source, 0)) != 0 ||
                socket.connect("127.0.0.1", port) != 0) {
                socket.close();
                break;
            }
            socket.sendAll(sent.data(), static_cast<int>(sent.size()));
            m_sockets.push_back(socket);
        }
    }
    ~SlowClients() {
        for (comn::Socket& socket : m_sockets) {
            socket.close();
        }
    }

    /// How many connected (every one asked for, unless the system ran out).
    size_t connected() const { return m_sockets.size(); }
    /// True when the service has answered (or closed) every one within ms each.
    bool answered(int ms) {
        for (comn::Socket& socket : m_sockets) {
            if (!socket.waitReadable(ms)) {
                return false;
            }
        }
        return true;
    }
    /// How many the server has not closed.
    size_t open() {
        size_t count = 0;
        for (comn::Socket& socket : m_sockets) {
            count += socket.pollReadable(0) == 0 ? 1 : 0;
        }
        return count;
    }

private:
    std::vector<comn::Socket> m_sockets;
};

/// Lets the process hold count descriptors (the soft limit up to the hard one).
bool allowOpenFiles(rlim_t count) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return false;
    }
    if (limit.rlim_cur >= count) {
        return true;
    }
    limit.rlim_cur = std::min(count, limit.rlim_max);
    return setrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur == count;
}

class CurlTest : public HttpServiceTest {
protected:
    void SetUp() override {
        HttpServiceTest::SetUp();
        if (!testsupport::havePrograms({"curl"})) {
            GTEST_SKIP() << "curl is not installed";
        }
        mkdir(folder.file("www/secret").c_str(), 0755);
        folder.write("outside.txt", "outside the root");
        server.addRoute("/record", folder.file("record").c_str());
        server.addApiPrefix("/api/dev");
    }

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }

    /// curl with its bounds and the arguments; what it printed.
    std::string curl(const std::string& arguments) {
        std::string output;
        run("curl -s --max-time 10 " + arguments, &output);
        return output;
    }

    /// The status code curl saw for the arguments.
    std::string status(const std::string& arguments) {
        return curl("-o /dev/null -w '%{http_code}' " + arguments);
    }
};

TEST_F(CurlTest, FilesAndTheRecordRouteWithRangeNotModifiedMissingAndRedirect) {
    folder.write("record/cam1.ps", std::string(5000, 'r') + "TAIL");
    start();
    EXPECT_EQ(curl(url("/record/cam1.ps") + " | wc -c | tr -d ' \\n'"), "5004");
    EXPECT_EQ(curl("-r 5000-5003 " + url("/record/cam1.ps")), "TAIL");
    const std::string etags = folder.file("etags");
    EXPECT_EQ(status("--etag-save " + etags + " " + url("/record/cam1.ps")), "200");
    EXPECT_EQ(status("--etag-compare " + etags + " " + url("/record/cam1.ps")), "304");
    EXPECT_EQ(status(url("/record/missing.ps")), "404");
    EXPECT_EQ(curl("-o /dev/null -w '%{http_code} %{redirect_url}' " + url("/secret")),
              "301 " + url("/secret/"));
    EXPECT_EQ(curl(url("/")), "root page");
    EXPECT_EQ(curl("-I " + url("/record/cam1.ps") + " | grep -i '^content-length' | tr -d '\\r'"),
              "Content-Length: 5004\n");
}

TEST_F(CurlTest, TraversalAttemptsAreRefused) {
    start();
    for (const char* path :
         {"/../outside.txt", "/record/../../outside.txt", "/record/%2e%2e/%2e%2e/outside.txt",
          "/%2e%2e%2foutside.txt", "/record/..%2f..%2foutside.txt"}) {
        const std::string answer = curl("--path-as-is -w ' %{http_code}' " + url(path));
        EXPECT_EQ(answer.find("outside the root"), std::string::npos) << path;
        EXPECT_NE(answer.find(" 400"), std::string::npos) << path << ": " << answer;
    }
}

/// The service with a record file, for a platform to fetch while 1,100 other
/// connections try to crowd it out.
class CrowdedServiceTest : public CurlTest {
protected:
    void SetUp() override {
        CurlTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        // 1,100 connections and the service's side of them, with room to spare.
        if (!allowOpenFiles(4096)) {
            GTEST_SKIP() << "the process may not hold enough descriptors";
        }
        folder.write("record/cam1.ps", record);
    }

    const std::string record = std::string(200000, 'p') + "END";
};

TEST_F(CrowdedServiceTest, APlatformFetchesARecordWhileSlowClientsHoldEveryConnectionTheyCan) {
    start();
    const httpev::Limits defaults;
    const struct {
        const char* name;
        std::vector<std::string> sources;  // the slow clients' addresses, 1,100 connections in all
        size_t mayHold;
    } cases[] = {
        {"one address", {"127.0.0.2"}, defaults.maxConnectionsPerAddress},
        {"five addresses filling the table",
         {"127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6", "127.0.0.7"},
         defaults.maxConnections},
    };
    for (const auto& c : cases) {
        std::vector<std::unique_ptr<SlowClients>> slow;
        size_t connected = 0;
        for (const std::string& source : c.sources) {
            const int count = static_cast<int>(1100 / c.sources.size());
            slow.push_back(std::make_unique<SlowClients>(port, source, count));
            connected += slow.back()->connected();
        }
        ASSERT_EQ(connected, 1100u) << c.name;
        EXPECT_EQ(curl(url("/record/cam1.ps")), record) << c.name;
        size_t open = 0;
        for (const auto& clients : slow) {
            open += clients->open();
        }
        EXPECT_LE(open, c.mayHold) << c.name;
    }
}

/// Four loopback addresses that together make 1,100 connections, as many from each.
const char* const kFourSources[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
constexpr int kPerSource = 1100 / 4;

TEST_F(CrowdedServiceTest, APlatformFetchesARecordWhileFourAddressesHold1100WebSocketAttempts) {
    start();
    const httpev::Limits defaults;
    std::vector<std::unique_ptr<Client>> attempts;
    size_t taken = 0;
    for (const char* source : kFourSources) {
        size_t takenHere = 0;
        for (int i = 0; i < kPerSource; ++i) {
            attempts.push_back(std::make_unique<Client>(port, source));
            const int status = attempts.back()->handshake("/api/ws").status;
            ASSERT_TRUE(status == 101 || status == 503) << source << ": " << status;
            takenHere += status == 101 ? 1 : 0;
        }
        EXPECT_LE(takenHere, defaults.maxWebSocketsPerAddress) << source;
        taken += takenHere;
    }
    EXPECT_LE(taken, defaults.maxWebSockets);
    EXPECT_EQ(curl(url("/record/cam1.ps")), record);
    Client sameAddress(port, kFourSources[0]);
    EXPECT_EQ(sameAddress.request("GET", "/record/cam1.ps").body, record);
}

TEST_F(CrowdedServiceTest, APlatformFetchesARecordWhileFourAddressesHold1100SlowReaders) {
    httpev::Limits limits;
    limits.sendStallSeconds = 1;
    server.setLimits(limits);
    // Far more than the service's side can queue for one slow reader.
    folder.write("record/big.ps", std::string(1 << 20, 'b'));
    start();
    std::vector<std::unique_ptr<SlowClients>> readers;
    size_t connected = 0;
    for (const char* source : kFourSources) {
        readers.push_back(std::make_unique<SlowClients>(
            port, source, kPerSource, "GET /record/big.ps HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        connected += readers.back()->connected();
    }
    ASSERT_EQ(connected, 1100u);
    for (const auto& clients : readers) {
        ASSERT_TRUE(clients->answered(5000)) << "every answer is under way";
    }
    // The platform tries again, as platforms do, while the table is still full of
    // answers under way; they give way once their stall time is over.
    EXPECT_EQ(curl("--retry 5 --retry-all-errors --retry-delay 1 --retry-max-time 10 " +
                   url("/record/cam1.ps")),
              record);
}

TEST_F(CurlTest, AHeadSentALineAtATimeGets408AtItsDeadlineWhileOthersAreServed) {
    httpev::Limits limits;
    limits.headSeconds = 1;
    server.setLimits(limits);
    folder.write("record/cam1.ps", "record");
    start();
    Client slow(port);
    ASSERT_TRUE(slow.sendRaw("GET /record/cam1.ps HTTP/1.1\r\n"));
    // A header line every 100 ms keeps the connection far from idle; 50 lines
    // would take five times the deadline.
    int lines = 0;
    while (lines < 50 && !slow.hasInput(100)) {
        ASSERT_TRUE(slow.sendRaw("X-Slow: " + std::to_string(lines++) + "\r\n"));
    }
    const Response r = slow.read();
    EXPECT_EQ(r.status, 408);
    EXPECT_EQ(r.reason, "Request Timeout");
    EXPECT_TRUE(slow.closedByPeer());
    EXPECT_EQ(curl(url("/record/cam1.ps")), "record");
}

TEST_F(CurlTest, LinksOutOfTheRootAndTheRecordFolderAreNotFollowed) {
    mkdir(folder.file("outside").c_str(), 0755);
    const std::string passwd = folder.write("outside/passwd", "root:x:0:0");
    ASSERT_EQ(symlink(passwd.c_str(), folder.file("record/passwd.ps").c_str()), 0);
    ASSERT_EQ(symlink(passwd.c_str(), folder.file("www/passwd").c_str()), 0);
    ASSERT_EQ(symlink(folder.file("outside").c_str(), folder.file("www/out").c_str()), 0);
    ASSERT_EQ(symlink("a.txt", folder.file("record/same.txt").c_str()), 0);
    start();
    for (const char* path : {"/record/passwd.ps", "/passwd", "/out/passwd", "/out/"}) {
        const std::string answer = curl("-w ' %{http_code}' " + url(path));
        EXPECT_EQ(answer.find("root:x"), std::string::npos) << path;
        EXPECT_NE(answer.find(" 404"), std::string::npos) << path << ": " << answer;
    }
    EXPECT_EQ(curl(url("/record/same.txt")), "long route") << "a link inside the folder";
}

TEST_F(CurlTest, ADigestAnswerCountsItsNonceAndKeepsItsQop) {
    usePasswordFile();
    start();
    // curl answers the first challenge and counts on with the same nonce.
    EXPECT_EQ(curl("--digest -u admin:secret " + url("/index.html") + " " + url("/index.html")),
              "root pageroot page");
    // An answer overheard and sent again, and one that drops the qop asked for.
    const std::string challenge =
        Client(port).request("GET", "/index.html").header("www-authenticate");
    const std::string answer =
        digestAuthorization(challenge, "admin", "secret", "GET", "/index.html");
    Client client(port);
    EXPECT_EQ(client.request("GET", "/index.html", answer).status, 200);
    EXPECT_EQ(client.request("GET", "/index.html", answer).status, 401);
    Client other(port);
    EXPECT_EQ(other.request("GET", "/index.html", answer).status, 401);
    const std::string fresh = Client(port).request("GET", "/index.html").header("www-authenticate");
    EXPECT_EQ(client
                  .request("GET", "/index.html",
                           digestAuthorization(fresh, "admin", "secret", "GET", "/index.html", ""))
                  .status,
              401);
}

TEST_F(CurlTest, DigestWithTheRightPasswordOnlyAndPasswordChange) {
    usePasswordFile();
    start();
    EXPECT_EQ(status(url("/index.html")), "401");
    EXPECT_EQ(curl("--digest -u admin:secret " + url("/index.html")), "root page");
    EXPECT_EQ(status("--digest -u admin:wrong " + url("/index.html")), "401");
    EXPECT_EQ(status("--digest -u admin:secret -d user=admin -d password=changed " +
                     url("/api/sys/password")),
              "200");
    EXPECT_EQ(status("--digest -u admin:secret " + url("/index.html")), "401");
    EXPECT_EQ(curl("--digest -u admin:changed " + url("/index.html")), "root page");
    EXPECT_EQ(
        status("--digest -u admin:changed -d 'user=a:b' -d password=x " + url("/api/sys/password")),
        "400");
    EXPECT_EQ(status("--digest -u admin:changed " + url("/api/sys/password")), "405");
}

TEST_F(CurlTest, FormUploadsStoreTheFirstPartUnderItsOwnNameOnly) {
    usePasswordFile();
    server.setMaxUploadSize(64 * 1024);
    start();
    const std::string first = folder.write("first.bin", std::string(40000, 'f'));
    const std::string second = folder.write("second.bin", "second");
    const std::string big = folder.write("big.bin", std::string(200000, 'b'));
    const std::string auth = "--digest -u admin:secret ";
    EXPECT_EQ(status(auth + "-F 'a=@" + first + "' -F 'b=@" + second + "' " + url("/upload")),
              "200");
    EXPECT_EQ(testsupport::ScratchFolder::read(folder.file("uploads/first.bin")),
              std::string(40000, 'f'));
    EXPECT_FALSE(testsupport::ScratchFolder::exists(folder.file("uploads/second.bin")));
    EXPECT_EQ(status(auth + "-F 'a=@" + second + ";filename=../../evil.txt' " + url("/upload")),
              "200");
    EXPECT_TRUE(testsupport::ScratchFolder::exists(folder.file("uploads/evil.txt")));
    EXPECT_FALSE(testsupport::ScratchFolder::exists(folder.file("evil.txt")));
    EXPECT_EQ(status(auth + "-F 'a=@" + second + ";filename=..' " + url("/upload")), "500");
    EXPECT_EQ(status(auth + "-F 'a=@" + big + "' " + url("/upload")), "413");
    EXPECT_FALSE(testsupport::ScratchFolder::exists(folder.file("uploads/big.bin")));
    EXPECT_EQ(status("-F 'a=@" + second + "' " + url("/upload")), "401");
    EXPECT_EQ(status("--digest -u admin:wrong -F 'a=@" + second + "' " + url("/upload")), "401");
    EXPECT_EQ(handler.read(handler.uploads).size(), 2u);
}

TEST_F(CurlTest, AnUploadThatEndsBeforeItsDeclaredLengthIsDeletedAndNotReported) {
    usePasswordFile();
    start();
    const std::string file = folder.write("short.bin", std::string(5000, 's'));
    // curl sends the whole form under a length a terabyte long, then gives up
    // waiting for an answer (28: timed out).
    EXPECT_EQ(run("curl -s -o /dev/null --max-time 2 --digest -u admin:secret "
                  "-H 'Content-Length: 1000000000000' -F 'a=@" +
                  file + "' " + url("/upload")),
              28);
    // The part was whole long before curl gave up; its file goes once the service
    // has seen the connection close.
    const auto uploaded = [&] { return curl("-q file://" + folder.file("uploads/")); };
    Client probe(port);
    for (int i = 0; i < 200 && !uploaded().empty(); ++i) {
        EXPECT_EQ(probe.request("OPTIONS", "/").status, 200);
    }
    EXPECT_EQ(uploaded(), "");
    EXPECT_TRUE(handler.read(handler.uploads).empty());
}

TEST_F(CurlTest, PreflightAndApiAnswersNowLaterAndLarge) {
    start();
    const std::string preflight =
        curl("-i -X OPTIONS -H 'Origin: http://evil.example' " + url("/api/dev/x"));
    EXPECT_NE(preflight.find("HTTP/1.1 200 OK"), std::string::npos);
    EXPECT_NE(preflight.find("Access-Control-Allow-Origin: *"), std::string::npos);
    EXPECT_EQ(preflight.find("evil.example"), std::string::npos);

    handler.apiBody = "{\"now\":1}";
    EXPECT_EQ(curl(url("/api/dev/now")), "{\"now\":1}");
    EXPECT_EQ(curl("-w ' %{http_code}' " + url("/api/file/x")), " 200");
    EXPECT_EQ(status(url("/api/sys/other")), "404");
}

TEST_F(CurlTest, DeferredAndLargeApiAnswersReachCurl) {
    handler.apiResult = -1;
    start();
    const std::string large(1 << 20, 'L');
    auto answer = std::async(std::launch::async, [&] { return curl(url("/api/dev/later")); });
    ASSERT_TRUE(handler.waitUntil([&] { return handler.requests == 1; }));
    EXPECT_TRUE(server.completeRequest(handler.read(handler.lastConnection), 200, large));
    EXPECT_EQ(answer.get(), large);
}

TEST_F(HttpServiceTest, PythonWebSocketClientGetsBroadcastsAndPostedMessages) {
    if (run("/usr/bin/python3 -c 'import websockets'") != 0) {
        GTEST_SKIP() << "python3-websockets is not installed";
    }
    start();
    const std::string script = std::string(TEST_SOURCE_DIR) + "/e2e/ws_client.py";
    const std::string base = "ws://127.0.0.1:" + std::to_string(port);
    std::string refused;
    EXPECT_EQ(run("timeout 20 /usr/bin/python3 " + script + " " + base + "/elsewhere", &refused),
              1);
    EXPECT_NE(refused.find("refused"), std::string::npos) << refused;

    auto output = std::async(std::launch::async, [&] {
        std::string text;
        run("timeout 20 /usr/bin/python3 " + script + " " + base + "/api/ws", &text);
        return text;
    });
    ASSERT_TRUE(handler.waitUntil([&] { return handler.messages.size() == 2; }));
    EXPECT_EQ(handler.read(handler.messages),
              (std::vector<std::string>{"129:from python", std::string("130:\0\1\2", 7)}));
    server.broadcast("news", 4);
    server.postMessage("\x10\x20", 2);
    server.broadcast("end", 3);
    EXPECT_EQ(output.get(), "text:news\nbinary:1020\ntext:end\n");
}

TEST_F(HttpServiceTest, APythonWebSocketClientThatOnlyListensStaysOpenPastSeveralIdleTimes) {
    if (run("/usr/bin/python3 -c 'import websockets'") != 0) {
        GTEST_SKIP() << "python3-websockets is not installed";
    }
    httpev::Limits limits;
    limits.webSocketIdleSeconds = 1;
    server.setLimits(limits);
    start();
    const std::string script = std::string(TEST_SOURCE_DIR) + "/e2e/ws_client.py";
    // A ping comes after half the idle time of silence: six span three idle times.
    const auto begin = std::chrono::steady_clock::now();
    std::string output;
    EXPECT_EQ(run("timeout 20 /usr/bin/python3 " + script +
                      " ws://127.0.0.1:" + std::to_string(port) + "/api/ws 6",
                  &output),
              0);
    EXPECT_EQ(output, "ping\nping\nping\nping\nping\nping\nopen\n");
    const auto elapsed = std::chrono::steady_clock::now() - begin;
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(), 3000);
}

}  // namespace
}  // namespace httptest
