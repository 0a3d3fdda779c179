#include "DemoGatewayDevice.h"

DemoGatewayDevice::DemoGatewayDevice(DemoEnvironment environment)
    : device_(std::move(environment)) {}

int DemoGatewayDevice::start(std::vector<std::string> urls) {
    return device_.start(std::move(urls));
}

void DemoGatewayDevice::sendAlarm() { device_.sendAlarm(); }

void DemoGatewayDevice::updatePosition() { device_.updatePosition(); }
