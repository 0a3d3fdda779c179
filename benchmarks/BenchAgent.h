#pragma once

// The kit's device agent opened and registered with the benchmarks' platform.

#include <cstring>

#include "BenchPlatform.h"
#include "CGbtDeviceAgent.h"

namespace bench {

/// Opens agent on 127.0.0.1 as device deviceId of the platform serverId that platform
/// plays, and answers its REGISTER 200. The agent's SIP port; 0 when it did not open.
inline int openRegistered(gbt::CGbtDeviceAgent& agent, Platform& platform, const char* deviceId,
                          const char* serverId) {
    GBT_ServerParam server{};
    std::strcpy(server.ip, "127.0.0.1");
    server.port = platform.port();
    std::strcpy(server.serverId, serverId);
    std::strcpy(server.user, deviceId);
    std::strcpy(server.password, "12345678");
    if (agent.open("127.0.0.1", 0, &server) != 0) {
        return 0;
    }
    const int agentPort = agent.sipAgent().getLocalPort();
    platform.send(ok(platform.receiveStarting("REGISTER ")), agentPort);
    return agentPort;
}

}  // namespace bench
