/*
 * Reads, checks, saves and hands on the gateway's seven settings. read takes each value from
 * AppConfig and falls back to the struct's defaults for a port outside 1 to 65535. save checks the
 * ports and texts before the ini file is touched, then writes only the seven keys into the cleaned
 * file. refusal reports the first setting a device could not work with, and toServerParam checks
 * every field against its fixed-size buffer before copying any. Messages name fields by the
 * dialog's labels so the operator can find them.
 */
#include "GatewaySettings.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "AppConfig.h"
#include "CLog.h"
#include "IniFile.h"
#include "IniText.h"
#include "StringUtil.h"

namespace {

// Octal: read and write for the owner only, nothing for group or others, because the file holds
// the password.
constexpr int kOwnerOnly = 0600;
// A device ID is exactly this many decimal digits, with no sign or spaces.
constexpr size_t kDeviceIdDigits = 20;

// The dialog's labels of the fields, as the operator reads them.
constexpr char kServerIpField[] = "服务器IP";
constexpr char kServerPortField[] = "端口";
constexpr char kServerDomainField[] = "服务器ID";
constexpr char kServerUserField[] = "用户名";
constexpr char kServerPasswordField[] = "密码";
constexpr char kSipIpField[] = "GBT本地IP";
constexpr char kSipPortField[] = "GBT本地通信端口";

// inet_pton returns 1 only for a dotted-quad IPv4 text; an empty text, a host name or an IPv6
// address gives 0.
bool isIpv4(const std::string& text) {
    in_addr address{};
    return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

bool isDeviceId(const std::string& text) {
    return text.size() == kDeviceIdDigits &&
           text.find_first_not_of("0123456789") == std::string::npos;
}

// Shared by save and refusal so that both word a bad port the same way.
std::string portRefusal(const char* field, int port) {
    return comn::format("%s %d 不在1到65535之间", field, port);
}

// For example, Sip.Port=70000 logs a warning and yields 7060, the default that read passes as
// fallback.
int readPort(const AppConfig& config, const char* key, int fallback) {
    const int port = config.getInt(key, fallback);
    if (GatewaySettings::isValidPort(port)) {
        return port;
    }
    CLog::warning("GatewaySettings: %s %d is no port, %d is used\n", key, port, fallback);
    return fallback;
}

bool hasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != text.npos; }

// text.size() < size leaves room for the terminator, so a char[16] field takes at most 15
// characters; an embedded NUL is refused because the copy would end at it.
template <size_t size>
bool fits(const std::string& text, const char (&)[size]) {
    return text.size() < size && std::memchr(text.data(), '\0', text.size()) == nullptr;
}

// Copies the terminator along; it is called only after fits has passed, which keeps the copy
// inside the field.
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

bool GatewaySettings::save(const std::string& path, std::string& why) const {
    // Ports are checked first, then texts, and only then is the file read, so a refused save never
    // touches it and why names the first fault found.
    for (const auto& [field, port] :
         {std::make_pair(kSipPortField, sipPort), std::make_pair(kServerPortField, serverPort)}) {
        if (!isValidPort(port)) {
            why = portRefusal(field, port);
            return false;
        }
    }
    // Pointers to the strings keep them from being copied into the pairs; the password is checked,
    // but its value never goes into why.
    for (const auto& [field, text] :
         {std::make_pair(kSipIpField, &sipIp), std::make_pair(kServerIpField, &serverIp),
          std::make_pair(kServerDomainField, &serverDomain),
          std::make_pair(kServerUserField, &serverUser),
          std::make_pair(kServerPasswordField, &serverPassword)}) {
        // A CR or LF would start a new line in the ini file, splitting the value and leaving a
        // stray line behind.
        if (hasLineBreak(*text)) {
            why = comn::format("%s 含有换行, 设置未保存", field);
            return false;
        }
    }
    comn::IniFile file;
    std::vector<int> strayLines;
    // The result is not checked: when the file cannot be read, file stays as constructed and the
    // save writes just the seven settings.
    IniText::load(path, file, strayLines);  // a missing file is made new, stray lines go
    file.setValue("Sip", "IP", sipIp);
    file.setValue("Sip", "Port", std::to_string(sipPort));
    file.setValue("Server", "IP", serverIp);
    file.setValue("Server", "Port", std::to_string(serverPort));
    file.setValue("Server", "Domain", serverDomain);
    file.setValue("Server", "User", serverUser);
    file.setValue("Server", "Password", serverPassword);
    // errno is read right after the failed save, before another call can change it.
    if (!file.save(path.c_str(), kOwnerOnly)) {
        why = comn::format("设置无法写入 %s (%s)", path.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

std::string GatewaySettings::refusal() const {
    // The checks run in a fixed order and the first failure is returned, so fixing one may reveal
    // the next.
    if (!isIpv4(serverIp)) {
        return comn::format("%s \"%s\" 不是IPv4地址", kServerIpField, serverIp.c_str());
    }
    if (!isValidPort(serverPort)) {
        return portRefusal(kServerPortField, serverPort);
    }
    // An empty user gets its own message instead of a pair of empty quotes.
    if (serverUser.empty()) {
        return comn::format("%s为空: 需要20位数字的设备ID", kServerUserField);
    }
    if (!isDeviceId(serverUser)) {
        return comn::format("%s \"%s\" 不是20位数字的设备ID", kServerUserField, serverUser.c_str());
    }
    // An empty local address is allowed because it lets the SIP stack choose.
    if (!sipIp.empty() && !isIpv4(sipIp)) {
        return comn::format("%s \"%s\" 不是IPv4地址", kSipIpField, sipIp.c_str());
    }
    if (!isValidPort(sipPort)) {
        return portRefusal(kSipPortField, sipPort);
    }
    return std::string();
}

// Every field is checked before any is copied, so a refused record is left exactly as it was.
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
