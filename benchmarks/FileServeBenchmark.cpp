// Time of serving a request's path from a folder, the answer queued on a
// connection that keeps nothing: a missing path and a small file, with the served
// folder at two depths. The look-up should cost about the same at any depth.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "HttpEv.h"
#include "TestSupport.h"

namespace {

/// Counts what it is given to send and closes the files.
class CountingConnection : public httpev::Connection {
public:
    uint64_t getId() const override { return 1; }
    void send(const void*, size_t size) override { sent += size; }
    void sendWebSocketFrame(int, const void*, size_t) override {}
    void sendFile(int fd, uint64_t, uint64_t length) override {
        sent += length;
        close(fd);
    }
    bool isWebSocket() const override { return false; }
    void addFlags(unsigned) override {}
    unsigned getFlags() const override { return 0; }
    void deferReply() override {}
    bool isReplyDeferred() const override { return false; }
    void endDeferredReply() override {}
    void setAttachment(std::unique_ptr<httpev::Attachment>) override {}
    httpev::Attachment* getAttachment() const override { return nullptr; }

    uint64_t sent = 0;
};

// Arguments: the depth of the served folder (folders in its absolute path), and
// whether the path names a small file (1) or nothing (0).
void BM_ServeFile(benchmark::State& state) {
    const testsupport::ScratchFolder scratch;
    const long depth = state.range(0);
    const bool found = state.range(1) != 0;
    std::string root = scratch.path();
    for (long level = std::count(root.begin(), root.end(), '/'); level < depth; ++level) {
        root += "/d" + std::to_string(level);
        mkdir(root.c_str(), 0755);
    }
    if (!scratch.valid() || std::count(root.begin(), root.end(), '/') != depth) {
        state.SkipWithError("no served folder of that depth");
        return;
    }
    const std::string fileName = "small.txt";
    if (!testsupport::writeBytes(root + "/" + fileName, testsupport::Bytes(100, 's'))) {
        state.SkipWithError("no file");
        return;
    }
    httpev::Request request;
    request.method = "GET";
    request.uri = found ? "/" + fileName : "/nope";
    httpev::ServeOptions options;
    options.documentRoot = root;
    CountingConnection connection;
    for (auto _ : state) {
        httpev::serveHttp(connection, request, request.uri, options);
    }
    benchmark::DoNotOptimize(connection.sent);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ServeFile)->ArgsProduct({{3, 20}, {0, 1}})->Unit(benchmark::kMicrosecond);

}  // namespace
