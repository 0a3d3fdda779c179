#pragma once

#include <string>

#include "GbtRecords.h"

class AppConfig;

/// The platform's address and credentials and the gateway's own SIP address:
/// the seven settings of "DemoDevice.ini". A plain value; one owner.
///
/// Texts that explain a refusal name the field by the dialog's label and show
/// its value, except the password's, which never appears in them.
struct GatewaySettings {
    std::string sipIp;                   ///< Sip.IP; "" lets the SIP stack choose
    int sipPort = 7060;                  ///< Sip.Port
    std::string serverIp = "127.0.0.1";  ///< Server.IP: the platform's SIP server
    int serverPort = 5060;               ///< Server.Port
    std::string serverDomain;            ///< Server.Domain: the platform's server ID
    std::string serverUser;              ///< Server.User: the device's own ID
    std::string serverPassword;          ///< Server.Password: the digest password

    /// The settings of config; each one absent or empty keeps its default, and
    /// so does a port that is no number from 1 to 65535 (a warning is logged).
    static GatewaySettings read(const AppConfig& config);

    /// Writes the seven settings into the file at path, keeping its other
    /// sections, settings and comments but none of its stray lines (IniText),
    /// so that the file is a clean ini file again (a missing file is created). The file holds the
    /// password, so it is written owner-only (0600) and replaced in one step. False, with nothing
    /// written and why saying so, when a port is outside 1 to 65535, a text
    /// holds a line break (it would break the file's lines) or the file cannot
    /// be written. Logs nothing: the caller reports why.
    bool save(const std::string& path, std::string& why) const;

    /// Why a device could not work with these settings: the platform's address
    /// is no IPv4 address, the device ID (the user) is not 20 digits, the local
    /// address is neither empty nor an IPv4 address, or a port lies outside 1 to
    /// 65535. "" when none of these holds; the first one found otherwise.
    std::string refusal() const;

    /// Copies the platform's settings into its record. False, with the record
    /// untouched, when a text does not fit its field (a cut address, ID or
    /// password would fail the registration in ways hard to see) or a port is
    /// out of range.
    bool toServerParam(GBT_ServerParam& server) const;

    /// A port number from 1 to 65535.
    static bool isValidPort(int port);
};
