// CPU time of the HTTP event layer per pipelined request: a client sends N small
// GETs at once (within what one round reads of a connection), and the service's
// rounds read, parse and answer them all while the client reads the answers. The
// time per request should not grow with N (Complexity: N, not N^2), nor when many
// clients pipeline at once and each gets a share of every round.
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "HttpEv.h"
#include "Socket.h"

namespace {

const std::string kRequest = "GET / HTTP/1.1\r\n\r\n";
const std::string kAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

class Answering : public httpev::Handler {
public:
    void onEvent(httpev::Connection& c, const httpev::Event& e) override {
        if (e.type == httpev::EventType::kRequest) {
            c.send(kAnswer);
        }
    }
};

// Arguments: requests each client sends at once, and clients. Many clients share
// a round, so each has its requests parsed a few at a time over many rounds.
void BM_PipelinedRequests(benchmark::State& state) {
    const size_t requests = static_cast<size_t>(state.range(0));
    const size_t count = static_cast<size_t>(state.range(1));
    Answering handler;
    httpev::Manager manager;
    std::vector<comn::Socket> clients(count);
    if (!manager.bind(0, &handler)) {
        state.SkipWithError("no service");
        return;
    }
    for (comn::Socket& client : clients) {
        if (!client.open(SOCK_STREAM) || client.connect("127.0.0.1", manager.getPort()) != 0 ||
            !client.setNonBlocking(true)) {
            state.SkipWithError("no connection");
            return;
        }
    }
    std::string batch;
    for (size_t i = 0; i < requests; ++i) {
        batch += kRequest;
    }
    char answers[64 * 1024];
    for (auto _ : state) {
        for (comn::Socket& client : clients) {
            if (client.sendAll(batch.data(), static_cast<int>(batch.size())) !=
                static_cast<int>(batch.size())) {
                state.SkipWithError("send failed");
                return;
            }
        }
        size_t received = 0;
        while (received < count * requests * kAnswer.size()) {
            manager.poll(1000);
            for (comn::Socket& client : clients) {
                for (int n = 0; (n = client.recv(answers, sizeof(answers), 0)) > 0;) {
                    received += static_cast<size_t>(n);
                }
            }
        }
    }
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(1));
}
// 3500 requests of 18 bytes are about what one round reads of a connection.
BENCHMARK(BM_PipelinedRequests)
    ->ArgsProduct({benchmark::CreateRange(16, 3500, 4), {1}})
    ->Complexity();
// As many clients as one address may hold, each with what one round reads of it.
BENCHMARK(BM_PipelinedRequests)->Args({3500, 256});

}  // namespace
