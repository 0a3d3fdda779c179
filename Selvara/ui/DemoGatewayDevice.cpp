/*
 * Adapts the core's DemoDevice to the dialog's GatewayDevice interface by returning its
 * out-parameter refusal as a string.
 */
#include "DemoGatewayDevice.h"

DemoGatewayDevice::DemoGatewayDevice(DemoEnvironment environment)
    : device_(std::move(environment)) {}

std::string DemoGatewayDevice::start(const GatewaySettings& settings,
                                     std::vector<std::string> urls) {
    // Stays empty when the device started, so "" means success.
    std::string refusal;
    device_.start(settings, std::move(urls), refusal);
    return refusal;
}

void DemoGatewayDevice::sendAlarm() { device_.sendAlarm(); }

void DemoGatewayDevice::updatePosition() { device_.updatePosition(); }
