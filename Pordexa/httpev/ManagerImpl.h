#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "HttpEv.h"
#include "Socket.h"
#include "TcpConnection.h"

namespace httpev {

class Manager::Impl {
public:
    explicit Impl(const Limits& limits);
    ~Impl();

    struct Endpoint {
        std::string prefix;
        Handler* handler;
        bool streamMultipart;
    };

    /// The endpoint with the longest prefix that covers uri on a '/' boundary; null when none.
    const Endpoint* findEndpoint(const std::string& uri) const;

    const Limits limits;
    Handler* handler = nullptr;

private:
    friend class Manager;

    struct Task {
        uint64_t target;  // 0: every connection
        ConnectionTask run;
    };

    void acceptAll(uint64_t now);
    void runTasks();
    void reap(uint64_t now);

    comn::Socket m_listener;
    uint16_t m_port = 0;
    std::vector<Endpoint> m_endpoints;
    std::map<uint64_t, std::unique_ptr<TcpConnection>> m_connections;  // oldest first
    int m_wakeFd = -1;
    std::mutex m_taskMutex;  // guards m_tasks only; never held while a task runs
    std::deque<Task> m_tasks;
};

}  // namespace httpev
