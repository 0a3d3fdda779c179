// Registrations: REGISTER with digest authentication, refresh and retry.

#include <arpa/inet.h>

#include "SipUa.h"
#include "Stack.h"

namespace sipua {

namespace {

// Delay before a failed or timed-out registration is tried again.
constexpr uint64_t kRetryAfterFailureMs = kRegisterRetrySeconds * 1000;
// Challenges are answered while authTries is below this. The first three 401/407 in a row each
// lead to an authenticated retry, and a fourth in a row is handled as a failure.
constexpr int kMaxAuthTries = 3;
// Caps how often fixContact may rewrite the Contact of one registration, so changing reported
// addresses cannot keep it re-registering.
constexpr int kMaxContactFixes = 3;

/// Seconds after a granted registration when it is refreshed.
int refreshDelay(int period) {
    // The refresh comes at the smallest of 900 s, 90% of the period, and 6 s before the end, but
    // never below 1 s: 3600 gives 900, 60 gives 54, 10 gives 4 and 5 gives 1.
    int delay = 900;
    if (period * 9 / 10 < delay) {
        delay = period * 9 / 10;
    }
    if (period - 6 < delay) {
        delay = period - 6;
    }
    return delay < 1 ? 1 : delay;
}

std::string viaParam(const osip_message_t* message, const char* name) {
    // Only the topmost Via is looked at; an absent or valueless parameter gives an empty string.
    auto* via = static_cast<osip_via_t*>(osip_list_get(&message->vias, 0));
    osip_generic_param_t* param = nullptr;
    if (via != nullptr && osip_via_param_get_byname(via, const_cast<char*>(name), &param) == 0 &&
        param != nullptr && param->gvalue != nullptr) {
        return param->gvalue;
    }
    return {};
}

std::string orEmpty(const char* text) { return text != nullptr ? text : ""; }

/// Whether two SIP URIs name the same user at the same address and port.
bool sameBinding(const osip_uri_t* a, const osip_uri_t* b) {
    // Both ports are read with 5060 as the fallback on each side.
    return a != nullptr && b != nullptr && orEmpty(a->username) == orEmpty(b->username) &&
           orEmpty(a->host) == orEmpty(b->host) &&
           readNumber(a->port, 5060, 65535, false) == readNumber(b->port, 5060, 65535, false);
}

/// The expiry the registrar granted: the expires of our Contact among the bindings it
/// lists (others' are not ours to follow), else Expires, else what we asked for.
int grantedExpiry(const osip_message_t* response, const std::string& ours, int asked) {
    osip_contact_t* mine = nullptr;
    // If our own Contact cannot be parsed, mine stays null, no listed binding can match, and the
    // Expires header or the asked value decides.
    if (osip_contact_init(&mine) != 0 || osip_contact_parse(mine, ours.c_str()) != 0) {
        osip_contact_free(mine);
        mine = nullptr;
    }
    int granted = -1;
    // The loop ends at the first of our bindings that has an expires parameter.
    for (int i = 0; i < osip_list_size(&response->contacts) && granted < 0; ++i) {
        auto* contact = static_cast<osip_contact_t*>(osip_list_get(&response->contacts, i));
        osip_generic_param_t* param = nullptr;
        if (contact != nullptr && mine != nullptr && sameBinding(contact->url, mine->url) &&
            osip_contact_param_get_byname(contact, const_cast<char*>("expires"), &param) == 0 &&
            param != nullptr && param->gvalue != nullptr) {
            granted = readNumber(param->gvalue, asked, kMaxSeconds, true);
        }
    }
    osip_contact_free(mine);
    if (granted >= 0) {
        return granted;
    }
    std::string expires = headerValue(response, "expires");
    return readNumber(expires.c_str(), asked, kMaxSeconds, true);
}

/// Replaces the Expires header and the Contact of a REGISTER.
bool setRegisterFields(osip_message_t* reg, const std::string& contact, int expires) {
    osip_header_t* header = nullptr;
    int pos;
    // Each Expires header is removed in turn; lookup at index 0 finds the first remaining one
    // until none are left.
    while ((pos = osip_message_header_get_byname(reg, "expires", 0, &header)) >= 0) {
        osip_list_remove(&reg->headers, pos);
        osip_header_free(header);
    }
    // All Contacts are dropped, so an empty contact leaves the REGISTER without one.
    osip_list_special_free(&reg->contacts,
                           [](void* c) { osip_contact_free(static_cast<osip_contact_t*>(c)); });
    if (!contact.empty() && osip_message_set_contact(reg, contact.c_str()) != 0) {
        return false;
    }
    osip_message_set_expires(reg, std::to_string(expires).c_str());
    // Marks the message as changed so it is serialized again from the edited fields.
    osip_message_force_update(reg);
    return true;
}

}  // namespace

int Context::buildInitialRegister(const char* from, const char* proxy, const char* contact,
                                  int expires, Message& out) {
    std::lock_guard<StackLock> guard(stack_->mutex_);
    std::string uri, host;
    // proxy is the registrar target and supplies the request URI and host; no Route is used.
    int rc = requestTarget(proxy, nullptr, uri, host);
    if (rc != 0 || from == nullptr || *from == '\0' || expires < 0) {
        return rc != 0 ? rc : OSIP_BADPARAMETER;
    }
    // Without a given Contact, one is built from the user part of from and the registrar host.
    std::string contactText = contact != nullptr && *contact != '\0'
                                  ? std::string(contact)
                                  : stack_->contactFor(userOf(from), host);
    std::string text = stack_->requestHead("REGISTER", uri, host);
    text += std::string("From: ") + from + ";tag=" + stack_->randomToken(5) + "\r\n";
    // To repeats From, the address being registered.
    text += std::string("To: ") + from + "\r\n";
    text += "Call-ID: " + stack_->randomToken(10) + "\r\n";
    text += "CSeq: 1 REGISTER\r\n";
    text += "Contact: " + contactText + "\r\n";
    text += "Expires: " + std::to_string(expires) + "\r\n";
    text += "Content-Length: 0\r\n\r\n";
    Message reg = Stack::parse(text);
    if (reg == nullptr) {
        return OSIP_SYNTAXERROR;
    }
    // The caller receives reg, so a clone is kept as last for later refreshes and retries to build
    // on.
    osip_message_t* copy = nullptr;
    if (osip_message_clone(reg.get(), &copy) != 0) {
        return OSIP_NOMEM;
    }
    Registration record;
    record.rid = stack_->nextId();
    record.contact = contactText;
    record.expires = expires;
    record.last.reset(copy);
    int rid = record.rid;
    stack_->registrations_[rid] = std::move(record);
    out = std::move(reg);
    // On success the new rid is returned instead of OSIP_SUCCESS.
    return rid;
}

int Context::buildRegister(int rid, int expires, Message& out) {
    std::lock_guard<StackLock> guard(stack_->mutex_);
    auto it = stack_->registrations_.find(rid);
    if (it == stack_->registrations_.end()) {
        return OSIP_NOTFOUND;
    }
    Registration& reg = it->second;
    if (expires < 0) {
        return OSIP_BADPARAMETER;
    }
    // An unregister may overtake a refresh or retry under way (sendRegister supersedes
    // it); another refresh must wait for its outcome.
    if (reg.tid != 0 && expires != 0) {
        return OSIP_WRONG_STATE;
    }
    // The last challenge is tried first so that the new REGISTER carries credentials at once. When
    // it yields none, a copy without credentials is built.
    Message next = stack_->nextAttempt(reg.last.get(), reg.lastChallenge.get());
    if (next == nullptr) {
        next = stack_->nextAttempt(reg.last.get(), nullptr);
    }
    if (next == nullptr || !setRegisterFields(next.get(), reg.contact, expires)) {
        return OSIP_SYNTAXERROR;
    }
    out = std::move(next);
    return OSIP_SUCCESS;
}

int Context::sendRegister(int rid, Message reg) {
    std::lock_guard<StackLock> guard(stack_->mutex_);
    auto it = stack_->registrations_.find(rid);
    if (it == stack_->registrations_.end()) {
        return OSIP_NOTFOUND;
    }
    if (reg == nullptr || !MSG_IS_REGISTER(reg.get())) {
        return OSIP_BADPARAMETER;
    }
    // An Expires of 0 marks an unregister; a missing header reads as -1 and so does not count as
    // one.
    bool unregister =
        readNumber(headerValue(reg.get(), "expires").c_str(), -1, kMaxSeconds, true) == 0;
    // Only an unregister may replace a REGISTER in flight. Its new tid makes onRegisterResponse
    // ignore the older outcome.
    if (it->second.tid != 0 && !unregister) {
        return OSIP_WRONG_STATE;
    }
    // A send from the application starts a fresh run of challenge answers.
    it->second.authTries = 0;
    int rc = stack_->sendRegistration(it->second, std::move(reg));
    return rc > 0 ? OSIP_SUCCESS : rc;
}

int Context::retryRegisterIn(int rid, int delayMs) {
    std::lock_guard<StackLock> guard(stack_->mutex_);
    auto it = stack_->registrations_.find(rid);
    if (it == stack_->registrations_.end()) {
        return OSIP_NOTFOUND;
    }
    Registration& reg = it->second;
    if (delayMs < 0) {
        return OSIP_BADPARAMETER;
    }
    // Only a scheduled retry can be moved, and not while a REGISTER is under way. A delay of 0
    // makes the retry due at the next automatic pass.
    if (reg.tid != 0 || reg.retryAt == 0) {
        return OSIP_WRONG_STATE;
    }
    reg.retryAt = stack_->now() + static_cast<uint64_t>(delayMs);
    return OSIP_SUCCESS;
}

int Context::removeRegister(int rid) {
    std::lock_guard<StackLock> guard(stack_->mutex_);
    // Only the record is dropped; no unregister is sent from here.
    return stack_->registrations_.erase(rid) > 0 ? OSIP_SUCCESS : OSIP_NOTFOUND;
}

int Stack::sendRegistration(Registration& reg, Message message) {
    osip_message_t* copy = nullptr;
    if (osip_message_clone(message.get(), &copy) != 0) {
        return OSIP_NOMEM;
    }
    // The copy becomes the base for later attempts before the original goes to the transaction.
    reg.last.reset(copy);
    std::string expires = headerValue(copy, "expires");
    // expires follows the Expires actually sent, with the previous value as the fallback.
    reg.expires = readNumber(expires.c_str(), reg.expires, kMaxSeconds, true);
    // Any pending refresh, retry or challenge belonged to the previous attempt and is cleared.
    reg.refreshAt = 0;
    reg.retryAt = 0;
    reg.challenge.reset();
    Transaction info;
    info.kind = Transaction::kRegister;
    info.rid = reg.rid;
    int tid = startClient(std::move(message), info);
    reg.tid = tid > 0 ? tid : 0;
    // When the transaction cannot start, tid stays 0 and a retry is scheduled kRetryAfterFailureMs
    // ahead.
    if (tid <= 0) {
        reg.retryAt = now() + kRetryAfterFailureMs;
    }
    return tid;
}

void Stack::onRegisterResponse(Registration& reg, Transaction& info,
                               const osip_message_t* response) {
    int status = response->status_code;
    if (status < 200 || info.tid != reg.tid) {
        return;  // provisional, or the outcome of a REGISTER an unregister superseded
    }
    reg.tid = 0;
    uint64_t now = this->now();
    EventPtr event = makeEvent(status < 300 ? kRegistrationSuccess : kRegistrationFailure,
                               info.request.get(), response);
    event->rid = reg.rid;
    event->tid = info.tid;
    if (status >= 200 && status < 300) {
        reg.authTries = 0;
        int granted = grantedExpiry(response, reg.contact, reg.expires);
        // An unregister, where expires is 0, or a zero grant schedules no refresh.
        if (reg.expires > 0 && granted > 0) {
            reg.refreshAt = now + static_cast<uint64_t>(refreshDelay(granted)) * 1000;
        }
        // The success event is posted before fixContact, which may at once send another REGISTER
        // with a corrected Contact.
        post(std::move(event));
        if (reg.expires > 0) {
            fixContact(reg, response);
        }
        return;
    }
    // Below kMaxAuthTries the challenge is kept twice. challenge is used up by the next automatic
    // pass, while lastChallenge stays so later refreshes can reuse its nonce.
    if ((status == 401 || status == 407) && reg.authTries < kMaxAuthTries) {
        osip_message_t* copy = nullptr;
        if (osip_message_clone(response, &copy) == 0) {
            reg.challenge.reset(copy);
            osip_message_clone(response, &copy);
            reg.lastChallenge.reset(copy);
        }
    } else {
        // Whatever the nonce was worth, it failed: the next attempt asks for a new one.
        reg.lastChallenge.reset();
        // Only registrations that asked for a binding are retried; a failed unregister is not
        // scheduled again.
        if (reg.expires > 0) {
            reg.retryAt = now + kRetryAfterFailureMs;
        }
    }
    post(std::move(event));
}

void Stack::fixContact(Registration& reg, const osip_message_t* response) {
    // received and rport come from the topmost Via of the response, where the registrar reports
    // the address it saw the request come from.
    std::string received = viaParam(response, "received");
    std::string rport = viaParam(response, "rport");
    osip_contact_t* contact = nullptr;
    if ((received.empty() && rport.empty()) || osip_contact_init(&contact) != 0) {
        return;
    }
    std::string user, host;
    int port = 5060;
    // If our Contact does not parse, host stays empty and the check below returns without change.
    if (osip_contact_parse(contact, reg.contact.c_str()) == 0 && contact->url != nullptr &&
        contact->url->host != nullptr) {
        user = contact->url->username != nullptr ? contact->url->username : "";
        host = contact->url->host;
        port = readNumber(contact->url->port, 5060, 65535, false);
    }
    osip_contact_free(contact);
    std::string seenHost = received.empty() ? host : received;
    // A missing rport keeps our own port and a missing received keeps our own host. For example, a
    // Contact on 5060 answered with rport 40000 and a received address becomes
    // <sip:user@received:40000>.
    int seenPort = readNumber(rport.c_str(), port, 65535, false);
    in_addr address{};
    // Nothing is rewritten when the seen address equals ours, when the port is not positive, when
    // the seen host is not an IPv4 literal, or once kMaxContactFixes is reached.
    if (host.empty() || (seenHost == host && seenPort == port) || seenPort <= 0 ||
        inet_pton(AF_INET, seenHost.c_str(), &address) != 1 ||
        reg.contactFixes >= kMaxContactFixes) {
        return;
    }
    ++reg.contactFixes;
    std::string seen = seenHost + ":" + std::to_string(seenPort);
    reg.contact = "<sip:" + (user.empty() ? "" : user + "@") + seen + ">";
    // Requests from that peer come through the same mapping (a NAT): the Contacts of
    // our dialogs with it carry the address it saw too, or it could not reach us.
    std::string registrar;
    int registrarPort = 0;
    // seenAs_ is keyed by the registrar host taken from the last REGISTER.
    if (targetOf(reg.last.get(), registrar, registrarPort)) {
        seenAs_[registrar] = seen;
    }
    Message next = nextAttempt(reg.last.get(), reg.lastChallenge.get());
    if (next == nullptr) {
        next = nextAttempt(reg.last.get(), nullptr);
    }
    // The corrected Contact is registered at once, reusing the last challenge when it still yields
    // credentials.
    if (next != nullptr && setRegisterFields(next.get(), reg.contact, reg.expires)) {
        sendRegistration(reg, std::move(next));
    }
}

void Stack::onRegisterTimeout(Registration& reg, Transaction& info) {
    // A timeout of a superseded REGISTER is ignored.
    if (info.tid != reg.tid) {
        return;
    }
    reg.tid = 0;
    if (reg.expires > 0) {
        reg.retryAt = now() + kRetryAfterFailureMs;
    }
    // The failure event carries no response, since none arrived.
    EventPtr event = makeEvent(kRegistrationFailure, info.request.get(), nullptr);
    event->rid = reg.rid;
    event->tid = info.tid;
    post(std::move(event));
}

void Stack::registrationsAutomatic(uint64_t now) {
    for (auto& entry : registrations_) {
        Registration& reg = entry.second;
        // A registration with a REGISTER in flight waits for its outcome.
        if (reg.tid != 0) {
            continue;
        }
        Message next;
        // A pending challenge comes before any refresh or retry, and it is consumed whether or not
        // an answer can be built.
        if (reg.challenge != nullptr) {
            ++reg.authTries;
            next = nextAttempt(reg.last.get(), reg.challenge.get());
            reg.challenge.reset();
            if (next == nullptr) {
                // An unanswerable challenge, for example one with no matching credential or a
                // used-up nonce, turns into a timed retry, or into nothing for an unregister.
                reg.retryAt = reg.expires > 0 ? now + kRetryAfterFailureMs : 0;
                continue;
            }
        } else if ((reg.refreshAt != 0 && now >= reg.refreshAt) ||
                   (reg.retryAt != 0 && now >= reg.retryAt)) {
            // A refresh or retry starts a new run of challenge answers and first tries the nonce
            // of the last challenge.
            reg.authTries = 0;
            next = nextAttempt(reg.last.get(), reg.lastChallenge.get());
            if (next == nullptr) {
                next = nextAttempt(reg.last.get(), nullptr);
            }
        }
        // When no message could be built, refreshAt or retryAt stays set, so the next pass tries
        // again.
        if (next != nullptr) {
            sendRegistration(reg, std::move(next));
        }
    }
}

}  // namespace sipua
