/*
 * Reads parts of received oSIP messages as plain strings and flags: the user parts of the
 * Request-URI and From, a header value, the first body, whether credentials or a stale challenge
 * are present, and whether the content type is MANSCDP. When a part is missing, each reader
 * returns "", false, or "" and 0, so callers need no null checks of their own. Two local helpers
 * test for non-empty text and strip surrounding quotes.
 */
#include "SipMessageReader.h"

#include <strings.h>

#include <osipparser2/osip_parser.h>

#include "OSipUtil.h"

#include <cstring>

namespace gbt {

namespace {

bool hasText(const char* text) { return text != nullptr && text[0] != '\0'; }

/// Without its quotes, when the value has them.
std::string unquoted(const char* value) {
    std::string text = value != nullptr ? value : "";
    // The size check stops a lone '"' from counting as both quotes: "\"true\"" gives "true", while
    // "\"" is returned unchanged.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
        return text.substr(1, text.size() - 2);
    }
    return text;
}

}  // namespace

std::string SipMessageReader::requestUser(const osip_message_t* request) {
    if (request == nullptr || request->req_uri == nullptr || !hasText(request->req_uri->username)) {
        return {};
    }
    return request->req_uri->username;
}

void SipMessageReader::readParties(const osip_message_t* request, std::string& from,
                                   std::string& to, std::string& requestUser) {
    sip::OSipUtil::getFromUri(request, from);
    sip::OSipUtil::getToUri(request, to);
    requestUser = SipMessageReader::requestUser(request);
}

std::string SipMessageReader::fromUser(const osip_message_t* message) {
    if (message == nullptr || message->from == nullptr || message->from->url == nullptr ||
        !hasText(message->from->url->username)) {
        return {};
    }
    return message->from->url->username;
}

std::string SipMessageReader::headerValue(const osip_message_t* message, const char* name) {
    osip_header_t* header = nullptr;
    if (message == nullptr || osip_message_header_get_byname(message, name, 0, &header) < 0 ||
        header == nullptr || header->hvalue == nullptr) {
        return {};
    }
    return header->hvalue;
}

void SipMessageReader::firstBody(const osip_message_t* message, const char*& text, int& length) {
    // Both outputs are set before any early return, so a message without a body leaves "" and 0
    // rather than the caller's old values.
    text = "";
    length = 0;
    osip_body_t* body = nullptr;
    if (message == nullptr || osip_message_get_body(message, 0, &body) < 0 || body == nullptr ||
        body->body == nullptr) {
        return;
    }
    text = body->body;
    // The length comes from the body record rather than strlen, so a body with an embedded NUL is
    // still read whole.
    length = static_cast<int>(body->length);
}

bool SipMessageReader::carriesCredentials(const osip_message_t* request) {
    // Only the presence of these headers counts; the credentials themselves are not checked.
    return request != nullptr && (osip_list_size(&request->authorizations) > 0 ||
                                  osip_list_size(&request->proxy_authorizations) > 0);
}

bool SipMessageReader::isStaleChallenge(const osip_message_t* response) {
    if (response == nullptr) {
        return false;
    }
    auto* challenge =
        static_cast<osip_www_authenticate_t*>(osip_list_get(&response->www_authenticates, 0));
    // The first proxy challenge is read only when the response has no WWW-Authenticate challenge.
    if (challenge == nullptr) {
        challenge = static_cast<osip_proxy_authenticate_t*>(
            osip_list_get(&response->proxy_authenticates, 0));
    }
    // Case and quotes are both ignored, so stale=TRUE and stale="true" both count as stale.
    return challenge != nullptr && challenge->stale != nullptr &&
           strcasecmp(unquoted(challenge->stale).c_str(), "true") == 0;
}

bool SipMessageReader::isManscdp(const osip_message_t* message) {
    if (message == nullptr || message->content_type == nullptr) {
        return false;
    }
    const osip_content_type_t* type = message->content_type;
    return type->type != nullptr && type->subtype != nullptr &&
           strcasecmp(type->type, "application") == 0 &&
           strcasecmp(type->subtype, "manscdp+xml") == 0;
}

bool SipMessageReader::isManscdpType(const char* contentType) {
    static const char kManscdp[] = "application/manscdp+xml";
    const size_t n = sizeof kManscdp - 1;
    if (contentType == nullptr || strncasecmp(contentType, kManscdp, n) != 0) {
        return false;
    }
    // The character after the prefix must end the type or start its parameters:
    // "application/manscdp+xmlx" fails, while "application/manscdp+xml;charset=UTF-8" passes.
    const char rest = contentType[n];
    return rest == '\0' || rest == ';' || rest == ' ';
}

}  // namespace gbt
