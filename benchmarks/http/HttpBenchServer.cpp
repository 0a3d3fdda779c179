// The HTTP service as wrk meets it: a 64 KB static file and a small API route on
// one service thread. Prints "port N" once listening, serves until SIGINT or
// SIGTERM. Run by benchmarks/http-wrk.sh.

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "CHttpServer.h"

namespace {

class BenchHandler : public HttpHandler {
public:
    int handleRequest(HttpRequest&, std::string& body) override {
        body = "{\"ok\":true}";
        return 0;
    }
    void onFileUploaded(const char*, const std::string&) override {}
    int handleFileRequest(HttpRequest&, std::string&, std::string&) override { return 0; }
    void onWebSocketMessage(const uint8_t*, size_t, int) override {}
};

}  // namespace

int main(int argc, char** argv) {
    const int port = argc > 1 ? atoi(argv[1]) : 0;
    char folder[] = "/tmp/pordexa-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        return 1;
    }
    const std::string file = std::string(folder) + "/file64k.bin";
    std::ofstream(file, std::ios::binary) << std::string(64 * 1024, 'w');

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // the service thread inherits the mask

    BenchHandler handler;
    CHttpServer server;
    server.setDocumentRoot(folder);
    server.setPasswordFile("");
    server.addApiPrefix("/api/bench");
    if (!server.start(port, &handler)) {
        fprintf(stderr, "cannot start on port %d\n", port);
        return 1;
    }
    printf("port %d\n", server.getPort());
    fflush(stdout);
    int received = 0;
    sigwait(&signals, &received);
    server.stop();
    unlink(file.c_str());
    rmdir(folder);
    return 0;
}
