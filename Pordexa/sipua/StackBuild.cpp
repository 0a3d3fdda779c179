// Message building and reading helpers of the stack.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "RandomBytes.h"
#include "Stack.h"

namespace sipua {

namespace {

// Adapter with the void-pointer signature osip_list_clone expects, so the Via list of a request
// can be copied element by element into an answer.
int cloneVia(void* from, void** to) {
    return osip_via_clone(static_cast<osip_via_t*>(from), reinterpret_cast<osip_via_t**>(to));
}

// Record-Route entries are cloned as osip_from_t values; buildAnswer hands this to osip_list_clone
// when it copies Record-Route.
int cloneRoute(void* from, void** to) {
    return osip_from_clone(static_cast<osip_from_t*>(from), reinterpret_cast<osip_from_t**>(to));
}

// Adapter for osip_list_special_free, used to empty the Authorization and Proxy-Authorization
// lists before fresh credentials are added.
void freeAuthorization(void* header) {
    osip_authorization_free(static_cast<osip_authorization_t*>(header));
}

// A missing parameter and a parameter without a value both give an empty string, so callers cannot
// tell the two apart.
std::string paramValue(const osip_list_t* params, const char* name) {
    osip_generic_param_t* param = nullptr;
    if (osip_generic_param_get_byname(const_cast<osip_list_t*>(params), const_cast<char*>(name),
                                      &param) == 0 &&
        param != nullptr && param->gvalue != nullptr) {
        return param->gvalue;
    }
    return {};
}

// Serializes one route entry to text; a failed serialization yields an empty string, which the
// caller still stores as a route. The osip buffer is released with osip_free.
std::string routeText(const osip_from_t* route) {
    char* text = nullptr;
    std::string out;
    if (osip_from_to_str(route, &text) == 0 && text != nullptr) {
        out = text;
        osip_free(text);
    }
    return out;
}

// No port means 5060, the SIP default. Otherwise the text is read with an upper bound of 65535 and
// fallback -1, so "5070" gives 5070 while "70000" or "x1" gives -1.
int portOf(const osip_uri_t* uri) {
    if (uri == nullptr || uri->port == nullptr || *uri->port == '\0') {
        return 5060;
    }
    return readNumber(uri->port, -1, 65535, false);
}

}  // namespace

// Parsing as a From-style address accepts both "<sip:u@h>" and a bare "sip:u@h". Any parse failure
// or missing host leaves the result empty, and the parse record is freed on every path.
std::string hostOfUriText(const std::string& text) {
    osip_from_t* address = nullptr;
    std::string host;
    if (osip_from_init(&address) == 0 && osip_from_parse(address, text.c_str()) == 0 &&
        address->url != nullptr && address->url->host != nullptr) {
        host = address->url->host;
    }
    osip_from_free(address);
    return host;
}

// Reads only the topmost Via. The message must not be null because it is dereferenced without a
// check.
std::string viaBranch(const osip_message_t* message) {
    auto* via = static_cast<osip_via_t*>(osip_list_get(&message->vias, 0));
    return via != nullptr ? paramValue(&via->via_params, "branch") : std::string();
}

// ---- reading ---------------------------------------------------------------------------

int readNumber(const char* text, int fallback, int max, bool clamp) {
    // A null text gives the fallback, so callers can pass optional header values straight in.
    if (text == nullptr) {
        return fallback;
    }
    // Leading spaces and tabs are skipped, but the first remaining character must be a digit: "-5"
    // and "" give the fallback.
    while (*text == ' ' || *text == '\t') {
        ++text;
    }
    if (*text < '0' || *text > '9') {
        return fallback;
    }
    // The value is checked against max after every digit. It therefore stays at or below an int's
    // range before each multiply, and the long long cannot overflow. Trailing non-digits end the
    // number: "42abc" gives 42.
    long long value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        // Once the value passes max, clamp chooses between the cap and the fallback. With max 100,
        // "250" reaches 250 on its third digit and returns 100 when clamping, otherwise the
        // fallback.
        if (value > max) {
            return clamp ? max : fallback;
        }
    }
    return static_cast<int>(value);
}

// A null URI or a serialization failure yields an empty string.
std::string uriText(const osip_uri_t* uri) {
    char* text = nullptr;
    std::string out;
    if (uri != nullptr && osip_uri_to_str(uri, &text) == 0 && text != nullptr) {
        out = text;
        osip_free(text);
    }
    return out;
}

// Empty when the message, its From header or the tag is missing.
std::string fromTag(const osip_message_t* message) {
    return message != nullptr && message->from != nullptr
               ? paramValue(&message->from->gen_params, "tag")
               : std::string();
}

std::string toTag(const osip_message_t* message) {
    return message != nullptr && message->to != nullptr
               ? paramValue(&message->to->gen_params, "tag")
               : std::string();
}

// Rebuilds the Call-ID as number@host, for example number "abc" with host "h" gives "abc@h", and
// just "abc" when there is no host part. This text is the first part of every dialog key.
std::string callIdText(const osip_message_t* message) {
    if (message == nullptr || message->call_id == nullptr || message->call_id->number == nullptr) {
        return {};
    }
    std::string out = message->call_id->number;
    if (message->call_id->host != nullptr) {
        out += "@";
        out += message->call_id->host;
    }
    return out;
}

// Returns only the first header of that name. A missing header and an empty value both give "".
std::string headerValue(const osip_message_t* message, const char* name) {
    osip_header_t* header = nullptr;
    if (message != nullptr && osip_message_header_get_byname(message, name, 0, &header) >= 0 &&
        header != nullptr && header->hvalue != nullptr) {
        return header->hvalue;
    }
    return {};
}

// Returns -1 when CSeq is missing, not numeric or above 2147483647. Callers treat -1 as the lowest
// possible number.
int cseqNumber(const osip_message_t* message) {
    if (message == nullptr || message->cseq == nullptr || message->cseq->number == nullptr) {
        return -1;
    }
    return readNumber(message->cseq->number, -1, 2147483647, false);
}

// Uses only the first Contact and returns its URI alone, without display name or header
// parameters.
std::string contactUri(const osip_message_t* message) {
    if (message == nullptr) {
        return {};
    }
    auto* contact = static_cast<osip_contact_t*>(osip_list_get(&message->contacts, 0));
    return contact != nullptr ? uriText(contact->url) : std::string();
}

// Takes the text between "sip:" and the first '@'. For example "<sip:bob@h>" finds "sip:" at 1 and
// '@' at 8 and returns "bob". With no '@', or an '@' before the scheme, the result is empty.
std::string userOf(const std::string& uri) {
    size_t colon = uri.find("sip:");
    size_t at = uri.find('@');
    if (colon == std::string::npos || at == std::string::npos || at < colon) {
        return {};
    }
    return uri.substr(colon + 4, at - colon - 4);
}

// Builds the dialog as the receiver of the request: its To is the local side and its From the
// remote side. Record-Route is kept in received order. The local tag is left for the caller to
// set, and the request must carry To and From.
void dialogFromRequest(Dialog& dialog, const osip_message_t* request) {
    dialog.callId = callIdText(request);
    dialog.remoteTag = fromTag(request);
    dialog.localUri = uriText(request->to->url);
    dialog.remoteUri = uriText(request->from->url);
    dialog.remoteTarget = contactUri(request);
    dialog.routes.clear();
    for (int i = 0; i < osip_list_size(&request->record_routes); ++i) {
        auto* route = static_cast<osip_from_t*>(osip_list_get(&request->record_routes, i));
        dialog.routes.push_back(routeText(route));
    }
    dialog.remoteCseq = cseqNumber(request);
}

// Builds the dialog as the sender of the request. The remote tag comes from the answer's To, and
// the remote target falls back to the remote URI when the answer has no Contact.
void dialogFromResponse(Dialog& dialog, const osip_message_t* request,
                        const osip_message_t* response) {
    dialog.callId = callIdText(request);
    dialog.localTag = fromTag(request);
    dialog.remoteTag = toTag(response);
    dialog.localUri = uriText(request->from->url);
    dialog.remoteUri = uriText(request->to->url);
    std::string target = contactUri(response);
    dialog.remoteTarget = target.empty() ? dialog.remoteUri : target;
    dialog.routes.clear();
    // Record-Route is walked backwards for the sending side: entries A, B in the answer become
    // routes B, A.
    for (int i = osip_list_size(&response->record_routes) - 1; i >= 0; --i) {
        auto* route = static_cast<osip_from_t*>(osip_list_get(&response->record_routes, i));
        dialog.routes.push_back(routeText(route));
    }
    dialog.localCseq = cseqNumber(request);
}

// A dialog with did 0 is not yet established and never matches. In an incoming request the To tag
// is our local tag and the From tag the peer's.
bool requestMatchesDialog(const Dialog& dialog, const osip_message_t* request) {
    return dialog.did != 0 && callIdText(request) == dialog.callId &&
           toTag(request) == dialog.localTag && fromTag(request) == dialog.remoteTag;
}

// The newline keeps the parts apart, so ("ab","c") and ("a","bc") give different keys as long as
// no part holds a newline. ("c1","a","") gives "c1\na\n".
std::string dialogKeyOf(const std::string& callId, const std::string& localTag,
                        const std::string& remoteTag) {
    return callId + "\n" + localTag + "\n" + remoteTag;
}

// The first Route header, when present, decides where the request goes; otherwise the request URI
// does. A bad port still returns true, with port -1 from portOf.
bool targetOf(const osip_message_t* request, std::string& host, int& port) {
    auto* route = static_cast<osip_route_t*>(osip_list_get(&request->routes, 0));
    const osip_uri_t* uri = route != nullptr ? route->url : request->req_uri;
    if (uri == nullptr || uri->host == nullptr) {
        return false;
    }
    host = uri->host;
    port = portOf(uri);
    return true;
}

// ---- building --------------------------------------------------------------------------

int copyCredentials(const osip_message_t* from, osip_message_t* to) {
    // A captureless lambda, so it converts to the plain function pointer osip_list_clone takes.
    auto clone = [](void* header, void** copy) {
        return osip_authorization_clone(static_cast<osip_authorization_t*>(header),
                                        reinterpret_cast<osip_authorization_t**>(copy));
    };
    // Both credential kinds are copied into the target's lists. Any clone failure is reported as
    // OSIP_NOMEM.
    if (osip_list_clone(&from->authorizations, &to->authorizations, clone) != 0 ||
        osip_list_clone(&from->proxy_authorizations, &to->proxy_authorizations, clone) != 0) {
        return OSIP_NOMEM;
    }
    // The message is marked changed, so its next serialization reflects the edited header lists.
    osip_message_force_update(to);
    return OSIP_SUCCESS;
}

// Ownership of the clone passes to Message. A null input or a failed clone gives a null Message.
Message cloneOf(const osip_message_t* message) {
    osip_message_t* copy = nullptr;
    if (message == nullptr || osip_message_clone(message, &copy) != 0) {
        return nullptr;
    }
    return Message(copy);
}

// Keeps the INVITE's Call-ID, From, To, CSeq number and top Via with its branch, and swaps only
// the method. The result therefore belongs to the same INVITE transaction as far as those headers
// go.
Message companionRequest(const osip_message_t* invite, const char* method) {
    Message request = cloneOf(invite);
    if (request == nullptr || request->cseq == nullptr) {
        return nullptr;
    }
    osip_free(request->sip_method);  // the setter does not free the old text
    osip_message_set_method(request.get(), osip_strdup(method));
    osip_free(request->cseq->method);
    request->cseq->method = osip_strdup(method);
    // Entry 1 is removed repeatedly until only the top Via remains.
    while (osip_list_size(&request->vias) > 1) {
        auto* via = static_cast<osip_via_t*>(osip_list_get(&request->vias, 1));
        osip_list_remove(&request->vias, 1);
        osip_via_free(via);
    }
    // The body and its Content-Type and Content-Length headers are dropped, so the copy is sent
    // without the INVITE's body.
    osip_list_special_free(&request->bodies,
                           [](void* body) { osip_body_free(static_cast<osip_body_t*>(body)); });
    osip_content_type_free(request->content_type);
    request->content_type = nullptr;
    osip_content_length_free(request->content_length);
    request->content_length = nullptr;
    // Marks the edited copy for reserialization before it is handed out.
    osip_message_force_update(request.get());
    return request;
}

std::string Stack::randomToken(int bytes) {
    // Tags, Call-IDs and branches name our dialogs and transactions: whoever could
    // foretell them from the ones we hand out could speak inside a dialog unseen. So
    // they come from the kernel's generator, never from a generator of our own; where
    // the kernel gives none, names that differ are still better than no message.
    static const char kHex[] = "0123456789abcdef";
    // A zero or negative count gives an empty token.
    std::string raw(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
    comn::randomBytes(&raw[0], raw.size());
    std::string out;
    // Each byte becomes two lowercase hex digits, so 10 bytes give 20 characters and a byte 0xA7
    // gives "a7".
    for (unsigned char byte : raw) {
        out += kHex[(byte >> 4) & 15];
        out += kHex[byte & 15];
    }
    return out;
}

// The fixed prefix SIP uses on branch values, followed by 20 random hex digits.
std::string Stack::newBranch() { return "z9hG4bK" + randomToken(10); }

// Only IPv4 literals work here: a host name fails inet_pton and returns false without any lookup.
// The port only matters for the route lookup.
bool interfaceAddressTowards(const std::string& host, std::string& out) {
    // Connecting a UDP socket sends nothing; it only picks the outgoing interface.
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(5060);
    if (inet_pton(AF_INET, host.c_str(), &peer.sin_addr) != 1) {
        return false;
    }
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in local{};
    socklen_t length = sizeof local;
    char ip[INET_ADDRSTRLEN] = {};
    // A wildcard local address is treated as failure, so the caller moves on to its next choice.
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0 &&
              getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
              local.sin_addr.s_addr != htonl(INADDR_ANY) &&
              inet_ntop(AF_INET, &local.sin_addr, ip, sizeof ip) != nullptr;
    // The socket is closed on every path once it has been opened.
    close(fd);
    if (ok) {
        out = ip;
    }
    return ok;
}

// A configured specific address always wins. Otherwise the interface routing towards the host is
// used, then the one routing towards a fixed second address, and finally loopback.
std::string Stack::localIpFor(const std::string& host) {
    if (!boundAddress_.empty() && boundAddress_ != "0.0.0.0") {
        return boundAddress_;
    }
    std::string out;
    if (interfaceAddressTowards(host, out) || interfaceAddressTowards("192.0.2.1", out)) {
        return out;
    }
    return "127.0.0.1";
}

// The parsed message is owned from the start, so a parse failure frees it when owned goes out of
// scope.
Message Stack::parse(const std::string& text) {
    osip_message_t* message = nullptr;
    if (osip_message_init(&message) != 0) {
        return nullptr;
    }
    Message owned(message);
    if (osip_message_parse(message, text.data(), text.size()) != 0) {
        return nullptr;
    }
    // The parser keeps other headers' names in lower case ("Subscription-state" on
    // the wire); peers that match names exactly want "Subscription-State".
    for (int i = 0; i < osip_list_size(&message->headers); ++i) {
        auto* header = static_cast<osip_header_t*>(osip_list_get(&message->headers, i));
        bool wordStart = true;
        // Upper-cases the first letter and each letter after '-': "subscription-state" becomes
        // "Subscription-State". Other characters are left as they are.
        for (char* c = header != nullptr ? header->hname : nullptr; c != nullptr && *c; ++c) {
            if (wordStart && *c >= 'a' && *c <= 'z') {
                *c = static_cast<char>(*c - 'a' + 'A');
            }
            wordStart = *c == '-';
        }
    }
    // Forces reserialization so the renamed headers appear when the message is sent.
    osip_message_force_update(message);
    return owned;
}

// Writes the request line, a Via with rport and a fresh branch, Max-Forwards and the optional
// User-Agent. The caller appends the remaining headers. viaHost only picks the local IP placed in
// the Via.
std::string Stack::requestHead(const char* method, const std::string& requestUri,
                               const std::string& viaHost) {
    std::string text = std::string(method) + " " + requestUri + " SIP/2.0\r\n";
    text += "Via: SIP/2.0/UDP " + localIpFor(viaHost) + ":" + std::to_string(boundPort_.load()) +
            ";rport;branch=" + newBranch() + "\r\n";
    text += "Max-Forwards: 70\r\n";
    if (!userAgent_.empty()) {
        text += "User-Agent: " + userAgent_ + "\r\n";
    }
    return text;
}

// An entry for the host in seenAs_ replaces both the local IP and the port. An empty user leaves
// out the '@', giving "<sip:ip:port>".
std::string Stack::contactFor(const std::string& user, const std::string& host) {
    std::string at = user.empty() ? "" : user + "@";
    auto seen = seenAs_.find(host);
    if (seen != seenAs_.end()) {
        return "<sip:" + at + seen->second + ">";
    }
    return "<sip:" + at + localIpFor(host) + ":" + std::to_string(boundPort_.load()) + ">";
}

// Status codes outside 100–699, or a request without a Via, give a null answer.
Message Stack::buildAnswer(const osip_message_t* request, int status, const std::string& tag,
                           bool copyRoutes) {
    if (request == nullptr || status < 100 || status > 699 || osip_list_size(&request->vias) == 0) {
        return nullptr;
    }
    osip_message_t* answer = nullptr;
    if (osip_message_init(&answer) != 0) {
        return nullptr;
    }
    Message owned(answer);
    osip_message_set_version(answer, osip_strdup("SIP/2.0"));
    osip_message_set_status_code(answer, status);
    // The reason phrase comes from osip's table, with "Unknown" for codes it does not know.
    const char* reason = osip_message_get_reason(status);
    osip_message_set_reason_phrase(answer, osip_strdup(reason != nullptr ? reason : "Unknown"));
    // Whatever the request lacks stays out of the answer (a 400 to a broken request).
    if (osip_list_clone(&request->vias, &answer->vias, &cloneVia) != 0 ||
        (request->to != nullptr && osip_to_clone(request->to, &answer->to) != 0) ||
        (request->from != nullptr && osip_from_clone(request->from, &answer->from) != 0) ||
        (request->call_id != nullptr &&
         osip_call_id_clone(request->call_id, &answer->call_id) != 0) ||
        (request->cseq != nullptr && osip_cseq_clone(request->cseq, &answer->cseq) != 0)) {
        return nullptr;
    }
    // The tag goes only on non-100 answers, and only when the request's To has no tag yet. An
    // in-dialog request thus keeps the tag the dialog already has.
    if (status > 100 && !tag.empty() && answer->to != nullptr && toTag(request).empty()) {
        osip_to_set_tag(answer->to, osip_strdup(tag.c_str()));
    }
    // Record-Route is copied on request. The outcome of that copy does not stop the answer from
    // being returned.
    if (copyRoutes) {
        osip_list_clone(&request->record_routes, &answer->record_routes, &cloneRoute);
    }
    if (!userAgent_.empty()) {
        osip_message_set_user_agent(answer, userAgent_.c_str());
    }
    return owned;
}

// An unknown tid is ignored.
void Stack::tagTx(int tid, int cid, int did, int nid) {
    Transaction* info = findTx(tid);
    if (info != nullptr) {
        info->cid = cid;
        info->did = did;
        info->nid = nid;
    }
}

// Makes a retry of an earlier request: the same headers, the next CSeq, a new branch and new
// credentials.
Message Stack::nextAttempt(const osip_message_t* previous, const osip_message_t* challenge) {
    osip_message_t* copy = nullptr;
    if (previous == nullptr || osip_message_clone(previous, &copy) != 0) {
        return nullptr;
    }
    Message next(copy);
    if (next->cseq == nullptr || next->cseq->number == nullptr) {
        return nullptr;
    }
    // The cap of 2147483646 keeps number+1 within int. A missing or too large CSeq reads as -1 and
    // becomes 0, which is refused. "41" becomes 42.
    int number = readNumber(next->cseq->number, -1, 2147483646, false) + 1;
    if (number <= 0) {
        return nullptr;
    }
    osip_free(next->cseq->number);
    next->cseq->number = osip_strdup(std::to_string(number).c_str());
    auto* via = static_cast<osip_via_t*>(osip_list_get(&next->vias, 0));
    osip_generic_param_t* branch = nullptr;
    // A new branch makes the retry a new transaction rather than a retransmission.
    if (via != nullptr &&
        osip_via_param_get_byname(via, const_cast<char*>("branch"), &branch) == 0 &&
        branch != nullptr) {
        osip_free(branch->gvalue);
        branch->gvalue = osip_strdup(newBranch().c_str());
    }
    // Old credentials are removed before authorize adds answers to the new challenge. With no
    // challenge the copy is only renumbered and rebranched.
    osip_list_special_free(&next->authorizations, &freeAuthorization);
    osip_list_special_free(&next->proxy_authorizations, &freeAuthorization);
    if (challenge != nullptr &&
        !credentials_.authorize(next.get(), challenge, previous, randomToken(8))) {
        return nullptr;
    }
    osip_message_force_update(next.get());
    return next;
}

// The remote target, or the remote URI when there is none, becomes the request URI. The host that
// picks the local IP comes from the first route, or from that target when there are no routes.
Message Stack::dialogRequest(Dialog& dialog, const char* method, const std::string& extra) {
    std::string target = dialog.remoteTarget.empty() ? dialog.remoteUri : dialog.remoteTarget;
    std::string host =
        dialog.routes.empty() ? hostOfUriText(target) : hostOfUriText(dialog.routes.front());
    bool isAck = strcmp(method, "ACK") == 0;
    // Every request except ACK takes the next CSeq. ACK reuses the current one, so after localCseq
    // 5 an INVITE carries 6 and the ACK that follows also carries 6.
    int cseq = isAck ? dialog.localCseq : ++dialog.localCseq;
    std::string text = requestHead(method, target, host);
    for (const std::string& route : dialog.routes) {
        text += "Route: " + route + "\r\n";
    }
    text += "From: <" + dialog.localUri + ">;tag=" + dialog.localTag + "\r\n";
    text += "To: <" + dialog.remoteUri + ">";
    if (!dialog.remoteTag.empty()) {
        text += ";tag=" + dialog.remoteTag;
    }
    text += "\r\nCall-ID: " + dialog.callId + "\r\n";
    text += "CSeq: " + std::to_string(cseq) + " " + method + "\r\n";
    // Only these methods carry a Contact, which can move the peer's target for the dialog.
    if (strcmp(method, "INVITE") == 0 || strcmp(method, "SUBSCRIBE") == 0 ||
        strcmp(method, "NOTIFY") == 0) {
        text += "Contact: " + contactFor(userOf(dialog.localUri), host) + "\r\n";
    }
    // extra must be complete header lines, each ending in CRLF.
    text += extra;
    text += "Content-Length: 0\r\n\r\n";
    // Content-Length 0 means no body. Malformed text makes parse return null, which callers report
    // as a syntax error.
    return parse(text);
}

}  // namespace sipua
