#include "GatewayLog.h"

#include "CLog.h"
#include "FfmpegLog.h"
#include "GbtDeviceAgent.h"

namespace {

/// The gateway's log writer: every line goes on into the kit's log.
void writeToKitLog(int level, const char* text, int /*length*/, int /*format*/) {
    gbt::GbtDeviceAgent::writeLog(level, text);
}

}  // namespace

void GatewayLog::setUp() {
    gbt::GbtDeviceAgent::startupWithTimedConsole();
    CLog::setOutputFunction(&writeToKitLog);
    ffmpeg::Log::install();
}
