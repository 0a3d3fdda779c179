/*
 * call builds a WS-Security header when a user is given, wraps it with the body in an envelope and
 * hands it to post. post runs one libcurl exchange into an Exchange, and readAnswer turns its
 * status and text into a result. When the first post gets 401 and the camera offers digest, call
 * resets the Exchange and posts once more with HTTP digest and no token. lastError_ is cleared at
 * the start of each call and set by whichever step fails.
 */
#include "SoapClient.h"

#include <curl/curl.h>

#include <ctime>
#include <memory>
#include <mutex>

#include "OnvifReplies.h"
#include "OnvifResult.h"
#include "SoapEnvelope.h"
#include "StringUtil.h"
#include "UsernameToken.h"

namespace onvif {

namespace {

// libcurl's global set-up is not safe to run from two threads at once.
void initCurlOnce() {
    static std::once_flag once;
    // The static once_flag makes the global set-up run once per process, whichever thread
    // constructs the first client.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

// Collects one answer: the text up to limit, whether the limit was hit, and the status and offered
// authentication methods that post reads after the transfer.
struct SoapClient::Exchange {
    std::string text;
    size_t limit = 0;
    bool tooLarge = false;
    long status = 0;
    long authAvailable = 0;

    // libcurl's write callback; returning fewer bytes than given makes libcurl stop the transfer
    // with an error.
    static size_t write(char* data, size_t size, size_t count, void* user) {
        Exchange* exchange = static_cast<Exchange*>(user);
        const size_t bytes = size * count;
        // For example, with a limit of 1048576, text of 1048000 bytes and a chunk of 1000, the
        // chunk is refused.
        if (exchange->text.size() + bytes > exchange->limit) {
            exchange->tooLarge = true;
            return 0;  // ends the transfer
        }
        exchange->text.append(data, bytes);
        return bytes;
    }
};

SoapClient::SoapClient(const SoapOptions& options) : options_(options) { initCurlOnce(); }

int SoapClient::call(const std::string& address, const std::string& action, const std::string& body,
                     const std::string& user, const std::string& password,
                     tinyxml2::XMLDocument& answer) {
    lastError_.clear();
    if (address.empty()) {
        lastError_ = "no service address";
        return kOnvifBadArgument;
    }
    std::string header;
    if (!user.empty()) {
        UsernameToken token;
        // The token needs a fresh random nonce; without random bytes the request is not sent.
        if (!UsernameToken::make(user, password, std::time(nullptr), token)) {
            lastError_ = "no random numbers for the digest";
            return kOnvifNetwork;
        }
        header = token.toXml();
    }
    Exchange exchange;
    int result =
        post(address, action, SoapEnvelope::make(header, body), nullptr, nullptr, exchange);
    // kOnvifOk here means only that the transfer finished; the status is checked separately.
    if (result == kOnvifOk && exchange.status == 401 && !user.empty() &&
        (exchange.authAvailable & CURLAUTH_DIGEST) != 0) {
        // The camera wants HTTP digest rather than (or besides) the token.
        exchange = Exchange();
        // An empty header leaves the token out, so this request authenticates by HTTP digest
        // alone.
        result = post(address, action, SoapEnvelope::make("", body), &user, &password, exchange);
    }
    return result == kOnvifOk ? readAnswer(exchange, answer) : result;
}

int SoapClient::post(const std::string& address, const std::string& action,
                     const std::string& envelope, const std::string* digestUser,
                     const std::string* digestPassword, Exchange& exchange) {
    // A new handle per post; unique_ptr frees it and the header list on every return path.
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) {
        lastError_ = "no HTTP client";
        return kOnvifNetwork;
    }
    const std::string contentType =
        "Content-Type: application/soap+xml; charset=utf-8; action=\"" + action + "\"";
    std::unique_ptr<curl_slist, HeaderListDeleter> headers(
        curl_slist_append(nullptr, contentType.c_str()));
    curl_slist* list = headers.get();
    // A header with nothing after the colon makes libcurl drop its own Expect: 100-continue
    // header.
    if (list == nullptr || curl_slist_append(list, "Expect:") == nullptr) {
        lastError_ = "out of memory";
        return kOnvifNetwork;
    }
    // Zeroed, so that an empty buffer after a failure can be recognised and curl_easy_strerror
    // used instead.
    char errorText[CURL_ERROR_SIZE] = {};
    exchange.limit = options_.maxAnswerBytes;
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, address.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, options_.connectTimeoutMs);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, options_.requestTimeoutMs);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, list);
    // libcurl does not copy POSTFIELDS; envelope belongs to the caller and lives until
    // curl_easy_perform returns.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, envelope.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(envelope.size()));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Exchange::write);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
    // The "host!" prefix tells libcurl that the value is an address, not a network interface name.
    const std::string interface = "host!" + options_.localAddress;
    if (!options_.localAddress.empty()) {
        curl_easy_setopt(handle, CURLOPT_INTERFACE, interface.c_str());
    }
    if (digestUser != nullptr) {
        curl_easy_setopt(handle, CURLOPT_HTTPAUTH, CURLAUTH_DIGEST);
        curl_easy_setopt(handle, CURLOPT_USERNAME, digestUser->c_str());
        curl_easy_setopt(handle, CURLOPT_PASSWORD, digestPassword->c_str());
    }
    const CURLcode code = curl_easy_perform(handle);
    // Checked before code, because a refused write also makes libcurl report an error code.
    if (exchange.tooLarge) {
        lastError_ = comn::format("answer larger than %zu bytes", options_.maxAnswerBytes);
        return kOnvifBadReply;
    }
    if (code != CURLE_OK) {
        lastError_ = errorText[0] != '\0' ? errorText : curl_easy_strerror(code);
        // An unsupported scheme or a malformed address is the caller's argument, not the network's
        // fault.
        return code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_URL_MALFORMAT ? kOnvifBadArgument
                                                                                 : kOnvifNetwork;
    }
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &exchange.status);
    // A bitmask of the authentication methods the server offered, which call tests for
    // CURLAUTH_DIGEST.
    curl_easy_getinfo(handle, CURLINFO_HTTPAUTH_AVAIL, &exchange.authAvailable);
    return kOnvifOk;
}

int SoapClient::readAnswer(const Exchange& exchange, tinyxml2::XMLDocument& answer) {
    // Parsed whatever the status, because a SOAP fault usually arrives with an error status such
    // as 500.
    const bool parsed =
        answer.Parse(exchange.text.data(), exchange.text.size()) == tinyxml2::XML_SUCCESS;
    if (parsed) {
        std::string reason;
        // A fault takes precedence over the status: HTTP 500 with a NotAuthorized subcode gives
        // kOnvifNotAuthorized.
        const int fault = OnvifReplies::readFault(answer, reason);
        if (fault != kOnvifOk) {
            lastError_ = comn::format("HTTP %ld, fault: %s", exchange.status, reason.c_str());
            return fault;
        }
    }
    // A 401 without a SOAP fault still means the credentials were refused.
    if (exchange.status == 401) {
        lastError_ = "HTTP 401";
        return kOnvifNotAuthorized;
    }
    if (exchange.status != 200) {
        lastError_ = comn::format("HTTP %ld", exchange.status);
        return kOnvifHttpStatus;
    }
    // Reached only with status 200, so an answer that is not XML counts as a bad reply, not an
    // HTTP error.
    if (!parsed) {
        lastError_ = "the answer is not XML";
        return kOnvifBadReply;
    }
    return kOnvifOk;
}

}  // namespace onvif
