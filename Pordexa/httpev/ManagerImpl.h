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
    /// True when one more WebSocket of address stays within the WebSocket shares
    /// of the limits, for all addresses and for that one.
    bool hasRoomForWebSocket(uint32_t address) const;

    const Limits limits;
    Handler* handler = nullptr;

private:
    friend class Manager;

    struct Task {
        uint64_t target;  // 0: every connection
        ConnectionTask run;
    };

    using ConnectionMap = std::map<uint64_t, std::unique_ptr<TcpConnection>>;

    void acceptAll(uint64_t now);
    /// Closes, when a connection of address would pass a limit, the connection that
    /// has waited longest for a request (of that address when its share is full).
    /// False when a limit would be passed and no connection may go.
    bool makeRoomFor(uint32_t address);
    /// Tells the connection's handler and frees it.
    ConnectionMap::iterator closeConnection(ConnectionMap::iterator it);
    void runTasks();
    /// The requests or frames that each connection may parse this round: a share of
    /// what a round parses, among the connections that have input to parse.
    size_t shareOfRound() const;
    /// The connections with input left to parse, in the order a round parses them.
    struct Turn {
        std::vector<TcpConnection*> newcomers;
        /// From the one after the connection of these that the last round reached
        /// last, so that a round's cut does not always fall on the same connections.
        std::vector<TcpConnection*> others;
    };
    Turn connectionsInTurn() const;
    /// Parses the input of the connections in turn: a round stops once it has worked
    /// a few milliseconds, whatever each request costs, and a connection it reaches
    /// parses at least its least share. Those it does not reach note that their input
    /// waits.
    void parseRound();
    void reap(uint64_t now);
    /// How long poll may wait: ms, or less when a connection has a deadline sooner.
    int waitLimit(int ms, uint64_t now) const;

    comn::Socket m_listener;
    uint16_t m_port = 0;
    std::vector<Endpoint> m_endpoints;
    ConnectionMap m_connections;  // oldest first
    uint64_t m_lastInTurn = 0;    // after it, the next round's turn of the others begins
    int m_wakeFd = -1;
    std::mutex m_taskMutex;  // guards m_tasks only; never held while a task runs
    std::deque<Task> m_tasks;
};

}  // namespace httpev
