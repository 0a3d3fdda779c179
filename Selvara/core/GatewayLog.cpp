#include "GatewayLog.h"

#include "CLog.h"
#include "GbtDeviceAgent.h"

namespace {

constexpr int kConsole = 0;
constexpr int kDebugger = 3;
constexpr int kEveryLevel = 0;
constexpr int kDateAndTime = 1;

}  // namespace

void GatewayLog::setUp() {
    CLog::addWriter(kConsole, kEveryLevel, kDateAndTime);
    CLog::addWriter(kDebugger, kEveryLevel, kDateAndTime);
    gbt::GbtDeviceAgent::startup();
}
