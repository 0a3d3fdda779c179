#include "MediaSession.h"

namespace gbt {

MediaSession::~MediaSession() { close(); }

bool MediaSession::open(InviteHandle handle, const GbtMediaDeviceExPtr& device) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_handle = handle;
    m_device = device;
    m_deviceId = device ? device->getDeviceId() : "";
    m_opened = true;
    return true;
}

void MediaSession::close() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_opened = false;
}

bool MediaSession::isOpened() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_opened;
}

std::string MediaSession::getDeviceId() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_deviceId;
}

GbtMediaDeviceExPtr MediaSession::getDevice() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_device;
}

}  // namespace gbt
