/*
 * Gives service tests a handler that records every callback the server makes, and a fixture that
 * builds scratch folders, points a CHttpServer at them and starts it on a free port. The server
 * calls the handler from its own thread while the test thread inspects the records, so every
 * record is guarded by one mutex and waitUntil lets a test block until a condition holds. Server
 * settings are applied before start(), and TearDown stops the server.
 */
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "CHttpServer.h"
#include "HttpTestClient.h"
#include "TestSupport.h"

namespace httptest {

/// The service's user, recording what reaches it. Answers are set before start.
class RecordingHandler : public HttpHandler {
public:
    // Runs on the server's thread; apiResult and apiBody become the answer, and the notify wakes
    // any waitUntil on requests or lastConnection.
    int handleRequest(HttpRequest& request, std::string& body) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        lastConnection = request.connection;
        lastUri = std::string(request.uri);
        ++requests;
        body = apiBody;
        m_changed.notify_all();
        return apiResult;
    }
    void onFileUploaded(const char* fieldName, const std::string& path) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        uploads.push_back(std::string(fieldName) + "=" + path);
        m_changed.notify_all();
    }
    // Unlike the other callbacks this one does not notify, so waitUntil cannot wake on the lastUri
    // it sets; an empty fileType leaves the content type the server passed in.
    int handleFileRequest(HttpRequest& request, std::string& body,
                          std::string& contentType) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        lastUri = std::string(request.uri);
        body = fileBody;
        if (!fileType.empty()) {
            contentType = fileType;
        }
        return fileResult;
    }
    void onWebSocketMessage(const uint8_t* data, size_t length, int flags) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Stored as flags, a colon and the payload, with an explicit length so that payloads
        // holding NUL bytes are kept whole.
        messages.push_back(std::to_string(flags) + ":" +
                           std::string(reinterpret_cast<const char*>(data), length));
        m_changed.notify_all();
    }

    /// Waits (5 s at most) until check holds under the handler's lock.
    bool waitUntil(const std::function<bool()>& check) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate is checked under the lock before waiting and after each notify; false
        // means 5 seconds passed without it holding.
        return m_changed.wait_for(lock, std::chrono::seconds(5), check);
    }

    template <typename T>
    T read(const T& field) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return field;
    }

    int apiResult = 0;
    std::string apiBody;
    int fileResult = 0;
    std::string fileBody;
    std::string fileType;
    // Identifies the connection of the latest API request, which a test passes to completeRequest
    // to answer a deferred request.
    HttpConnectionId lastConnection = 0;
    std::string lastUri;
    int requests = 0;
    std::vector<std::string> uploads;
    std::vector<std::string> messages;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

/// A service over scratch folders: document root "www", route folders, an upload
/// folder and, when asked, a password file with admin/secret.
class HttpServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.valid());
        // "rec" and "record" share a prefix and hold different a.txt texts, so a test can tell
        // which route answered a path.
        for (const char* sub : {"www", "rec", "record", "uploads"}) {
            mkdir(folder.file(sub).c_str(), 0755);
        }
        folder.write("www/index.html", "root page");
        folder.write("rec/a.txt", "short route");
        folder.write("record/a.txt", "long route");
        server.setDocumentRoot(folder.file("www").c_str());
        server.setUploadDir(folder.file("uploads").c_str());
        server.setPasswordFile("");
    }

    void TearDown() override { server.stop(); }

    void usePasswordFile() {
        passwordFile = folder.file("user.htpasswd");
        server.setPasswordFile(passwordFile.c_str());
        // The entry is written after setPasswordFile, so admin/secret lands in the file the server
        // checks.
        ASSERT_TRUE(server.writePasswordFile("admin", "secret"));
    }

    void start() {
        // Port 0 lets the system choose a free port; getPort reports the one chosen, and the test
        // fails if it is still 0.
        ASSERT_TRUE(server.start(0, &handler));
        port = static_cast<uint16_t>(server.getPort());
        ASSERT_NE(port, 0);
    }

    /// A digest challenge of the service, taken from a refused request.
    std::string challenge() {
        Client client(port);
        // Without credentials the password endpoint refuses the POST, and its www-authenticate
        // header carries a digest challenge.
        return client.request("POST", "/api/sys/password").header("www-authenticate");
    }

    std::string authorization(const std::string& method, const std::string& uri,
                              const std::string& password = "secret") {
        // A new challenge is fetched on every call, so each authorization answers its own nonce
        // and is never a replay of an earlier one.
        return digestAuthorization(challenge(), "admin", password, method, uri);
    }

    testsupport::ScratchFolder folder;
    // handler is declared before server, so it is destroyed after the server and stays valid for
    // the server's whole life.
    RecordingHandler handler;
    CHttpServer server;
    std::string passwordFile;
    uint16_t port = 0;
};

}  // namespace httptest
