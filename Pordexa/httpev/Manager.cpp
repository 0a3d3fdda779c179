#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

#include "ClockTime.h"
#include "ManagerImpl.h"

namespace httpev {

namespace {

// Ids are unique in the process, so that work aimed at a connection of one
// manager can never meet a connection of another either.
std::atomic<uint64_t> s_lastConnectionId{0};

// The requests (or WebSocket frames) that the connections parse in one round at
// most, shared among those with input: one client alone parses all it read at once,
// and however many pipeline, a round stays short and a newcomer is answered soon.
constexpr size_t kParsedPerRound = 16384;
// What a connection with input parses when its turn comes, before any parses more,
// as far as the round's time lasts after its first.
constexpr size_t kLeastShare = 8;
// How long a round parses, beyond the first request of the connection it is at when
// the time is up: however much each request costs, a busy connection waits for a
// turn of the others, not for all that they have sent.
constexpr auto kRoundWork = std::chrono::milliseconds(5);
// Reading the clock costs about as much as parsing a small request: beyond a least
// share, whether the round's time is up is asked every few requests.
constexpr size_t kPiecesPerClockRead = 8;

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

bool Manager::Impl::hasRoomForWebSocket(uint32_t address) const {
    size_t all = 0;
    size_t ofAddress = 0;
    for (const auto& [id, connection] : m_connections) {
        if (connection->isWebSocket()) {
            ++all;
            ofAddress += connection->getPeerAddress() == address ? 1 : 0;
        }
    }
    return all < limits.maxWebSockets && ofAddress < limits.maxWebSocketsPerAddress;
}

void Manager::Impl::acceptAll(uint64_t now) {
    for (;;) {
        comn::Socket accepted;
        comn::SockAddr peer;
        m_listener.accept(accepted, &peer);
        if (!accepted.isOpen()) {
            return;
        }
        if (!makeRoomFor(peer.getIp())) {
            accepted.close();
            continue;
        }
        const int one = 1;
        setsockopt(accepted.getHandle(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        const uint64_t id = ++s_lastConnectionId;
        auto connection = std::make_unique<TcpConnection>(*this, accepted, id, peer.getIp(), now);
        connection->readSocket(now);  // a client's first request usually follows its connect
        m_connections.emplace(id, std::move(connection));
    }
}

bool Manager::Impl::makeRoomFor(uint32_t address) {
    // Clients that never complete a request would otherwise keep everyone else
    // out; the one that has waited longest gives way to the newcomer. One whose
    // client has gone goes before anyone: the round would free its place anyway.
    size_t ofAddress = 0;
    auto oldest = m_connections.end();
    auto oldestOfAddress = m_connections.end();
    const auto waitedLonger = [this](ConnectionMap::iterator it, ConnectionMap::iterator than) {
        return than == m_connections.end() ||
               std::make_pair(!it->second->hasLeft(), it->second->getWaitingSince()) <
                   std::make_pair(!than->second->hasLeft(), than->second->getWaitingSince());
    };
    for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
        const bool sameAddress = it->second->getPeerAddress() == address;
        ofAddress += sameAddress ? 1 : 0;
        if (!it->second->isAwaitingRequest() && !it->second->hasLeft()) {
            continue;
        }
        if (waitedLonger(it, oldest)) {
            oldest = it;
        }
        if (sameAddress && waitedLonger(it, oldestOfAddress)) {
            oldestOfAddress = it;
        }
    }
    auto leaving = m_connections.end();
    if (ofAddress >= limits.maxConnectionsPerAddress) {
        leaving = oldestOfAddress;
    } else if (m_connections.size() >= limits.maxConnections) {
        leaving = oldest;
    } else {
        return true;
    }
    if (leaving == m_connections.end()) {
        return false;
    }
    closeConnection(leaving);
    return true;
}

Manager::Impl::ConnectionMap::iterator Manager::Impl::closeConnection(ConnectionMap::iterator it) {
    Event event;
    event.type = EventType::kClose;
    it->second->notify(event);
    return m_connections.erase(it);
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

size_t Manager::Impl::shareOfRound() const {
    const auto busy =
        std::count_if(m_connections.begin(), m_connections.end(),
                      [](const auto& entry) { return entry.second->hasInputToParse(); });
    return std::max(kLeastShare, kParsedPerRound / std::max<size_t>(1, busy));
}

Manager::Impl::Turn Manager::Impl::connectionsInTurn() const {
    Turn turn;
    for (const auto& [id, connection] : m_connections) {
        if (connection->hasUnparsedInput()) {
            (connection->isNewcomer() ? turn.newcomers : turn.others).push_back(connection.get());
        }
    }
    std::sort(turn.others.begin(), turn.others.end(), [](TcpConnection* a, TcpConnection* b) {
        return a->getLastTurn() < b->getLastTurn();
    });
    return turn;
}

size_t Manager::Impl::parseInTurn(const std::vector<TcpConnection*>& turn, size_t share,
                                  size_t piecesPerClockRead, RoundClock::time_point until) {
    size_t next = 0;
    for (bool first = true; next < turn.size() && (first || RoundClock::now() < until); ++next) {
        TcpConnection& connection = *turn[next];
        if (connection.hasUnparsedInput()) {
            connection.parseInput(share, until, piecesPerClockRead);
            connection.setLastTurn(++m_turnsGiven);
            first = false;
        }
    }
    return next;
}

void Manager::Impl::parseRound() {
    const RoundClock::time_point until = RoundClock::now() + kRoundWork;
    const size_t share = shareOfRound();
    const Turn turn = connectionsInTurn();
    // A newcomer goes ahead for its first request only, so that a client's first
    // request waits for the newcomers' first requests and not for a turn of every
    // busy connection; the rest of its input waits for its turn.
    const size_t newcomersReached = parseInTurn(turn.newcomers, 1, 1, until);
    // The turn moves on in every round, however many newcomers come: its first
    // connection is reached whatever the time. A least share stops once the round's
    // time is up, so that a costly request waits for no more than a round's work.
    const size_t othersReached = parseInTurn(turn.others, kLeastShare, 1, until);
    if (newcomersReached < turn.newcomers.size() || othersReached < turn.others.size()) {
        // Those not reached note that their input waits.
        for (size_t i = newcomersReached; i < turn.newcomers.size(); ++i) {
            turn.newcomers[i]->parseInput(0);
        }
        for (size_t i = othersReached; i < turn.others.size(); ++i) {
            turn.others[i]->parseInput(0);
        }
    } else if (share > kLeastShare && RoundClock::now() < until) {
        // Only with more to give: a share of none would note an incomplete frame as
        // input that waits, and so keep its rest from being read.
        parseInTurn(turn.others, share - kLeastShare, kPiecesPerClockRead, until);
    }
}

void Manager::Impl::reap(uint64_t now) {
    for (auto it = m_connections.begin(); it != m_connections.end();) {
        it = it->second->isFinished(now) ? closeConnection(it) : std::next(it);
    }
}

int Manager::Impl::waitLimit(int ms, uint64_t now) const {
    uint64_t limit = ms < 0 ? UINT64_MAX : static_cast<uint64_t>(ms);
    for (const auto& [id, connection] : m_connections) {
        const uint64_t deadline = connection->nextDeadline();
        limit = std::min(limit, deadline > now ? deadline - now : 0);
    }
    return limit == UINT64_MAX ? -1 : static_cast<int>(limit);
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
    ::poll(fds.data(), fds.size(), impl.waitLimit(ms, comn::ClockTime::now()));
    const uint64_t now = comn::ClockTime::now();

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
    // A newcomer is taken in, and its first request read, before the round parses.
    if (listening && (fds[1].revents & POLLIN) != 0) {
        impl.acceptAll(now);
    }
    impl.parseRound();
    for (auto& [id, connection] : impl.m_connections) {
        connection->enforceDeadlines(now);
    }
    // Handlers may take their time: what the sockets take is timed after them, and
    // so is every deadline judged below, so that a slow handler never counts as the
    // silence of a client whose answer it has just queued.
    const uint64_t afterHandlers = comn::ClockTime::now();
    for (auto& [id, connection] : impl.m_connections) {
        connection->flush(afterHandlers);
    }
    Event poll;
    poll.type = EventType::kPoll;
    for (auto& [id, connection] : impl.m_connections) {
        connection->notifyListener(poll);
    }
    impl.reap(afterHandlers);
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
