// Out-of-dialog requests in both directions.

#include "SipUa.h"
#include "Stack.h"

namespace sipua {

namespace {

/// Requests that mean something only inside a dialog: outside one they get 481 (an
/// INFO, as RFC 6086 asks).
bool isDialogOnlyMethod(const osip_message_t* request) {
    return MSG_IS_BYE(request) || MSG_IS_NOTIFY(request) || MSG_IS_PRACK(request) ||
           MSG_IS_UPDATE(request) || MSG_IS_INFO(request);
}

}  // namespace

// Fills uri from the To address and host with where to send: the host of To, or of the first Route
// when route is non-empty. Returns 0 or an osip error. When only the Route fails to parse, uri and
// host already hold the To values.
int requestTarget(const char* to, const char* route, std::string& uri, std::string& host) {
    if (to == nullptr || *to == '\0') {
        return OSIP_BADPARAMETER;
    }
    osip_to_t* address = nullptr;
    if (osip_to_init(&address) != 0) {
        return OSIP_NOMEM;
    }
    int rc = osip_to_parse(address, to);
    // A To without a host counts as a syntax error even when it parses.
    if (rc == 0 && address->url != nullptr && address->url->host != nullptr) {
        uri = uriText(address->url);
        host = address->url->host;
    } else {
        rc = OSIP_SYNTAXERROR;
    }
    osip_to_free(address);
    // The Route changes only the destination host; the request URI stays that of To.
    if (rc == 0 && route != nullptr && *route != '\0') {
        osip_route_t* first = nullptr;
        if (osip_route_init(&first) == 0 && osip_route_parse(first, route) == 0 &&
            first->url != nullptr && first->url->host != nullptr) {
            host = first->url->host;
        } else {
            rc = OSIP_SYNTAXERROR;
        }
        osip_route_free(first);
    }
    return rc;
}

Message buildOutOfDialogRequest(Stack& stack, const char* method, const char* to, const char* from,
                                const char* route, const std::string& extra, int* error) {
    std::string uri, host;
    *error = requestTarget(to, route, uri, host);
    if (*error != 0) {
        return nullptr;
    }
    if (from == nullptr || *from == '\0' || method == nullptr || *method == '\0') {
        *error = OSIP_BADPARAMETER;
        return nullptr;
    }
    std::string text = stack.requestHead(method, uri, host);
    if (route != nullptr && *route != '\0') {
        text += std::string("Route: ") + route + "\r\n";
    }
    // A fresh From tag and Call-ID make each request a new exchange, while CSeq is always 20.
    text += std::string("From: ") + from + ";tag=" + stack.randomToken(5) + "\r\n";
    text += std::string("To: ") + to + "\r\n";
    text += "Call-ID: " + stack.randomToken(10) + "\r\n";
    text += std::string("CSeq: 20 ") + method + "\r\n";
    // extra must be complete header lines, each ending in CRLF; the request never has a body.
    text += extra;
    text += "Content-Length: 0\r\n\r\n";
    // Parsing the assembled text gives the message; a parse failure, for example from a malformed
    // header in extra, yields null and a syntax error.
    Message request = Stack::parse(text);
    *error = request != nullptr ? OSIP_SUCCESS : OSIP_SYNTAXERROR;
    return request;
}

int Context::buildMessageRequest(Message& out, const char* method, const char* to, const char* from,
                                 const char* route) {
    std::lock_guard<StackLock> guard(stack_->mutex_);
    int error = 0;
    out = buildOutOfDialogRequest(*stack_, method, to, from, route, "", &error);
    return error;
}

int Context::sendMessageRequest(Message request) {
    std::lock_guard<StackLock> guard(stack_->mutex_);
    Transaction info;
    info.kind = Transaction::kMessageOut;
    return stack_->startClient(std::move(request), info);
}

int Context::buildMessageAnswer(int tid, int status, Message& out) {
    std::lock_guard<StackLock> guard(stack_->mutex_);
    Transaction* info = stack_->findTx(tid);
    if (info == nullptr) {
        return OSIP_NOTFOUND;
    }
    // A final answer already sent, or a request no longer held, leaves nothing to answer.
    if (info->finalSeen || info->request == nullptr) {
        return OSIP_WRONG_STATE;  // answered already
    }
    if (info->kind != Transaction::kMessageIn) {
        return OSIP_BADPARAMETER;
    }
    // The answer carries a new random To tag.
    out = stack_->buildAnswer(info->request.get(), status, stack_->randomToken(5), false);
    return out != nullptr ? OSIP_SUCCESS : OSIP_BADPARAMETER;
}

int Context::sendMessageAnswer(int tid, int status, Message answer) {
    std::lock_guard<StackLock> guard(stack_->mutex_);
    // Without a prepared answer one is built here with status, under the same checks as
    // buildMessageAnswer.
    if (answer == nullptr) {
        int rc = buildMessageAnswer(tid, status, answer);
        if (rc != 0) {
            return rc;
        }
    }
    return stack_->respond(tid, std::move(answer));
}

void Stack::onRequestOutOfDialog(Message event) {
    bool dialogOnly = isDialogOnlyMethod(event.get());
    int tid = 0;
    // Dialog-only methods get a plain transaction and raise no event. The others become
    // kMessageIn, which buildMessageAnswer requires.
    Transaction* tr = acceptRequest(
        std::move(event), dialogOnly ? Transaction::kPlain : Transaction::kMessageIn, &tid);
    // Without a transaction nothing more is done here for this request.
    if (tr == nullptr) {
        return;
    }
    if (dialogOnly) {
        respond(tid, buildAnswer(tr->request.get(), 481, randomToken(5), false));
        return;
    }
    EventPtr out = makeEvent(kMessageNew, tr->request.get(), nullptr);
    // The tid lets the application answer later through sendMessageAnswer.
    out->tid = tid;
    post(std::move(out));
}

}  // namespace sipua
