/*
 * Drives the server's multipart upload and WebSocket paths over raw client connections, and checks
 * both the replies and what lands in the upload folder. Upload tests build the body by hand from
 * part() and multipartHead(), fetch a digest answer just before each send, then inspect the folder
 * and the handler's upload records. Where the server acts on its own thread, an OPTIONS request on
 * another connection serves as a point by which earlier input has been handled, and it is repeated
 * until the folder empties. WebSocket tests compare the frames the handler records, and those
 * clients read back after broadcast and postMessage, with expected lists.
 */
#include <dirent.h>

#include <string>
#include <vector>

#include "HttpServiceFixture.h"

namespace httptest {
namespace {

std::string part(const std::string& field, const std::string& fileName, const std::string& data) {
    // Each part ends in CRLF, which together with the next "--BOUNDARY" forms the delimiter, so
    // parts can be joined and closed with "--BOUNDARY--\r\n".
    return "--BOUNDARY\r\nContent-Disposition: form-data; name=\"" + field + "\"; filename=\"" +
           fileName + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + data + "\r\n";
}

std::string multipartHead(const std::string& authorization, size_t length) {
    // authorization is inserted as it stands between two header lines, so it is either empty or a
    // whole line ending in CRLF; length is used as given, which lets tests declare more than they
    // send.
    return "POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\n" + authorization +
           "Content-Type: multipart/form-data; boundary=BOUNDARY\r\nContent-Length: " +
           std::to_string(length) + "\r\n\r\n";
}

// Returns the folder's entries except "." and ".."; a folder that cannot be opened gives an empty
// list.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        closedir(dir);
    }
    return names;
}

class UploadTest : public HttpServiceTest {
protected:
    Response upload(const std::string& body, bool authorized = true) {
        // An empty auth adds no Authorization line, for the refused cases.
        const std::string auth = authorized ? authorization("POST", "/upload") : "";
        Client client(port);
        client.sendRaw(multipartHead(auth, body.size()) + body);
        return client.read();
    }

    std::string uploads() const { return folder.file("uploads"); }
};

TEST_F(UploadTest, WithoutAPasswordFileUploadsAreForbidden) {
    start();
    const Response r = upload(part("f", "a.bin", "data") + "--BOUNDARY--\r\n", false);
    EXPECT_EQ(r.status, 403);
    EXPECT_TRUE(namesIn(uploads()).empty());
    EXPECT_TRUE(handler.read(handler.uploads).empty());
}

TEST_F(UploadTest, AnUploadNeedsTheDigestPassword) {
    usePasswordFile();
    start();
    const Response r = upload(part("f", "a.bin", "data") + "--BOUNDARY--\r\n", false);
    EXPECT_EQ(r.status, 401);
    EXPECT_NE(r.header("www-authenticate").find("Digest"), std::string::npos);
    EXPECT_TRUE(namesIn(uploads()).empty());
}

TEST_F(UploadTest, TheFirstPartIsStoredAndTheSecondIgnored) {
    usePasswordFile();
    start();
    // The 12 leading bytes are a NUL, a CRLF and the boundary less its last character, so a
    // near-match must be stored as data; the 300000 bytes after them make the part span many
    // reads.
    const std::string data = std::string("\0\r\n--BOUNDAR", 12) + std::string(300000, 'u');
    const Response r = upload(part("file", "first.bin", data) + part("more", "second.bin", "2") +
                              "--BOUNDARY--\r\n");
    EXPECT_EQ(r.status, 200);
    const std::string path = uploads() + "/first.bin";
    EXPECT_EQ(r.body,
              "Written " + std::to_string(data.size()) + " of POST data to file:" + path + "\n\n");
    EXPECT_EQ(r.header("access-control-allow-origin"), "*");
    EXPECT_EQ(testsupport::ScratchFolder::read(path), data);
    EXPECT_EQ(namesIn(uploads()), std::vector<std::string>{"first.bin"});
    // The upload record comes from a callback on the server's thread, so the test waits for it
    // instead of reading it at once.
    ASSERT_TRUE(handler.waitUntil([&] { return handler.uploads.size() == 1; }));
    EXPECT_EQ(handler.read(handler.uploads)[0], "file=" + path);
}

TEST_F(UploadTest, ClientFileNamesAreCutToTheirLastComponent) {
    usePasswordFile();
    start();
    const struct {
        const char* name;
        int status;
        const char* stored;
    } cases[] = {
        {"../../evil.txt", 200, "evil.txt"},
        {"..\\\\..\\\\win.txt", 200, "win.txt"},
        {"/etc/abs.txt", 200, "abs.txt"},
        {"..", 500, ""},
        {".", 500, ""},
        {"", 500, ""},
        {"dir/", 500, ""},
    };
    // Names whose last component after a slash or backslash is empty, "." or ".." get a 500 and no
    // file; the others are stored under that last component.
    for (const auto& c : cases) {
        const Response r = upload(part("f", c.name, "x") + "--BOUNDARY--\r\n");
        EXPECT_EQ(r.status, c.status) << c.name;
        if (c.status == 500) {
            EXPECT_EQ(r.reason, "Failed to open a file") << c.name;
        } else {
            EXPECT_TRUE(testsupport::ScratchFolder::exists(uploads() + "/" + c.stored)) << c.name;
        }
    }
    EXPECT_FALSE(testsupport::ScratchFolder::exists(folder.path() + "/evil.txt"));
    // Exactly evil.txt, win.txt and abs.txt remain, so the failed cases left nothing behind.
    EXPECT_EQ(namesIn(uploads()).size(), 3u) << "no temporary file is left";
}

TEST_F(UploadTest, AnUploadOverTheCapGets413AndLeavesNothing) {
    usePasswordFile();
    server.setMaxUploadSize(1000);
    start();
    // The cap counts the part's data, not the whole body: 1001 data bytes are refused, while
    // exactly 1000 pass even though the body around them is longer.
    const Response r = upload(part("f", "big.bin", std::string(1001, 'b')) + "--BOUNDARY--\r\n");
    EXPECT_EQ(r.status, 413);
    EXPECT_TRUE(namesIn(uploads()).empty());
    EXPECT_TRUE(handler.read(handler.uploads).empty());
    EXPECT_EQ(upload(part("f", "fits.bin", std::string(1000, 'b')) + "--BOUNDARY--\r\n").status,
              200);
}

TEST_F(UploadTest, AnUploadCutOffMidPartLeavesNothingAndIsNotReported) {
    usePasswordFile();
    start();
    {
        Client client(port);
        const std::string body = part("f", "cut.bin", std::string(100000, 'c'));
        // Declaring 500 bytes more than the part and sending only 50000 of its bytes leaves the
        // body unfinished when the block ends and the client closes.
        ASSERT_TRUE(
            client.sendRaw(multipartHead(authorization("POST", "/upload"), body.size() + 500) +
                           body.substr(0, 50000)));
        // The server has seen part of the data once a later request on another
        // connection is answered; then this one goes away.
        Client probe(port);
        EXPECT_EQ(probe.request("OPTIONS", "/").status, 200);
    }
    Client after(port);
    // Closing is handled on the service thread; a request after it is answered
    // once the round that saw the close has ended.
    for (int i = 0; i < 50 && !namesIn(uploads()).empty(); ++i) {
        EXPECT_EQ(after.request("OPTIONS", "/").status, 200);
    }
    // After 50 answered rounds the partial file must be gone, and no upload was reported for it.
    EXPECT_TRUE(namesIn(uploads()).empty());
    EXPECT_TRUE(handler.read(handler.uploads).empty());
}

TEST_F(UploadTest, AnUploadWhoseBodyEndsBeforeItsDeclaredLengthIsAbortedAndLeavesNothing) {
    usePasswordFile();
    start();
    const std::string data(5000, 'w');
    Client probe(port);
    // The whole of the first part is written once a file of its size is there
    // (the decoder holds a boundary's length back until it has seen the end).
    const auto partWritten = [&] {
        for (int i = 0; i < 200; ++i) {
            for (const std::string& name : namesIn(uploads())) {
                if (testsupport::ScratchFolder::read(uploads() + "/" + name) == data) {
                    return true;
                }
            }
            EXPECT_EQ(probe.request("OPTIONS", "/").status, 200);
        }
        return false;
    };
    {
        // The form is whole, closing boundary and all, but a terabyte was declared.
        Client client(port);
        // 1000000000000 bytes are declared, far more than are sent, so after the closing boundary
        // the server still waits for body.
        ASSERT_TRUE(client.sendRaw(multipartHead(authorization("POST", "/upload"), 1000000000000) +
                                   part("f", "whole.bin", data) + "--BOUNDARY--\r\n"));
        ASSERT_TRUE(partWritten());
        // A reply at this point would mean the form was answered before its declared body ended.
        EXPECT_FALSE(client.hasInput(0)) << "no answer before the body's end";
    }
    for (int i = 0; i < 200 && !namesIn(uploads()).empty(); ++i) {
        EXPECT_EQ(probe.request("OPTIONS", "/").status, 200);
    }
    EXPECT_TRUE(namesIn(uploads()).empty());
    EXPECT_TRUE(handler.read(handler.uploads).empty());

    // A body that ends at its declared length without the closing boundary is no
    // whole form either.
    const std::string unclosed = part("f", "unclosed.bin", data);
    // Here the declared length matches the bytes sent, but with no closing "--BOUNDARY--" the
    // answer is 400 and the file is removed.
    const Response r = upload(unclosed);
    EXPECT_EQ(r.status, 400);
    for (int i = 0; i < 200 && !namesIn(uploads()).empty(); ++i) {
        EXPECT_EQ(probe.request("OPTIONS", "/").status, 200);
    }
    EXPECT_TRUE(namesIn(uploads()).empty());
    EXPECT_TRUE(handler.read(handler.uploads).empty());
}

TEST_F(UploadTest, AnUploadDoesNotFollowALinkInTheUploadFolder) {
    usePasswordFile();
    start();
    const std::string target = folder.write("target.txt", "keep me");
    // A link with the upload's own name points outside the folder; the upload must replace the
    // link, not write through it.
    ASSERT_EQ(symlink(target.c_str(), (uploads() + "/link.txt").c_str()), 0);
    EXPECT_EQ(upload(part("f", "link.txt", "replaced") + "--BOUNDARY--\r\n").status, 200);
    EXPECT_EQ(testsupport::ScratchFolder::read(target), "keep me");
    // Reading link.txt gives the new text while the target keeps its old one, so the name now
    // holds a file of its own.
    EXPECT_EQ(testsupport::ScratchFolder::read(uploads() + "/link.txt"), "replaced");
}

TEST_F(UploadTest, ARequestWithoutMultipartBodyGetsAnEmptyOk) {
    start();
    Client client(port);
    // With no password file and no multipart body, even a GET gets a 200 with an octet-stream type
    // and the CORS origin header.
    const Response r = client.request("GET", "/upload");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-type"), "application/octet-stream");
    EXPECT_EQ(r.header("access-control-allow-origin"), "*");
}

TEST_F(UploadTest, WithAPasswordFileARequestWithoutBodyMeetsTheChallengeButAPreflightDoesNot) {
    usePasswordFile();
    start();
    Client client(port);
    EXPECT_EQ(client.request("POST", "/upload").status, 401);
    // The preflight is answered without credentials, unlike the POST before it on the same
    // connection.
    EXPECT_EQ(client.request("OPTIONS", "/upload").status, 200);
    EXPECT_EQ(client.request("POST", "/upload", authorization("POST", "/upload")).status, 200);
}

TEST_F(HttpServiceTest, WebSocketsOnlyUnderApiWsAndTheirFramesReachTheHandler) {
    start();
    Client refused(port);
    // A path outside /api/ws is refused, and the connection is closed.
    EXPECT_FALSE(refused.upgrade("/other"));
    EXPECT_TRUE(refused.closedByPeer());
    Client client(port);
    ASSERT_TRUE(client.upgrade("/api/ws/events"));
    ASSERT_TRUE(
        client.sendRaw(Client::maskedFrame(1, "hello") + Client::maskedFrame(2, "\x01\x02")));
    ASSERT_TRUE(handler.waitUntil([&] { return handler.messages.size() == 2; }));
    EXPECT_EQ(handler.read(handler.messages),
              (std::vector<std::string>{"129:hello", "130:\x01\x02"}));
}

TEST_F(HttpServiceTest, BroadcastReachesEveryWebSocketAndAPostedMessageOnlyOne) {
    server.addApiPrefix("/api/dev");
    start();
    Client plain(port);
    // This plain connection under the added API prefix stays open through the broadcasts; its
    // second 200 shows no frame bytes were written to it.
    EXPECT_EQ(plain.request("GET", "/api/dev/x").status, 200);
    Client a(port);
    Client b(port);
    ASSERT_TRUE(a.upgrade("/api/ws"));
    ASSERT_TRUE(b.upgrade("/api/ws"));
    server.broadcast("news", 4);
    server.postMessage("only one", 8);
    server.broadcast("end", 3);
    std::vector<std::string> seen;
    for (Client* client : {&a, &b}) {
        int first = 0;
        std::string payload;
        // Each client is read until "end", which is sent last, so any frame sent to it before that
        // has been read by then.
        while (client->readFrame(first, payload)) {
            seen.push_back(std::to_string(first) + ":" + payload);
            if (payload == "end") {
                break;
            }
        }
    }
    const auto count = [&](const std::string& frame) {
        return std::count(seen.begin(), seen.end(), frame);
    };
    // Both broadcasts reach both clients, and the posted message reaches exactly one.
    EXPECT_EQ(count("129:news"), 2);
    EXPECT_EQ(count("129:end"), 2);
    EXPECT_EQ(count("130:only one"), 1);
    EXPECT_EQ(plain.request("GET", "/api/dev/x").status, 200) << "plain HTTP got no frame";
}

}  // namespace
}  // namespace httptest

namespace httptest {
namespace {

TEST_F(HttpServiceTest, MessagesPostedWithNoWebSocketClientGoToTheNextOneThatConnects) {
    start();
    // With no WebSocket client connected, these messages wait on the server for the next one.
    server.postMessage("first", 5);
    server.postMessage("second", 6);
    Client plain(port);
    EXPECT_EQ(plain.request("OPTIONS", "/").status, 200) << "the posts were handled meanwhile";
    Client client(port);
    ASSERT_TRUE(client.upgrade("/api/ws"));
    int first = 0;
    std::string payload;
    ASSERT_TRUE(client.readFrame(first, payload));
    // Held messages arrive in the order they were posted.
    EXPECT_EQ(std::to_string(first) + ":" + payload, "130:first");
    ASSERT_TRUE(client.readFrame(first, payload));
    EXPECT_EQ(std::to_string(first) + ":" + payload, "130:second");
    Client later(port);
    ASSERT_TRUE(later.upgrade("/api/ws"));
    // If a held message had also gone to later, it would be read before "end".
    server.broadcast("end", 3);
    ASSERT_TRUE(later.readFrame(first, payload));
    EXPECT_EQ(payload, "end") << "each message went to one client only";
}

}  // namespace
}  // namespace httptest
