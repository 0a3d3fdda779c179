// The device agent's dispatch of MANSCDP commands: nothing is answered yet.

#include "CGbtDeviceAgent.h"

namespace gbt {

bool CGbtDeviceAgent::onCommand(tinyxml2::XMLDocument*, GBT_Cmd*, std::string*) { return false; }

void CGbtDeviceAgent::onMessage(const char*, const char*, const char*, int) {}

}  // namespace gbt
