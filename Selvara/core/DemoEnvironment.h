#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "GbtDeviceAgent.h"
#include "MStreamSource.h"

/// What the demonstration device works with: the kit's agent and playback
/// sources, the folders of its files, and the pace of its alarms. kit() gives the
/// program's own; a test puts a fake agent and a scratch folder in. A plain value.
struct DemoEnvironment {
    /// The device agent (not owned; outlives the device).
    gbt::GbtDeviceAgent* agent = nullptr;
    /// A playback source over one PS file, from its start to its end; null when
    /// the file cannot be played.
    std::function<MStreamSource*(const std::string& file)> createSource;
    /// Gives back a source made by createSource.
    std::function<void(MStreamSource* source)> destroySource;
    /// The folder of "DemoDevice.ini", "record" and "webroot".
    std::string programFolder;
    /// The folder of the talk files; "" is the working folder.
    std::string talkFolder;
    /// The period of the demonstration alarm.
    uint32_t alarmPeriodMs = 10000;
    /// The port of the kit's HTTP service.
    uint16_t httpPort = 8182;
    /// Whether the SIP stack's UDP port can be taken on the local address now:
    /// 0, or the errno (PortCheck::udp); null leaves it unchecked.
    std::function<int(const std::string& ip, int port)> checkSipPort;
    /// Whether the HTTP service's TCP port can be taken now: 0, or the errno
    /// (PortCheck::tcp); null leaves it unchecked.
    std::function<int(int port)> checkHttpPort;

    /// The process-wide agent, the kit facade's playback sources, the
    /// program's folder and the real port checks.
    static DemoEnvironment kit();
};
