#pragma once

// A compact, event-driven HTTP/1.1 and WebSocket server on one polling thread.
//
// A Manager owns a listening socket and its connections. The thread that owns the
// manager (the service thread) calls poll() in a loop; every handler runs inside
// poll(), on that thread. Other threads reach the service thread only through
// post(), broadcast() and wake(), which queue work without waiting for it.
//
// Offered: HTTP/1.0 and 1.1 with keep-alive and pipelining, request heads up to
// Limits::maxHeaderBytes, Content-Length and chunked bodies, "Expect:
// 100-continue", streamed multipart/form-data bodies for the endpoints that ask
// for them, WebSocket (RFC 6455: handshake, masking, 7/16/64-bit lengths,
// fragments, PING/PONG, CLOSE), static files (percent-decoding per segment,
// index files, 301 for a folder without '/', MIME types, Range, ETag and
// Last-Modified, HEAD) with digest authentication (MD5, qop=auth) against an
// htdigest password file. Not offered: directory listings, CGI, SSI, WebDAV, TLS,
// IPv6.
//
// Connection ids are 64-bit counters, never reused, so work aimed at a connection
// that has gone reaches no other client.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace httpev {

/// Bounds on what one client may make the server hold.
///
/// A new connection that would pass maxConnections, or maxConnectionsPerAddress
/// for its client's address, closes the connection (of that address, when its
/// share is full) that has waited longest without completing a request: one that
/// neither is a WebSocket nor has an answer under way. When there is none, the new
/// connection is closed. WebSockets have a smaller share of their own, so that
/// they can never hold the last places, and an answer of which the client takes
/// nothing gives its place up after sendStallSeconds. A WebSocket closed for
/// idleness or a stall is sent a close frame (1001 Going Away) first, as far as its
/// socket takes it without waiting. A connection whose queued output stands above a
/// small mark (256 KiB) is neither read nor parsed on until its client has taken it
/// below the mark, so a client that reads none of its answers is held back by TCP;
/// maxOutputBytes bounds what a handler queues itself.
struct Limits {
    size_t maxConnections = 1024;           // connections held at once
    size_t maxConnectionsPerAddress = 256;  // connections of one client address
    size_t maxWebSockets = 128;             // WebSockets held at once; a handshake beyond
                                            // this or the next share gets 503 and a close
    size_t maxWebSocketsPerAddress = 32;    // WebSockets of one client address
    size_t maxHeaderBytes = 8192;           // request line and headers; more gives 431
    size_t maxBodyBytes = 1 << 20;          // a buffered body; more gives 413
    size_t maxWebSocketMessage = 1 << 20;   // a frame or a reassembled message; more closes (1009)
    size_t maxOutputBytes = 64u << 20;      // queued output of a connection; more closes it
    int headSeconds = 10;                   // a request head must be whole this long after its
                                            // first byte; later gives 408 and a close
    int idleSeconds = 60;                   // an HTTP connection with no traffic is closed
    int webSocketIdleSeconds = 600;         // a WebSocket whose client sends nothing (not even
                                            // the pong to the ping it is sent after half of
                                            // this) this long is closed
    int sendStallSeconds = 30;              // queued output of which the client takes no byte
                                            // this long closes the connection
};

/// One parsed HTTP request. The texts are the bytes the client sent (not decoded).
struct Request {
    std::string method;  // "GET", "POST", ...
    std::string target;  // the request target as sent, query included
    std::string uri;     // the path of the target, without the query
    std::string query;   // the text after '?', without it; empty when none
    int versionMajor = 1;
    int versionMinor = 1;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // empty for a streamed body
    bool keepAlive = false;
    bool upgrade = false;  // the client asked to switch protocols

    /// The value of the first header of that name (ASCII case ignored); null when absent.
    const std::string* header(std::string_view name) const;
};

/// What a handler is told. Which fields are set depends on the type.
enum class EventType {
    kPoll,              // once per connection and poll round
    kRequest,           // a complete request with its body: request
    kWebSocketRequest,  // a WebSocket handshake request (request); set kCloseNow to refuse it
    kWebSocketReady,    // the handshake answer was queued: request
    kWebSocketFrame,    // a whole data message: data, size, flags (0x80 | opcode)
    kMultipartBegin,    // a multipart request's head (request) on a streaming endpoint
    kPartBegin,         // a part begins: request, fieldName, fileName
    kPartData,          // bytes of the current part: data, size
    kPartEnd,           // the current part ended
    kMultipartEnd,      // the body ended whole after its closing boundary (else 400, no event)
    kClose,             // the connection is about to be closed and freed
};

struct Event {
    EventType type = EventType::kPoll;
    const Request* request = nullptr;
    std::string_view fieldName;
    std::string_view fileName;
    const uint8_t* data = nullptr;
    size_t size = 0;
    int flags = 0;
};

/// State a handler keeps with a connection; destroyed with the connection (after
/// its kClose event) or when replaced.
class Attachment {
public:
    virtual ~Attachment() = default;
};

/// One client connection, handed to handlers on the service thread. It must not be
/// kept beyond the event: keep its id and use Manager::post instead.
class Connection {
public:
    static constexpr unsigned kSendAndClose = 0x400;  // close once the output is sent
    static constexpr unsigned kCloseNow =
        0x800;  // close at the end of this round, unsent output dropped

    virtual ~Connection() = default;

    /// The connection's id: 1 or more, never reused in the process.
    virtual uint64_t getId() const = 0;
    /// Queues bytes to send. Output beyond Limits::maxOutputBytes closes the connection.
    virtual void send(const void* data, size_t size) = 0;
    void send(std::string_view text) { send(text.data(), text.size()); }
    /// Queues one unmasked, final WebSocket frame (opcode 1 text, 2 binary, ...).
    virtual void sendWebSocketFrame(int opcode, const void* data, size_t size) = 0;
    /// Queues length bytes of the open file from offset after what is queued; the
    /// connection takes the descriptor over and reads it as the socket drains.
    /// Nothing else may be queued until the file is sent (the connection reads no
    /// further request meanwhile).
    virtual void sendFile(int fd, uint64_t offset, uint64_t length) = 0;
    /// True once the WebSocket handshake was answered.
    virtual bool isWebSocket() const = 0;
    virtual void addFlags(unsigned flags) = 0;
    virtual unsigned getFlags() const = 0;
    /// The current request is answered later (through Manager::post); requests the
    /// client sends meanwhile wait until endDeferredReply.
    virtual void deferReply() = 0;
    virtual bool isReplyDeferred() const = 0;
    /// Called after the deferred answer was queued: the next request may be read.
    virtual void endDeferredReply() = 0;
    virtual void setAttachment(std::unique_ptr<Attachment> attachment) = 0;
    virtual Attachment* getAttachment() const = 0;
};

/// The receiver of a listener's or an endpoint's events; runs on the service thread.
class Handler {
public:
    virtual ~Handler() = default;
    virtual void onEvent(Connection& connection, const Event& event) = 0;
};

/// Work handed to the service thread, run there with one connection.
using ConnectionTask = std::function<void(Connection&)>;

/// The listener, its connections and the cross-thread queue. Everything but post,
/// broadcast and wake belongs to the service thread (or to the owner while no
/// thread polls).
class Manager {
public:
    explicit Manager(const Limits& limits = Limits());
    /// Closes every connection (without kClose events) and the listener.
    ~Manager();
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    /// Listens on all IPv4 interfaces at port (0: a free port the system picks);
    /// requests that no endpoint takes go to handler. False when a listener exists,
    /// handler is null or the port cannot be bound.
    bool bind(uint16_t port, Handler* handler);
    /// The bound port; 0 before bind.
    uint16_t getPort() const;
    /// Requests whose path is prefix or begins with prefix + '/' go to handler (the
    /// longest such prefix wins). A streaming endpoint gets multipart/form-data
    /// bodies as part events instead of one buffered body. False for an empty
    /// prefix or a null handler.
    bool addEndpoint(const std::string& prefix, Handler* handler, bool streamMultipart);

    /// Waits up to ms for network activity or queued work, then handles it; every
    /// handler runs in here. Returns the number of connections.
    int poll(int ms);

    /// Runs task with connection target on the service thread, if that connection
    /// still exists then. Any thread; never waits for the service thread.
    void post(uint64_t target, ConnectionTask task);
    /// Runs task with every connection on the service thread. Any thread.
    void broadcast(ConnectionTask task);
    /// Makes a poll() in progress (or the next one) return soon. Any thread.
    void wake();

    /// Closes every connection, each after its kClose event, and the listener, and
    /// drops the queued work. Service thread, or the owner once no thread polls.
    void closeAll();

    class Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

/// Digest authentication (MD5, qop=auth) against an htdigest file of lines
/// "user:realm:md5(user:realm:password)". Nonces carry their expiry, a random
/// part and an HMAC of both under a random secret of this object, so no nonce
/// needs to be stored to be recognised, and an expired nonce is answered with
/// stale=true. Answers must keep the qop=auth that every challenge asks for, and
/// each must count its nonce (nc) beyond the answers accepted before with that
/// nonce, so that an answer overheard cannot be replayed: the highest count of
/// each nonce in use is kept until the nonce expires. Const operations may be
/// called from any thread; they take the object's own lock.
class DigestAuth {
public:
    explicit DigestAuth(std::string realm, int nonceSeconds = 300);

    const std::string& getRealm() const { return m_realm; }

    /// True when the request's Authorization header proves the password of a user
    /// of passwordFile for this realm, with a valid nonce, qop=auth, a nonce count
    /// above every one accepted before for that nonce, and a uri parameter that is
    /// the request target. A file that cannot be read lets no one in. stale is set
    /// when everything but the nonce's age was right.
    bool check(const Request& request, const std::string& passwordFile, bool* stale) const;

    /// The WWW-Authenticate header line with a fresh nonce, CR LF included.
    std::string challenge(bool stale) const;

    /// check(); when it fails, queues a 401 answer with the challenge. True when allowed.
    bool authorize(Connection& connection, const Request& request,
                   const std::string& passwordFile) const;

private:
    struct NonceUse {
        int64_t expiry;
        uint32_t highestCount;
    };

    /// "expiry.salt.mac"; empty when no random salt could be had.
    std::string makeNonce(int64_t expiry) const;
    /// body + "." + the hex HMAC of body under the secret.
    std::string signNonce(const std::string& body) const;
    bool nonceIsAuthentic(std::string_view nonce, int64_t* expiry) const;
    /// Records count for the nonce; false when it does not exceed the highest one
    /// recorded, or when no room is left for another nonce in use.
    bool countNonceUse(const std::string& nonce, int64_t expiry, uint32_t count) const;

    std::string m_realm;
    int m_nonceSeconds;
    std::string m_secret;
    mutable std::mutex m_useMutex;  // guards m_nonceUses only
    mutable std::map<std::string, NonceUse> m_nonceUses;
};

/// Where static files come from.
struct ServeOptions {
    std::string documentRoot = ".";
    std::string passwordFile;          // empty: no authentication
    const DigestAuth* auth = nullptr;  // needed when passwordFile is set
    std::vector<std::string> indexFiles = {"index.html", "index.htm"};
};

/// Answers the request with the file at path (a raw URI path such as the request's
/// uri or the part of it after a route prefix) under options.documentRoot: 200,
/// 206 for a satisfiable single Range, 304 when the ETag or Last-Modified date
/// matches, 301 to uri + "/" for a folder named without it, 400 for a path that
/// would leave the root, 403 for a folder without an index file, 404 (also for a
/// file or folder whose real path, links resolved, lies outside the root), 200 with
/// Allow for OPTIONS, 405 for other methods than GET and HEAD, 416, or 401 when
/// authentication fails.
void serveHttp(Connection& connection, const Request& request, std::string_view path,
               const ServeOptions& options);

/// For tests: serveHttp on the calling thread alone runs hook, unless null, where it
/// has found a path's real path inside the root and is about to open it (reached
/// when a link on the path only seems to leave, or the kernel cannot look up a path
/// below a folder). Set until set again; hook must live as long.
void setRealPathCheckedHook(const std::function<void()>* hook);

/// True when uri is prefix or continues it after a '/' (or prefix itself ends in
/// '/'): "/rec" covers "/rec" and "/rec/a", not "/record".
bool coversPath(std::string_view prefix, std::string_view uri);

/// The MIME type of a file name by its extension; "application/octet-stream"
/// for an unknown one.
const char* mimeTypeOf(std::string_view fileName);

/// Percent-decodes text ('+' stays '+'). False for a '%' not followed by two hex digits.
bool percentDecode(std::string_view text, std::string& out);

/// Reads form variable name from an application/x-www-form-urlencoded text (a
/// query or a body): '+' becomes a blank, %XX a byte. False when absent or when the
/// decoded value would be maxLength bytes or longer.
bool getFormVariable(std::string_view text, std::string_view name, std::string& value,
                     size_t maxLength = 1024);

/// The 32 lower-case hex digits of the MD5 of text.
std::string md5Hex(std::string_view text);

}  // namespace httpev
