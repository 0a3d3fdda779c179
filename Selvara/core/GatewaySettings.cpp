#include "GatewaySettings.h"

#include <cstring>

#include "AppConfig.h"
#include "CLog.h"
#include "IniFile.h"

namespace {

constexpr int kOwnerOnly = 0600;

int readPort(const AppConfig& config, const char* key, int fallback) {
    const int port = config.getInt(key, fallback);
    if (GatewaySettings::isValidPort(port)) {
        return port;
    }
    CLog::warning("GatewaySettings: %s %d is no port, %d is used\n", key, port, fallback);
    return fallback;
}

bool hasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != text.npos; }

template <size_t size>
bool fits(const std::string& text, const char (&)[size]) {
    return text.size() < size && std::memchr(text.data(), '\0', text.size()) == nullptr;
}

template <size_t size>
void copyText(char (&field)[size], const std::string& text) {
    std::memcpy(field, text.c_str(), text.size() + 1);
}

}  // namespace

GatewaySettings GatewaySettings::read(const AppConfig& config) {
    GatewaySettings settings;
    settings.sipIp = config.getString("Sip.IP", settings.sipIp);
    settings.sipPort = readPort(config, "Sip.Port", settings.sipPort);
    settings.serverIp = config.getString("Server.IP", settings.serverIp);
    settings.serverPort = readPort(config, "Server.Port", settings.serverPort);
    settings.serverDomain = config.getString("Server.Domain", settings.serverDomain);
    settings.serverUser = config.getString("Server.User", settings.serverUser);
    settings.serverPassword = config.getString("Server.Password", settings.serverPassword);
    return settings;
}

bool GatewaySettings::save(const std::string& path) const {
    if (!isValidPort(sipPort) || !isValidPort(serverPort)) {
        CLog::error("GatewaySettings::save. ports %d and %d must lie in 1-65535\n", sipPort,
                    serverPort);
        return false;
    }
    for (const std::string* text :
         {&sipIp, &serverIp, &serverDomain, &serverUser, &serverPassword}) {
        if (hasLineBreak(*text)) {
            CLog::error("GatewaySettings::save. a setting holds a line break\n");
            return false;
        }
    }
    comn::IniFile file;
    file.load(path.c_str());  // a missing file is made new
    file.setValue("Sip", "IP", sipIp);
    file.setValue("Sip", "Port", std::to_string(sipPort));
    file.setValue("Server", "IP", serverIp);
    file.setValue("Server", "Port", std::to_string(serverPort));
    file.setValue("Server", "Domain", serverDomain);
    file.setValue("Server", "User", serverUser);
    file.setValue("Server", "Password", serverPassword);
    if (!file.save(path.c_str(), kOwnerOnly)) {
        CLog::error("GatewaySettings::save. cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

bool GatewaySettings::toServerParam(GBT_ServerParam& server) const {
    if (!fits(serverIp, server.ip) || !fits(serverDomain, server.serverId) ||
        !fits(serverUser, server.user) || !fits(serverPassword, server.password) ||
        !isValidPort(serverPort)) {
        return false;
    }
    copyText(server.ip, serverIp);
    server.port = serverPort;
    copyText(server.serverId, serverDomain);
    copyText(server.user, serverUser);
    copyText(server.password, serverPassword);
    return true;
}

bool GatewaySettings::isValidPort(int port) { return port >= 1 && port <= 65535; }
