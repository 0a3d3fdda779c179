#pragma once

#include <tinyxml2.h>

#include <string>

namespace onvif {

/// Limits and the local address of the client's requests.
struct SoapOptions {
    std::string localAddress;         ///< dotted IPv4 address requests leave from; "" any
    long connectTimeoutMs = 3000;     ///< to open the connection
    long requestTimeoutMs = 5000;     ///< for the whole exchange, connection included
    size_t maxAnswerBytes = 1 << 20;  ///< a longer answer is refused
};

/// Sends SOAP 1.2 requests over HTTP(S) with libcurl and reads the answers.
///
/// Credentials: with a user, the request carries a WS-Security UsernameToken
/// (password digest, fresh nonce). When the camera answers 401 and offers HTTP
/// digest, the request is sent once more with HTTP digest instead. The password
/// is never written anywhere but into the digests. Only http and https are
/// spoken (an address from the network cannot make the client read files or use
/// other protocols); redirects are not followed; proxies from the environment
/// are not used, since cameras sit on the local network.
///
/// One object is used by one thread at a time (the calls block up to the
/// request time-out); no lock.
class SoapClient {
public:
    explicit SoapClient(const SoapOptions& options);

    /// Posts body (the markup inside the SOAP body) with the SOAP action to the
    /// service address and parses the answer into answer. kOnvifOk, or a
    /// negative OnvifResult; lastError() then says why in words.
    int call(const std::string& address, const std::string& action, const std::string& body,
             const std::string& user, const std::string& password, tinyxml2::XMLDocument& answer);

    /// Why the last call failed ("" after a success); never holds the password.
    const std::string& lastError() const { return lastError_; }

private:
    struct Exchange;

    int post(const std::string& address, const std::string& action, const std::string& envelope,
             const std::string* digestUser, const std::string* digestPassword, Exchange& exchange);
    int readAnswer(const Exchange& exchange, tinyxml2::XMLDocument& answer);

    SoapOptions options_;
    std::string lastError_;
};

}  // namespace onvif
