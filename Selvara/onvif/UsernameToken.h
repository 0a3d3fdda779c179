#pragma once

#include <ctime>
#include <string>

namespace onvif {

/// The WS-Security UsernameToken with a password digest, which proves the
/// password without sending it: digest = Base64(SHA-1(nonce + created + password)).
/// A fresh token (new nonce) goes with every request. A plain value; any thread.
class UsernameToken {
public:
    /// A token for user with 16 random nonce bytes, created at the given UTC
    /// time. False when the random generator fails (token unchanged).
    static bool make(const std::string& user, const std::string& password, std::time_t now,
                     UsernameToken& token);
    /// A token from the given raw nonce bytes and creation text.
    static UsernameToken make(const std::string& user, const std::string& password,
                              const std::string& nonce, const std::string& created);

    /// The digest text of the password for that nonce (raw bytes) and creation text.
    static std::string passwordDigest(const std::string& nonce, const std::string& created,
                                      const std::string& password);

    /// The time as the token writes it: "2024-01-01T12:00:00Z" (UTC).
    static std::string createdText(std::time_t now);

    /// The header element wsse:Security with the token, texts escaped. The
    /// prefixes wsse and wsu are declared on the element itself.
    std::string toXml() const;

    std::string user;
    std::string nonceBase64;
    std::string created;
    std::string digest;
};

}  // namespace onvif
