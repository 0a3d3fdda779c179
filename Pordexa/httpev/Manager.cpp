#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "ClockTime.h"
#include "ManagerImpl.h"

namespace httpev {

namespace {

// Ids are unique in the process, so that work aimed at a connection of one
// manager can never meet a connection of another either.
std::atomic<uint64_t> s_lastConnectionId{0};

}  // namespace

bool coversPath(std::string_view prefix, std::string_view uri) {
    if (prefix.empty() || uri.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    return uri.size() == prefix.size() || prefix.back() == '/' || uri[prefix.size()] == '/';
}

Manager::Impl::Impl(const Limits& limits) : limits(limits) {
    m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

Manager::Impl::~Impl() {
    m_connections.clear();
    m_listener.close();
    if (m_wakeFd >= 0) {
        ::close(m_wakeFd);
    }
}

const Manager::Impl::Endpoint* Manager::Impl::findEndpoint(const std::string& uri) const {
    const Endpoint* best = nullptr;
    for (const Endpoint& endpoint : m_endpoints) {
        if (coversPath(endpoint.prefix, uri) &&
            (best == nullptr || endpoint.prefix.size() > best->prefix.size())) {
            best = &endpoint;
        }
    }
    return best;
}

void Manager::Impl::acceptAll(uint64_t now) {
    for (;;) {
        comn::Socket accepted;
        m_listener.accept(accepted, nullptr);
        if (!accepted.isOpen()) {
            return;
        }
        if (m_connections.size() >= limits.maxConnections) {
            accepted.close();
            continue;
        }
        const int one = 1;
        setsockopt(accepted.getHandle(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        const uint64_t id = ++s_lastConnectionId;
        m_connections.emplace(id, std::make_unique<TcpConnection>(*this, accepted, id, now));
    }
}

void Manager::Impl::runTasks() {
    std::deque<Task> tasks;
    {
        std::lock_guard<std::mutex> lock(m_taskMutex);
        tasks.swap(m_tasks);
    }
    for (Task& task : tasks) {
        try {
            if (task.target != 0) {
                auto found = m_connections.find(task.target);
                if (found != m_connections.end()) {
                    task.run(*found->second);
                }
                continue;
            }
            for (auto& [id, connection] : m_connections) {
                task.run(*connection);
            }
        } catch (...) {
            // Work from another thread that throws is dropped; the service goes on.
        }
    }
}

void Manager::Impl::reap(uint64_t now) {
    for (auto it = m_connections.begin(); it != m_connections.end();) {
        TcpConnection& connection = *it->second;
        if (!connection.isFinished(now)) {
            ++it;
            continue;
        }
        Event event;
        event.type = EventType::kClose;
        connection.notify(event);
        it = m_connections.erase(it);
    }
}

Manager::Manager(const Limits& limits) : m_impl(std::make_unique<Impl>(limits)) {}

Manager::~Manager() = default;

bool Manager::bind(uint16_t port, Handler* handler) {
    Impl& impl = *m_impl;
    if (impl.m_listener.isOpen() || handler == nullptr) {
        return false;
    }
    comn::Socket listener;
    if (!listener.open(SOCK_STREAM)) {
        return false;
    }
    listener.setReuseAddr();
    comn::SockAddr local;
    local.setPort(port);
    if (listener.bind(local) != 0 || listener.listen(SOMAXCONN) != 0 ||
        !listener.setNonBlocking(true) || listener.getLocalAddr(local) != 0) {
        listener.close();
        return false;
    }
    impl.m_listener = listener;
    impl.m_port = local.getPort();
    impl.handler = handler;
    return true;
}

uint16_t Manager::getPort() const { return m_impl->m_port; }

bool Manager::addEndpoint(const std::string& prefix, Handler* handler, bool streamMultipart) {
    if (prefix.empty() || handler == nullptr) {
        return false;
    }
    m_impl->m_endpoints.push_back({prefix, handler, streamMultipart});
    return true;
}

int Manager::poll(int ms) {
    Impl& impl = *m_impl;
    std::vector<pollfd> fds;
    std::vector<TcpConnection*> polled;
    fds.reserve(impl.m_connections.size() + 2);
    polled.reserve(impl.m_connections.size());
    fds.push_back({impl.m_wakeFd, POLLIN, 0});
    const bool listening = impl.m_listener.isOpen();
    if (listening) {
        fds.push_back({impl.m_listener.getHandle(), POLLIN, 0});
    }
    for (auto& [id, connection] : impl.m_connections) {
        short events = 0;
        if (connection->wantsRead()) {
            events |= POLLIN;
        }
        if (connection->wantsWrite()) {
            events |= POLLOUT;
        }
        fds.push_back({connection->getHandle(), events, 0});
        polled.push_back(connection.get());
    }
    ::poll(fds.data(), fds.size(), ms);
    uint64_t now = comn::ClockTime::now();

    if ((fds[0].revents & POLLIN) != 0) {
        uint64_t count = 0;
        (void)!read(impl.m_wakeFd, &count, sizeof(count));
    }
    impl.runTasks();
    const size_t first = listening ? 2 : 1;
    for (size_t i = 0; i < polled.size(); ++i) {
        if ((fds[first + i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            polled[i]->readSocket(now);
        }
    }
    for (auto& [id, connection] : impl.m_connections) {
        connection->processInput();
        connection->flush(now);
    }
    Event poll;
    poll.type = EventType::kPoll;
    for (auto& [id, connection] : impl.m_connections) {
        connection->notifyListener(poll);
    }
    impl.reap(now);
    if (listening && (fds[1].revents & POLLIN) != 0) {
        impl.acceptAll(now);
    }
    return static_cast<int>(impl.m_connections.size());
}

void Manager::post(uint64_t target, ConnectionTask task) {
    if (target == 0 || !task) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_impl->m_taskMutex);
        m_impl->m_tasks.push_back({target, std::move(task)});
    }
    wake();
}

void Manager::broadcast(ConnectionTask task) {
    if (!task) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_impl->m_taskMutex);
        m_impl->m_tasks.push_back({0, std::move(task)});
    }
    wake();
}

void Manager::wake() {
    const uint64_t one = 1;
    (void)!write(m_impl->m_wakeFd, &one, sizeof(one));
}

void Manager::closeAll() {
    Impl& impl = *m_impl;
    for (auto& [id, connection] : impl.m_connections) {
        Event event;
        event.type = EventType::kClose;
        connection->notify(event);
    }
    impl.m_connections.clear();
    impl.m_listener.close();
    std::lock_guard<std::mutex> lock(impl.m_taskMutex);
    impl.m_tasks.clear();
}

}  // namespace httpev
