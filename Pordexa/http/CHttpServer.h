#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "HttpEv.h"
#include "HttpServer.h"
#include "Thread.h"
#include "UploadEndpoint.h"

/// The HTTP service on the httpev layer, with one service thread of its own that
/// polls the layer and runs every handler.
///
/// Dispatch of a request that no route or "/upload" takes: OPTIONS gets an empty
/// JSON 200 (the CORS pre-flight); an API prefix goes to HttpHandler::handleRequest;
/// "/api/sys/password" rewrites the password file; "/api/file" goes to
/// HttpHandler::handleFileRequest; anything else is a file of the document root.
/// WebSocket handshakes are taken on URIs that begin with "/api/ws" only.
///
/// Locks: one mutex guards the routes (getFileUri may run on any thread), the
/// queued messages and the layer's manager pointer; it is never held while a
/// handler runs. Setters are meant for before start.
class CHttpServer : public HttpServer, public comn::Thread, private httpev::Handler {
public:
    static constexpr const char* kRealm = "HttpServer";

    CHttpServer();
    /// Stops the service.
    ~CHttpServer() override;

    bool setDocumentRoot(const char* folder) override;
    bool setUploadDir(const char* folder) override;
    bool setPasswordFile(const char* file) override;
    bool addRoute(const char* uriPrefix, const char* folder) override;
    bool addApiPrefix(const char* uriPrefix) override;
    bool start(int port, HttpHandler* handler) override;
    void stop() override;
    bool isStarted() override;
    void broadcast(const char* data, int length) override;
    bool completeRequest(HttpConnectionId connection, int status, const std::string& body) override;
    bool sendToConnection(HttpConnectionId connection, const char* data, int length) override;
    void postMessage(const char* data, int length) override;
    std::string getFileUri(const std::string& localPath) override;

    /// The user and password that ensurePasswordFile writes ("qelvo" and "qelvo"
    /// unless set). Not stored anywhere by this call.
    void setDefaultCredentials(const char* user, const char* password);
    /// Writes the password file with the default credentials when it does not exist
    /// yet. True when it exists afterwards. Never called by the service itself.
    bool ensurePasswordFile();
    /// Replaces the password file, atomically and readable by the owner only, with
    /// the one entry of user and password. False when it cannot be written (the old
    /// file stays) or no password file is set.
    bool writePasswordFile(const std::string& user, const std::string& password);
    /// The largest upload stored; larger ones get 413. Default 1 GiB.
    void setMaxUploadSize(uint64_t bytes);
    /// What connections may hold and how long they may take (httpev::Limits);
    /// taken by the next start.
    void setLimits(const httpev::Limits& limits);
    /// The port listened on once started (useful with port 0), else 0.
    int getPort();

private:
    struct Route {
        std::string uriPrefix;
        std::string folder;
    };

    /// Serves the folders of the routes.
    class RouteEndpoint : public httpev::Handler {
    public:
        explicit RouteEndpoint(CHttpServer& server) : m_server(server) {}
        void onEvent(httpev::Connection& connection, const httpev::Event& event) override;

    private:
        CHttpServer& m_server;
    };

    int run() override;
    void interrupt() override;
    void onEvent(httpev::Connection& connection, const httpev::Event& event) override;

    void dispatch(httpev::Connection& connection, const httpev::Request& request);
    void handleApiRequest(httpev::Connection& connection, const httpev::Request& request);
    void handleSystemRequest(httpev::Connection& connection, const httpev::Request& request,
                             std::string_view subPath);
    void handleFileRequest(httpev::Connection& connection, const httpev::Request& request,
                           std::string_view subPath);
    void changePassword(httpev::Connection& connection, const httpev::Request& request);
    HttpRequest makeRequest(httpev::Connection& connection, const httpev::Request& request,
                            std::string_view uri);
    bool findRoute(const std::string& uri, Route& route);
    /// Messages posted while no WebSocket client was connected go to the first
    /// that connects.
    void sendQueuedMessages(httpev::Connection& connection);
    /// Hands task to the service thread; false when the service does not run.
    bool post(HttpConnectionId target, httpev::ConnectionTask task);

    HttpHandler* m_handler = nullptr;
    std::string m_documentRoot = ".";
    std::string m_portText;
    std::string m_uploadDir = ".";
    std::string m_passwordFile = "user.htpasswd";
    std::string m_defaultUser = "qelvo";
    std::string m_defaultPassword = "qelvo";
    uint64_t m_maxUploadBytes = 1ull << 30;
    httpev::Limits m_limits;
    httpev::DigestAuth m_digest{kRealm};
    std::unique_ptr<httpev::Manager> m_manager;
    std::map<std::string, Route> m_routes;
    std::set<std::string> m_apiPrefixes;
    UploadEndpoint m_upload;
    RouteEndpoint m_routeEndpoint{*this};
    std::mutex m_lock;
    int m_nextMessageId = 0;
    std::deque<std::pair<int, std::string>> m_messages;
};
