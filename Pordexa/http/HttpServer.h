#pragma once

#include <string>

#include "HttpHandler.h"
#include "HttpRequest.h"

/// The kit's HTTP and WebSocket service: a document root, folder routes, API
/// prefixes answered by an HttpHandler, uploads and a password file for digest
/// authentication.
///
/// Configure it (document root, routes, prefixes, password file) before start; one
/// service thread then runs every request and every HttpHandler call. broadcast,
/// postMessage, sendToConnection and completeRequest may be called from any thread
/// (the service thread included): they hand their work to the service thread and
/// never wait for it.
class HttpServer {
public:
    virtual ~HttpServer() = default;

    /// Files of the root are served for URIs that nothing else takes. False for null or "".
    virtual bool setDocumentRoot(const char* folder) = 0;
    /// Where uploads are stored. False for null or "".
    virtual bool setUploadDir(const char* folder) = 0;
    /// The htdigest file that guards the document root, "/upload" and
    /// "/api/sys/password"; null or "" switches authentication off for the document
    /// root and refuses the other two (403). Always true; the file is not written here.
    virtual bool setPasswordFile(const char* file) = 0;
    /// Serves folder under uriPrefix (no authentication). False when either is null
    /// or "" or the prefix exists. Routes added after start are not served.
    virtual bool addRoute(const char* uriPrefix, const char* folder) = 0;
    /// Requests whose URI begins with uriPrefix go to HttpHandler::handleRequest.
    /// False for null or "".
    virtual bool addApiPrefix(const char* uriPrefix) = 0;
    /// Listens on port (0: a free one) and starts the service thread. False for a
    /// negative port, a null handler, a port that cannot be bound, a thread that
    /// cannot start, or a service that runs already.
    virtual bool start(int port, HttpHandler* handler) = 0;
    /// Stops the thread, closes every connection and drops queued messages.
    /// Not from the service thread.
    virtual void stop() = 0;
    virtual bool isStarted() = 0;
    /// Sends data as one text frame to every WebSocket client.
    virtual void broadcast(const char* data, int length) = 0;
    /// Answers the request that handleRequest deferred (returned -1): status and a
    /// JSON body of any length. False when the service does not run or connection
    /// is 0; a connection that has gone meanwhile gets nothing.
    virtual bool completeRequest(HttpConnectionId connection, int status,
                                 const std::string& body) = 0;
    /// Sends the bytes unchanged on that connection. False when the service does
    /// not run, connection is 0 or the data is missing.
    virtual bool sendToConnection(HttpConnectionId connection, const char* data, int length) = 0;
    /// Queues data for one WebSocket client, sent as one binary frame to the first
    /// connected when the service thread next looks; while none is connected it
    /// waits for the next client to connect (dropped at stop).
    virtual void postMessage(const char* data, int length) = 0;
    /// The URI of a file inside a routed folder ('\' made '/'); "" when no route
    /// covers the path.
    virtual std::string getFileUri(const std::string& localPath) = 0;
};
