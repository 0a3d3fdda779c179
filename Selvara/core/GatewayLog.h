#pragma once

/// The program's log, set up once when the program starts, before its window
/// opens, so that nothing is lost before the first Start. The gateway's own log
/// and the kit's (a separate one inside the kit) become one: the kit's log is
/// started through the kit's start-up, which reads its settings
/// "GbtDevicelog.ini" from the working folder or else writes every level to
/// the console and the debugger stream and to "GbtDevice.log" beside the
/// program, each line with the date, time and level; and the gateway's log
/// hands every line on to it. So the gateway's lines and the kit's
/// (registration, keepalive, SIP errors) reach the console once each with the
/// same prefix, and the kit's log file holds both. FFmpeg's messages go into
/// the gateway's log too (ffmpeg::Log), not to standard error on their own.
/// Main thread, before other threads log.
class GatewayLog {
public:
    static void setUp();
};
