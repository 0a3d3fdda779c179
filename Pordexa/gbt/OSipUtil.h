#pragma once

#include <osipparser2/osip_message.h>

#include <string>

#include "OSipString.h"

namespace sip {

/// Readers of headers, URIs and bodies of oSIP2 messages. Static operations only, no
/// state: any thread may call them on a message that no other thread changes
/// meanwhile (the SIP agent calls them on its own thread, under eXosip2's lock where
/// the message belongs to eXosip2). Each one gives false and leaves its output as it
/// was when the message is null or the part is missing.
class OSipUtil {
public:
    OSipUtil() = delete;
    virtual ~OSipUtil() = default;

    /// out := the URI of the From header (scheme, user, host, port and parameters as
    /// oSIP2 writes them; no display name, no tag).
    static bool getFromUri(const osip_message_t* message, std::string& out);

    /// out := the URI of the To header.
    static bool getToUri(const osip_message_t* message, std::string& out);

    /// out := the URI as oSIP2 writes it; false when it cannot be written.
    static bool uriToString(const osip_uri_t* uri, std::string& out);

    /// out := the decimal value of the first Expires header (name in any case),
    /// limited to the int range; false when there is none or its value is empty.
    static bool getExpires(const osip_message_t* message, int& out);

    /// out := the Content-Type header as text (type "/" subtype and parameters);
    /// false when there is none or oSIP2 cannot write it.
    static bool getContentType(const osip_message_t* message, OSipString& out);

    /// When the response's first Via carries protocol, host and a "received"
    /// parameter with a value: ip and port := where a response along that Via goes
    /// (its maddr, received and rport, as oSIP2 derives them); otherwise false.
    static bool getReceived(const osip_message_t* response, std::string& ip, int& port);
};

}  // namespace sip
