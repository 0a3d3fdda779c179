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
        /// In the order they came.
        std::vector<TcpConnection*> newcomers;
        /// The one a round reached least recently first, as a queue: whoever has
        /// waited longest comes next, however many others come meanwhile.
        std::vector<TcpConnection*> others;
    };
    Turn connectionsInTurn() const;
    /// Has the connections with input left parse in order, up to share each: the
    /// first whatever the time, the rest until the round's time is up (asked after
    /// every piecesPerClockRead requests or frames). Each connection reached goes to
    /// the back of the turn. Where in turn it stopped.
    size_t parseInTurn(const std::vector<TcpConnection*>& turn, size_t share,
                       size_t piecesPerClockRead, RoundClock::time_point until);
    /// Parses the input of the connections in turn: a round stops once it has worked
    /// a few milliseconds, whatever each request costs, and a connection it reaches
    /// parses at least one request of its least share. Those it does not reach note
    /// that their input waits.
    void parseRound();
    void reap(uint64_t now);
    /// How long poll may wait: ms, or less when a connection has a deadline sooner.
    int waitLimit(int ms, uint64_t now) const;

    comn::Socket m_listener;
    uint16_t m_port = 0;
    std::vector<Endpoint> m_endpoints;
    ConnectionMap m_connections;  // oldest first
    uint64_t m_turnsGiven = 0;    // the turns that rounds have given connections so far
    int m_wakeFd = -1;
    std::mutex m_taskMutex;  // guards m_tasks only; never held while a task runs
    std::deque<Task> m_tasks;
};

}  // namespace httpev
