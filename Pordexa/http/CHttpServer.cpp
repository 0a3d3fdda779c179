/*
 * Runs an HTTP and WebSocket service on the httpev layer. start builds a Manager, registers the
 * upload and route endpoints, and starts the service thread, whose run loop polls the manager and
 * so delivers events to onEvent or an endpoint. dispatch sorts requests into API, system, file and
 * static-file answers, with HttpHandler producing the API and file replies. Other threads reach
 * connections only through post, which hands a task to the service thread while holding m_lock;
 * completeRequest answers a deferred API request that way. Password changes rewrite the digest
 * password file through a temporary file and a rename.
 */
#include "CHttpServer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "CLog.h"
#include "FileUtil.h"
#include "HttpReply.h"
#include "HttpUtil.h"

namespace {

// How long one poll may wait; interrupt wakes it sooner.
constexpr int kPollMs = 10000;
// Longer credentials are refused, which also bounds the form values changePassword accepts.
constexpr size_t kMaxCredential = 255;

/// A user or password that may go into the password file: its fields are split by
/// ':' and its lines by line ends.
bool isStorableCredential(const std::string& text) {
    // The separator set is built with an explicit length so it holds the NUL byte too; a string
    // literal alone would end at that byte.
    return text.size() <= kMaxCredential &&
           text.find_first_of(std::string(":\r\n\0", 4)) == std::string::npos;
}

// Loops because write may take only part of the text. EINTR retries, while an error or a zero-byte
// write returns false so the loop cannot spin.
bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

CHttpServer::CHttpServer() = default;

CHttpServer::~CHttpServer() { stop(); }

bool CHttpServer::setDocumentRoot(const char* folder) {
    if (folder == nullptr || *folder == '\0') {
        return false;
    }
    m_documentRoot = folder;
    return true;
}

bool CHttpServer::setUploadDir(const char* folder) {
    if (folder == nullptr || *folder == '\0') {
        return false;
    }
    m_uploadDir = folder;
    return true;
}

// An empty name is accepted and turns password handling off: ensurePasswordFile and
// writePasswordFile return false, and changePassword answers 403.
bool CHttpServer::setPasswordFile(const char* file) {
    m_passwordFile = file != nullptr ? file : "";
    return true;
}

bool CHttpServer::addRoute(const char* uriPrefix, const char* folder) {
    if (uriPrefix == nullptr || *uriPrefix == '\0' || folder == nullptr || *folder == '\0') {
        return false;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    // A prefix already present keeps its first folder and the call returns false. Endpoints are
    // registered with the manager only in start, so routes belong before it.
    return m_routes.emplace(uriPrefix, Route{uriPrefix, folder}).second;
}

bool CHttpServer::addApiPrefix(const char* uriPrefix) {
    if (uriPrefix == nullptr || *uriPrefix == '\0') {
        return false;
    }
    // A repeated prefix is ignored, yet the call still returns true.
    m_apiPrefixes.insert(uriPrefix);
    return true;
}

void CHttpServer::setDefaultCredentials(const char* user, const char* password) {
    m_defaultUser = user != nullptr ? user : "";
    m_defaultPassword = password != nullptr ? password : "";
}

bool CHttpServer::ensurePasswordFile() {
    if (m_passwordFile.empty()) {
        return false;
    }
    // An existing file is kept as it is, whatever it holds.
    if (access(m_passwordFile.c_str(), F_OK) == 0) {
        return true;
    }
    return writePasswordFile(m_defaultUser, m_defaultPassword);
}

bool CHttpServer::writePasswordFile(const std::string& user, const std::string& password) {
    if (m_passwordFile.empty() || !isStorableCredential(user) || !isStorableCredential(password)) {
        return false;
    }
    // One line in htdigest form, user:realm:hash. For user u and password p it is "u:HttpServer:"
    // followed by md5Hex of "u:HttpServer:p".
    const std::string line =
        user + ":" + kRealm + ":" + httpev::md5Hex(user + ":" + kRealm + ":" + password);
    // The temporary file sits beside the target so rename stays on one file system and replaces
    // the file in one step. mkostemp turns the six X's into a unique suffix.
    std::string temp = m_passwordFile + ".XXXXXX";
    const int fd = mkostemp(&temp[0], O_CLOEXEC);  // created owner-only (0600)
    if (fd < 0) {
        return false;
    }
    // fsync comes before rename so the password file's name never points at content not yet on
    // disk.
    const bool written = writeAll(fd, line) && fsync(fd) == 0;
    // Any failure removes the temporary file and leaves the old password file in place.
    if (close(fd) != 0 || !written || rename(temp.c_str(), m_passwordFile.c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    return true;
}

void CHttpServer::setMaxUploadSize(uint64_t bytes) { m_maxUploadBytes = bytes; }

void CHttpServer::setLimits(const httpev::Limits& limits) { m_limits = limits; }

int CHttpServer::getPort() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_manager != nullptr ? m_manager->getPort() : 0;
}

bool CHttpServer::start(int port, HttpHandler* handler) {
    // A null handler, an out-of-range port or a service already running is refused before anything
    // changes.
    if (port < 0 || port > 65535 || handler == nullptr || isRunning()) {
        return false;
    }
    // The handler is stored before bind. A failed bind returns false with it left set, and the
    // next start overwrites it.
    m_handler = handler;
    m_portText = std::to_string(port);
    // The limits are taken here, so setLimits after start only affects the next start.
    auto manager = std::make_unique<httpev::Manager>(m_limits);
    if (!manager->bind(static_cast<uint16_t>(port), this)) {
        return false;
    }
    UploadEndpoint::Settings upload;
    upload.uploadDir = m_uploadDir;
    upload.passwordFile = m_passwordFile;
    upload.auth = &m_digest;
    upload.handler = handler;
    upload.maxBytes = m_maxUploadBytes;
    m_upload.configure(upload);
    manager->addEndpoint("/upload", &m_upload, true);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const auto& [prefix, route] : m_routes) {
            // Every route prefix shares the one m_routeEndpoint, which looks the route up again
            // for each request through findRoute.
            manager->addEndpoint(prefix, &m_routeEndpoint, false);
        }
        // The manager is published under the lock and before the thread starts, so post, interrupt
        // and run all see it.
        m_manager = std::move(manager);
    }
    // If the thread cannot start, the manager is dropped again so post reports the service as not
    // running.
    if (!comn::Thread::start()) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_manager.reset();
        return false;
    }
    return true;
}

void CHttpServer::stop() {
    // The thread is stopped before the manager is taken away, since run reads m_manager without
    // taking the lock.
    comn::Thread::stop();
    std::unique_ptr<httpev::Manager> manager;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // After the swap, later post, interrupt and getPort calls see no manager; the connections
        // are then closed outside the lock.
        manager.swap(m_manager);
        // Messages still waiting for a WebSocket client are dropped.
        m_messages.clear();
    }
    if (manager != nullptr) {
        manager->closeAll();
    }
}

bool CHttpServer::isStarted() { return isRunning(); }

int CHttpServer::run() {
    while (!isStopRequested()) {
        try {
            m_manager->poll(kPollMs);
        } catch (...) {
            CLog::error("CHttpServer::run. unexpected exception\n");
        }
    }
    return 0;
}

void CHttpServer::interrupt() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_manager != nullptr) {
        // Wakes a poll that could otherwise wait up to kPollMs, so the run loop re-checks
        // isStopRequested promptly.
        m_manager->wake();
    }
}

bool CHttpServer::post(HttpConnectionId target, httpev::ConnectionTask task) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_manager == nullptr) {
        return false;
    }
    // Target 0 means every connection: the task runs once per connection.
    if (target == 0) {
        m_manager->broadcast(std::move(task));
    } else {
        m_manager->post(target, std::move(task));
    }
    return true;
}

void CHttpServer::broadcast(const char* data, int length) {
    if (data == nullptr || length < 0) {
        return;
    }
    // The bytes are copied into the task because it runs later on the service thread. Only
    // WebSocket connections get them, as one text frame (opcode 1).
    post(0, [text = std::string(data, static_cast<size_t>(length))](httpev::Connection& c) {
        if (c.isWebSocket()) {
            c.sendWebSocketFrame(1, text.data(), text.size());
        }
    });
}

void CHttpServer::postMessage(const char* data, int length) {
    if (data == nullptr || length < 0) {
        return;
    }
    int id = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_manager == nullptr) {
            return;
        }
        // The message is queued under a fresh id before the task is posted. With no manager it is
        // neither queued nor sent.
        id = m_nextMessageId++;
        m_messages.emplace_back(id, std::string(data, static_cast<size_t>(length)));
    }
    // The task runs on each connection in turn. The first WebSocket connection removes the message
    // by id and sends it as a binary frame (opcode 2), so it reaches one client only. With no
    // WebSocket connection it stays queued for sendQueuedMessages.
    post(0, [this, id](httpev::Connection& c) {
        if (!c.isWebSocket()) {
            return;
        }
        std::string message;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            auto it = m_messages.begin();
            while (it != m_messages.end() && it->first != id) {
                ++it;
            }
            if (it == m_messages.end()) {
                return;  // an earlier connection took it
            }
            // The message is taken out under the lock and sent after the lock is released.
            message.swap(it->second);
            m_messages.erase(it);
        }
        c.sendWebSocketFrame(2, message.data(), message.size());
    });
}

void CHttpServer::sendQueuedMessages(httpev::Connection& connection) {
    std::deque<std::pair<int, std::string>> queued;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Takes the whole queue at once, so postMessage tasks still pending find their ids gone
        // and send nothing. Every queued message goes to this one connection in posting order.
        queued.swap(m_messages);
    }
    for (const auto& [id, message] : queued) {
        connection.sendWebSocketFrame(2, message.data(), message.size());
    }
}

bool CHttpServer::sendToConnection(HttpConnectionId connection, const char* data, int length) {
    // Connection 0 is refused because post would treat it as every connection.
    if (connection == 0 || length < 0 || (data == nullptr && length > 0)) {
        return false;
    }
    // The bytes go out as they are, with no HTTP or WebSocket framing added.
    return post(connection, [bytes = std::string(data, static_cast<size_t>(length))](
                                httpev::Connection& c) { c.send(bytes); });
}

bool CHttpServer::completeRequest(HttpConnectionId connection, int status,
                                  const std::string& body) {
    if (connection == 0) {
        return false;
    }
    // status and body are captured by value, because the task runs later on the service thread.
    return post(connection, [status, body](httpev::Connection& c) {
        if (!c.isReplyDeferred()) {
            return;  // answered already: a second answer would corrupt the stream
        }
        CLog::debug("got async result. %#llx\n", static_cast<unsigned long long>(c.getId()));
        c.send(HttpReply::json(status, body));
        // Ends the deferred state after the reply, so a second completeRequest for the same
        // connection finds nothing to answer.
        c.endDeferredReply();
    });
}

std::string CHttpServer::getFileUri(const std::string& localPath) {
    std::lock_guard<std::mutex> lock(m_lock);
    // Routes are tried in key order of their prefixes, and the first whose folder contains the
    // path decides. With no match the result is an empty string.
    for (const auto& [prefix, route] : m_routes) {
        const std::string& folder = route.folder;
        if (localPath.compare(0, folder.size(), folder) != 0) {
            continue;
        }
        // folder.back() needs a non-empty folder, which addRoute guarantees.
        const bool folderEndsInSeparator = folder.back() == '/' || folder.back() == '\\';
        if (localPath.size() > folder.size() && !folderEndsInSeparator &&
            localPath[folder.size()] != '/' && localPath[folder.size()] != '\\') {
            continue;  // "/rec" does not cover "/recordings/a.ps"
        }
        // Keeps the separator before the rest. With folder "/data/rec" or "/data/rec/" and path
        // "/data/rec/a.ps", rest is "/a.ps".
        std::string rest = localPath.substr(folder.size() - (folderEndsInSeparator ? 1 : 0));
        comn::toSlashPath(rest);
        // Joins the two without a doubled slash: prefix "/rec/" and rest "/a.ps" give "/rec/a.ps".
        if (prefix.back() == '/' && !rest.empty() && rest.front() == '/') {
            rest.erase(0, 1);
        }
        return prefix + rest;
    }
    return std::string();
}

bool CHttpServer::findRoute(const std::string& uri, Route& route) {
    std::lock_guard<std::mutex> lock(m_lock);
    bool found = false;
    // Every prefix is checked. Of nested prefixes such as "/r" and "/rec/", the longer sorts
    // later, so its match overrides the shorter one.
    for (const auto& [prefix, candidate] : m_routes) {
        if (httpev::coversPath(prefix, uri)) {
            route = candidate;  // the last in key order, which is the longest
            found = true;
        }
    }
    return found;
}

void CHttpServer::RouteEndpoint::onEvent(httpev::Connection& connection,
                                         const httpev::Event& event) {
    if (event.type != httpev::EventType::kRequest) {
        return;
    }
    const httpev::Request& request = *event.request;
    Route route;
    // The lookup is repeated here because all routes share this one endpoint. A URI with no route
    // gets an empty 404.
    if (!m_server.findRoute(request.uri, route)) {
        connection.send(std::string_view("HTTP/1.1 404 Not found\r\nContent-Length: 0\r\n\r\n"));
        return;
    }
    httpev::ServeOptions options;
    options.documentRoot = route.folder;
    // The route prefix is cut off the URI, so "/rec/a.ps" under prefix "/rec/" is looked up as
    // "a.ps" in the route's folder.
    httpev::serveHttp(connection, request,
                      std::string_view(request.uri).substr(route.uriPrefix.size()), options);
}

void CHttpServer::onEvent(httpev::Connection& connection, const httpev::Event& event) {
    switch (event.type) {
        case httpev::EventType::kRequest:
            dispatch(connection, *event.request);
            break;
        case httpev::EventType::kWebSocketRequest:
            // A handshake outside "/api/ws" gets no status reply; its connection is marked to
            // close at once.
            if (!HttpUtil::startsWith(event.request->uri, "/api/ws")) {
                connection.addFlags(httpev::Connection::kCloseNow);
            }
            break;
        case httpev::EventType::kWebSocketReady:
            // The first client whose handshake completes receives every message queued while no
            // WebSocket client was present.
            sendQueuedMessages(connection);
            break;
        case httpev::EventType::kWebSocketFrame:
            m_handler->onWebSocketMessage(event.data, event.size, event.flags);
            break;
        default:
            break;
    }
}

void CHttpServer::dispatch(httpev::Connection& connection, const httpev::Request& request) {
    // OPTIONS is answered first, for every URI, so a CORS pre-flight never reaches a handler or
    // the password check.
    if (HttpUtil::isOptions(request.method)) {
        connection.send(HttpReply::json(200, ""));
        return;
    }
    // Registered API prefixes are checked first, in sorted order, so a prefix such as "/api" would
    // also take "/api/sys" and "/api/file" requests.
    for (const std::string& prefix : m_apiPrefixes) {
        if (HttpUtil::startsWith(request.uri, prefix.c_str(), prefix.size())) {
            handleApiRequest(connection, request);
            return;
        }
    }
    const std::string_view uri = request.uri;
    if (HttpUtil::startsWith(uri, "/api/sys")) {
        // 8 and 9 are the lengths of "/api/sys" and "/api/file", so the handlers see only what
        // follows those prefixes.
        handleSystemRequest(connection, request, uri.substr(8));
        return;
    }
    if (HttpUtil::startsWith(uri, "/api/file")) {
        handleFileRequest(connection, request, uri.substr(9));
        return;
    }
    httpev::ServeOptions options;
    // Anything else is a static file under the document root, with the password file and the
    // digest authenticator passed along.
    options.documentRoot = m_documentRoot;
    options.passwordFile = m_passwordFile;
    options.auth = &m_digest;
    httpev::serveHttp(connection, request, request.uri, options);
}

HttpRequest CHttpServer::makeRequest(httpev::Connection& connection, const httpev::Request& request,
                                     std::string_view uri) {
    HttpRequest made;
    made.server = this;
    // The connection id lets the handler answer later through completeRequest after it returns -1.
    made.connection = connection.getId();
    made.message = &request;
    made.method = request.method;
    made.uri = uri;
    made.query = request.query;
    made.body = request.body;
    return made;
}

void CHttpServer::handleApiRequest(httpev::Connection& connection, const httpev::Request& request) {
    HttpRequest made = makeRequest(connection, request, request.uri);
    std::string body;
    const int result = m_handler->handleRequest(made, body);
    if (result == -1) {
        // The connection is left waiting; completeRequest with this connection's id sends the
        // reply later.
        connection.deferReply();
        return;
    }
    // For example, 0 gives 200, 250 or 600 gives 404, and 700 or -2 gives 400; -1 never gets here.
    const int status = result == 0 ? 200 : result >= 100 && result <= 600 ? 404 : 400;
    connection.send(HttpReply::json(status, body));
}

void CHttpServer::handleSystemRequest(httpev::Connection& connection,
                                      const httpev::Request& request, std::string_view subPath) {
    // Only the exact sub-path "/password" is served; "/api/sys" on its own and anything else get
    // 404.
    if (subPath != "/password") {
        connection.send(HttpReply::json(404, "{}"));
        return;
    }
    changePassword(connection, request);
}

void CHttpServer::changePassword(httpev::Connection& connection, const httpev::Request& request) {
    // Changing the password needs the current one; without a password file there is
    // nothing to check against, so nobody may.
    if (m_passwordFile.empty()) {
        connection.send(HttpReply::json(403, "{}"));
        return;
    }
    if (!HttpUtil::isPost(request.method)) {
        connection.send(HttpReply::json(405, "{}"));
        return;
    }
    // When the check fails, this method sends nothing further.
    if (!m_digest.authorize(connection, request, m_passwordFile)) {
        return;
    }
    std::string user;
    std::string password;
    const size_t unbounded = static_cast<size_t>(-1);
    // Values are read with no length limit here. isStorableCredential then refuses anything over
    // 255 bytes or holding a separator.
    httpev::getFormVariable(request.body, "user", user, unbounded);
    httpev::getFormVariable(request.body, "password", password, unbounded);
    if (!isStorableCredential(user) || !isStorableCredential(password)) {
        connection.send(HttpReply::json(400, "{}"));
        return;
    }
    // The file is replaced with this one user, so any other entries it held are gone.
    connection.send(HttpReply::json(writePasswordFile(user, password) ? 200 : 500, "{}"));
}

void CHttpServer::handleFileRequest(httpev::Connection& connection, const httpev::Request& request,
                                    std::string_view subPath) {
    HttpRequest made = makeRequest(connection, request, subPath);
    std::string body;
    // The default content type stays if the handler does not set one.
    std::string contentType = "application/octet-stream";
    const int result = m_handler->handleFileRequest(made, body, contentType);
    // For example, 0 gives 200, -3 gives 497, 5 gives 505 and 150 gives 404. A result of -450
    // would give 50, which is turned into 500 below.
    int status = result == 0 ? 200 : result < 100 ? 500 + result : 404;
    if (status < 100 || status > 599) {
        status = 500;  // a status line must carry a three-digit code
    }
    connection.send(HttpReply::file(status, contentType, body));
}
