/*
 * Drives CHttpServer through the HttpServiceTest fixture. The fixture's start() runs the server
 * with the test handler, Client speaks HTTP to its port, and the handler records each request's
 * URI and connection id for handler.read. The tests cover CORS pre-flights, how API and file
 * handler results become statuses, and deferred answers completed by connection id. They also
 * cover raw sends, folder routes and file URIs, password protection and the password file, and the
 * rules for start and stop.
 */
#include <sys/stat.h>

#include <string>

#include "HttpServiceFixture.h"

namespace httptest {
namespace {

TEST_F(HttpServiceTest, PreflightOfAnyUriIsAnEmptyJson200WithCors) {
    server.addRoute("/record", folder.file("record").c_str());
    start();
    Client client(port);
    // Pre-flights are answered the same way for the root, API paths, system paths and unknown
    // paths alike: 200, an empty body and the full CORS headers.
    for (const char* target : {"/", "/api/dev/x", "/api/sys/password", "/x/y"}) {
        const Response r = client.request("OPTIONS", target);
        EXPECT_EQ(r.status, 200) << target;
        EXPECT_EQ(r.body, "") << target;
        EXPECT_EQ(r.header("content-type"), "application/json");
        EXPECT_EQ(r.header("access-control-allow-origin"), "*");
        EXPECT_EQ(r.header("access-control-allow-methods"), "POST, GET, OPTIONS, DELETE, PUT");
    }
    // The upload endpoint and the routes take their requests before the dispatch;
    // they answer a pre-flight with 200 too.
    const Response upload = client.request("OPTIONS", "/upload");
    EXPECT_EQ(upload.status, 200);
    EXPECT_EQ(upload.header("access-control-allow-origin"), "*");
    EXPECT_EQ(client.request("OPTIONS", "/record/a.txt").status, 200);
}

TEST_F(HttpServiceTest, ApiResultsBecomeStatuses) {
    server.addApiPrefix("/api/dev");
    const struct {
        int result;
        int status;
    } cases[] = {{0, 200}, {201, 404}, {100, 404}, {600, 404}, {99, 400}, {700, 400}, {-2, 400}};
    for (const auto& c : cases) {
        handler.apiResult = c.result;
        handler.apiBody = "{\"r\":" + std::to_string(c.result) + "}";
        // Each case starts a fresh server and stops it at the end of the loop; a second start
        // without the stop would be refused.
        start();
        Client client(port);
        const Response r = client.request("GET", "/api/dev/cams?x=1");
        EXPECT_EQ(r.status, c.status) << c.result;
        EXPECT_EQ(r.body, handler.apiBody) << c.result;
        // The handler sees the path without its query string, so "?x=1" is gone.
        EXPECT_EQ(handler.read(handler.lastUri), "/api/dev/cams");
        server.stop();
    }
}

TEST_F(HttpServiceTest, ADeferredAnswerOfAnyLengthReachesItsConnectionOnce) {
    server.addApiPrefix("/api/dev");
    // A result of -1 leaves the request open until completeRequest answers it by connection id.
    handler.apiResult = -1;
    start();
    Client client(port);
    ASSERT_TRUE(client.sendRaw("GET /api/dev/slow HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(handler.waitUntil([&] { return handler.requests == 1; }));
    const HttpConnectionId id = handler.read(handler.lastConnection);
    const std::string big(10000, 'x');
    EXPECT_TRUE(server.completeRequest(id, 200, big));
    // This call still returns true although its answer reaches the client neither first nor later,
    // as the next read shows.
    EXPECT_TRUE(server.completeRequest(id, 500, "second answer"));
    Response r = client.read();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, big);
    // The second answer found no request waiting; the next request is answered
    // in step (deferred again, then completed small).
    ASSERT_TRUE(client.sendRaw("GET /api/dev/next HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(handler.waitUntil([&] { return handler.requests == 2; }));
    // The same connection id answers the connection's next request.
    EXPECT_TRUE(server.completeRequest(id, 201, "{}"));
    r = client.read();
    EXPECT_EQ(r.status, 201);
    EXPECT_EQ(r.body, "{}");
    // Connection id 0 is refused.
    EXPECT_FALSE(server.completeRequest(0, 200, "{}"));
}

TEST_F(HttpServiceTest, AnAnswerForAClosedConnectionReachesNoOtherClient) {
    server.addApiPrefix("/api/dev");
    handler.apiResult = -1;
    start();
    HttpConnectionId gone = 0;
    {
        Client first(port);
        ASSERT_TRUE(first.sendRaw("GET /api/dev/a HTTP/1.1\r\n\r\n"));
        ASSERT_TRUE(handler.waitUntil([&] { return handler.requests == 1; }));
        // Leaving this block closes the first client, so its connection id no longer names a live
        // connection.
        gone = handler.read(handler.lastConnection);
    }
    Client second(port);
    ASSERT_TRUE(second.sendRaw("GET /api/dev/b HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(handler.waitUntil([&] { return handler.requests == 2; }));
    const HttpConnectionId mine = handler.read(handler.lastConnection);
    // A new connection gets a new id, so an answer addressed to the closed one cannot land here.
    EXPECT_NE(mine, gone);
    server.completeRequest(gone, 200, "\"not yours\"");
    server.completeRequest(mine, 200, "\"yours\"");
    EXPECT_EQ(second.read().body, "\"yours\"");
}

TEST_F(HttpServiceTest, FileRequestResultsBecomeStatusesWithTheHandlersType) {
    const struct {
        int result;
        int status;
    } cases[] = {{0, 200}, {3, 503}, {150, 404}, {-600, 500}};
    for (const auto& c : cases) {
        handler.fileResult = c.result;
        handler.fileBody = std::string("bin\0ary", 7);
        handler.fileType = "video/mp2p";
        start();
        Client client(port);
        const Response r = client.request("GET", "/api/file/rec/a.ps");
        EXPECT_EQ(r.status, c.status) << c.result;
        EXPECT_EQ(r.body, handler.fileBody) << "binary bodies stay whole";
        EXPECT_EQ(r.header("content-type"), "video/mp2p");
        // The handler receives the path with the "/api/file" prefix removed.
        EXPECT_EQ(handler.read(handler.lastUri), "/rec/a.ps");
        server.stop();
    }
}

TEST_F(HttpServiceTest, RoutesServeTheirFolderByTheLongestPrefixOnASlashBoundary) {
    EXPECT_TRUE(server.addRoute("/rec", folder.file("rec").c_str()));
    EXPECT_TRUE(server.addRoute("/record", folder.file("record").c_str()));
    // A second route with the same prefix is refused, as are an empty prefix and a null folder.
    EXPECT_FALSE(server.addRoute("/record", folder.file("www").c_str()));
    EXPECT_FALSE(server.addRoute("", "x"));
    EXPECT_FALSE(server.addRoute("/x", nullptr));
    start();
    Client client(port);
    const struct {
        const char* target;
        int status;
        const char* body;
    } cases[] = {
        {"/record/a.txt", 200, "long route"},
        {"/rec/a.txt", 200, "short route"},
        {"/recordings/a.txt", 404, ""},
        {"/record/../rec/a.txt", 400, ""},
        {"/record/%2e%2e/www/index.html", 400, ""},
        {"/", 200, "root page"},
    };
    for (const auto& c : cases) {
        const Response r = client.request("GET", c.target);
        EXPECT_EQ(r.status, c.status) << c.target;
        EXPECT_EQ(r.body, c.body) << c.target;
    }
}

TEST_F(HttpServiceTest, FileUrisNameTheRouteOfTheFolder) {
    server.addRoute("/record", "/data/rec");
    server.addRoute("/r2/", "C:\\media\\");
    const struct {
        const char* path;
        const char* uri;
    } cases[] = {
        {"/data/rec\\cam1\\a.ps", "/record/cam1/a.ps"},
        {"/data/rec/a.ps", "/record/a.ps"},
        {"/data/recordings/a.ps", ""},
        {"C:\\media\\b.ps", "/r2/b.ps"},
        {"/elsewhere/a.ps", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(server.getFileUri(c.path), c.uri) << c.path;
    }
}

TEST_F(HttpServiceTest, SystemPathsNeedAPasswordFileAndOnlyPasswordExists) {
    start();
    Client client(port);
    Response r = client.request("POST", "/api/sys/password", "", "user=a&password=b");
    EXPECT_EQ(r.status, 403) << "without a password file nobody may set one";
    EXPECT_EQ(r.body, "{}");
    r = client.request("GET", "/api/sys/other");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "{}");
    struct stat info {};
    // A refused password change must not create a file in the working folder either.
    EXPECT_NE(stat("user.htpasswd", &info), 0) << "nothing written to the working folder";
}

TEST_F(HttpServiceTest, PasswordChangeNeedsPostTheCurrentPasswordAndStorableValues) {
    usePasswordFile();
    start();
    Client client(port);
    // Only POST may change the password; a request without valid credentials gets 401.
    EXPECT_EQ(client.request("GET", "/api/sys/password").status, 405);
    EXPECT_EQ(client.request("POST", "/api/sys/password", "", "user=x&password=y").status, 401);
    const struct {
        std::string body;
        int status;
    } refused[] = {
        {"user=a%3Ab&password=y", 400},
        {"user=a&password=line%0Aend", 400},
        {"user=a&password=cr%0Dx", 400},
        {"user=a&password=nul%00x", 400},
        {"user=a&password=" + std::string(256, 'p'), 400},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(client
                      .request("POST", "/api/sys/password",
                               authorization("POST", "/api/sys/password"), c.body)
                      .status,
                  c.status)
            << c.body;
    }
    const Response r =
        client.request("POST", "/api/sys/password", authorization("POST", "/api/sys/password"),
                       "user=admin&password=" + std::string(255, 'n'));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{}");
    // The file holds one line of user, realm "HttpServer" and the MD5 hex of
    // "user:HttpServer:password", and is written with mode 0600.
    EXPECT_EQ(testsupport::ScratchFolder::read(passwordFile),
              "admin:HttpServer:" + httpev::md5Hex("admin:HttpServer:" + std::string(255, 'n')));
    struct stat info {};
    ASSERT_EQ(stat(passwordFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(client
                  .request("POST", "/api/sys/password",
                           authorization("POST", "/api/sys/password", "secret"), "user=a")
                  .status,
              401)
        << "the old password is gone";
}

TEST_F(HttpServiceTest, ThePasswordFileIsWrittenOnlyWhenAskedAndOwnerOnly) {
    CHttpServer fresh;
    const std::string file = folder.file("fresh.htpasswd");
    EXPECT_FALSE(testsupport::ScratchFolder::exists(file));
    fresh.setPasswordFile(file.c_str());
    EXPECT_FALSE(testsupport::ScratchFolder::exists(file)) << "setting the name writes nothing";
    fresh.setDefaultCredentials("boss", "hunter2");
    // ensurePasswordFile writes the default credentials only when the file is missing; the second
    // call below leaves the "boss" line in place.
    EXPECT_TRUE(fresh.ensurePasswordFile());
    EXPECT_EQ(testsupport::ScratchFolder::read(file),
              "boss:HttpServer:" + httpev::md5Hex("boss:HttpServer:hunter2"));
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    fresh.setDefaultCredentials("other", "x");
    EXPECT_TRUE(fresh.ensurePasswordFile());
    EXPECT_NE(testsupport::ScratchFolder::read(file).find("boss:"), std::string::npos)
        << "an existing file stays";
    // A user name containing a colon could not be stored and is refused.
    EXPECT_FALSE(fresh.writePasswordFile("a:b", "x"));

    CHttpServer byDefault;
    byDefault.setPasswordFile(folder.file("default.htpasswd").c_str());
    // Without setDefaultCredentials, the server's built-in default user and password are written.
    EXPECT_TRUE(byDefault.ensurePasswordFile());
    EXPECT_EQ(testsupport::ScratchFolder::read(folder.file("default.htpasswd")),
              "qelvo:HttpServer:" + httpev::md5Hex("qelvo:HttpServer:qelvo"));
}

TEST_F(HttpServiceTest, TheDocumentRootAsksForThePasswordWhenAFileIsSet) {
    usePasswordFile();
    start();
    Client client(port);
    EXPECT_EQ(client.request("GET", "/index.html").status, 401);
    EXPECT_EQ(client.request("GET", "/index.html", authorization("GET", "/index.html")).body,
              "root page");
    server.addRoute("/late", folder.file("rec").c_str());
    // Routes are read at start; one added later is answered 404 even with valid credentials.
    EXPECT_EQ(client.request("GET", "/late/a.txt", authorization("GET", "/late/a.txt")).status, 404)
        << "routes added after start are not served";
}

TEST_F(HttpServiceTest, StartRefusesBadArgumentsAndASecondStart) {
    // A negative port or a null handler is refused and leaves the server stopped.
    EXPECT_FALSE(server.start(-1, &handler));
    EXPECT_FALSE(server.start(0, nullptr));
    EXPECT_FALSE(server.isStarted());
    start();
    EXPECT_TRUE(server.isStarted());
    EXPECT_FALSE(server.start(0, &handler));
    CHttpServer other;
    // Binding a port already in use fails, so a second server cannot share it.
    EXPECT_FALSE(other.start(port, &handler)) << "the port is taken";
    server.stop();
    EXPECT_FALSE(server.isStarted());
    // Once stopped, answers and raw sends fail for any connection id.
    EXPECT_FALSE(server.completeRequest(1, 200, "{}"));
    EXPECT_FALSE(server.sendToConnection(1, "x", 1));
}

TEST_F(HttpServiceTest, SendToConnectionPassesBytesUnchanged) {
    server.addApiPrefix("/api/dev");
    handler.apiResult = -1;
    start();
    Client client(port);
    ASSERT_TRUE(client.sendRaw("GET /api/dev/raw HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(handler.waitUntil([&] { return handler.requests == 1; }));
    // The bytes are written as they are, with no status line or headers added; the custom 299
    // status and 20000-byte body must reach the client intact.
    const std::string raw =
        "HTTP/1.1 299 Custom\r\nContent-Length: 20000\r\n\r\n" + std::string(20000, '\x01');
    EXPECT_TRUE(server.sendToConnection(handler.read(handler.lastConnection), raw.data(),
                                        static_cast<int>(raw.size())));
    const Response r = client.read();
    EXPECT_EQ(r.status, 299);
    EXPECT_EQ(r.body, std::string(20000, '\x01'));
}

}  // namespace
}  // namespace httptest
