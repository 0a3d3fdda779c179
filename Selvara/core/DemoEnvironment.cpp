/*
 * Builds the real environment: the process-wide agent, Pordexa stream sources, the module's
 * folder, and UDP and TCP port checks. talkFolder, alarm period and HTTP port keep their defaults.
 */
#include "DemoEnvironment.h"

#include "FileUtil.h"
#include "Pordexa.h"
#include "PortCheck.h"

DemoEnvironment DemoEnvironment::kit() {
    DemoEnvironment environment;
    environment.agent = &gbt::GbtDeviceAgent::instance();
    environment.createSource = [](const std::string& file) {
        return gbt::Pordexa::createStreamSource(file.c_str(), 0, 0);
    };
    environment.destroySource = &gbt::Pordexa::destroyStreamSource;
    environment.programFolder = comn::getModuleDir();
    environment.checkSipPort = &PortCheck::udp;
    environment.checkHttpPort = &PortCheck::tcp;
    return environment;
}
