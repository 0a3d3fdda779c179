/*
 * Reads parts of oSIP2 messages into a std::string, an int or an OSipString. Each text oSIP2
 * allocates for the caller (the URI text, the Content-Type text and the destination address) is
 * copied out, then freed with osip_free before returning. getFromUri and getToUri only check their
 * header and hand its url to uriToString.
 */
#include "OSipUtil.h"

// The osip_malloc and osip_free macros expand to malloc and free.
#include <cstdlib>
#include <cstring>

#include <osip2/osip.h>
#include <osipparser2/osip_parser.h>
#include <osipparser2/osip_port.h>

#include "StrSlice.h"

namespace sip {

namespace {

// Null and empty texts count alike as missing.
bool hasText(const char* text) { return text != nullptr && text[0] != '\0'; }

}  // namespace

bool OSipUtil::getFromUri(const osip_message_t* message, std::string& out) {
    if (message == nullptr || message->from == nullptr) {
        return false;
    }
    return uriToString(message->from->url, out);
}

bool OSipUtil::getToUri(const osip_message_t* message, std::string& out) {
    if (message == nullptr || message->to == nullptr) {
        return false;
    }
    return uriToString(message->to->url, out);
}

bool OSipUtil::uriToString(const osip_uri_t* uri, std::string& out) {
    if (uri == nullptr) {
        return false;
    }
    char* text = nullptr;
    if (osip_uri_to_str(uri, &text) != OSIP_SUCCESS || text == nullptr) {
        return false;
    }
    out = text;
    osip_free(text);
    return true;
}

bool OSipUtil::getExpires(const osip_message_t* message, int& out) {
    if (message == nullptr) {
        return false;
    }
    osip_header_t* header = nullptr;
    // Index 0 asks for the first Expires header; a negative result or a null header means there is
    // none.
    if (osip_message_header_get_byname(message, "expires", 0, &header) < 0 || header == nullptr ||
        !hasText(header->hvalue)) {
        return false;
    }
    comn::StrSlice(header->hvalue).toInt(out);
    return true;
}

bool OSipUtil::getContentType(const osip_message_t* message, OSipString& out) {
    if (message == nullptr || message->content_type == nullptr) {
        return false;
    }
    char* text = nullptr;
    if (osip_content_type_to_str(message->content_type, &text) != OSIP_SUCCESS || text == nullptr) {
        return false;
    }
    // The result is kept before freeing, so text is released even when assign fails.
    const bool copied = out.assign(text, std::strlen(text));
    osip_free(text);
    return copied;
}

bool OSipUtil::getReceived(const osip_message_t* response, std::string& ip, int& port) {
    if (response == nullptr) {
        return false;
    }
    // Only the first Via, at list position 0, is examined.
    auto* via = static_cast<osip_via_t*>(osip_list_get(&response->vias, 0));
    if (via == nullptr || !hasText(via->protocol) || !hasText(via->host)) {
        return false;
    }
    osip_generic_param_t* received = nullptr;
    // oSIP2 takes the parameter name as a non-const char*; a missing parameter leaves received
    // null.
    osip_via_param_get_byname(via, const_cast<char*>("received"), &received);
    if (received == nullptr || !hasText(received->gvalue)) {
        return false;
    }
    char* address = nullptr;
    int destinationPort = 0;
    // oSIP2 only reads the message here; its signature predates const.
    osip_response_get_destination(const_cast<osip_message_t*>(response), &address,
                                  &destinationPort);
    if (address == nullptr) {
        return false;
    }
    // The address is copied into ip before oSIP2's allocation is freed.
    ip = address;
    osip_free(address);
    port = destinationPort;
    return true;
}

}  // namespace sip
