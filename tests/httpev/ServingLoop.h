#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "HttpEv.h"

namespace httptest {

/// A manager polled by a thread of its own, with handlers made of functions.
class ServingLoop {
public:
    using EventFunction = std::function<void(httpev::Connection&, const httpev::Event&)>;

    class FunctionHandler : public httpev::Handler {
    public:
        explicit FunctionHandler(EventFunction f) : m_f(std::move(f)) {}
        void onEvent(httpev::Connection& c, const httpev::Event& e) override { m_f(c, e); }

    private:
        EventFunction m_f;
    };

    explicit ServingLoop(EventFunction onEvent, const httpev::Limits& limits = httpev::Limits())
        : manager(limits), m_handler(std::move(onEvent)) {
        bound = manager.bind(0, &m_handler);
    }

    ~ServingLoop() { stop(); }

    /// Adds an endpoint; call before start.
    void addEndpoint(const std::string& prefix, EventFunction f, bool stream) {
        m_endpoints.push_back(std::make_unique<FunctionHandler>(std::move(f)));
        manager.addEndpoint(prefix, m_endpoints.back().get(), stream);
    }

    void start() {
        m_thread = std::thread([this] {
            while (!m_stop) {
                manager.poll(pollWaitMs);
                ++rounds;
            }
            manager.closeAll();
        });
    }

    void stop() {
        if (m_thread.joinable()) {
            m_stop = true;
            manager.wake();
            m_thread.join();
        }
    }

    uint16_t port() const { return manager.getPort(); }

    httpev::Manager manager;
    bool bound = false;
    /// How long one poll waits at most; -1: until a connection has something due or
    /// work is queued. Set before start.
    int pollWaitMs = 1000;
    /// The rounds the manager has ended so far.
    std::atomic<uint64_t> rounds{0};

private:
    FunctionHandler m_handler;
    std::vector<std::unique_ptr<FunctionHandler>> m_endpoints;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace httptest
