#pragma once

/// The program's logs, set up once when the program starts, before its window
/// opens, so that nothing is lost before the first Start: the gateway's own log
/// writes every level to the console and to the debugger stream with the date
/// and time, and the kit's log (a separate one inside the kit) is started
/// through the kit's start-up, which reads its settings "GbtDevicelog.ini" from
/// the working folder or else writes every level to the console, the debugger
/// stream and "GbtDevice.log" beside the program. So the kit's lines
/// (registration, keepalive, SIP errors) reach the operator's console too.
/// Main thread, before other threads log.
class GatewayLog {
public:
    static void setUp();
};
