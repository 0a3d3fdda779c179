#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ClockTime.h"
#include "SipUa.h"
#include "Stack.h"

namespace sipua {

namespace {

const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

Context::Context() : stack_(new Stack) {}

Context::~Context() { quit(); }

int Context::init() { return stack_->init(); }

int Context::listen(const char* address, int port, int family) {
    if (family != AF_INET) {
        return OSIP_BADPARAMETER;
    }
    return stack_->listen(address, port);
}

void Context::quit() { stack_->quit(); }

int Context::boundPort() const { return stack_->boundPort_.load(); }

void Context::lock() { stack_->mutex_.lock(); }

void Context::unlock() { stack_->mutex_.unlock(); }

EventPtr Context::waitEvent(int seconds, int ms) { return stack_->waitEvent(seconds * 1000 + ms); }

void Context::wakeUp() { stack_->wakeUp(); }

void Context::setUserAgent(const char* text) {
    std::lock_guard<std::recursive_mutex> guard(stack_->mutex_);
    stack_->userAgent_ = orEmpty(text);
}

int Context::guessLocalIp(int family, std::string& out) {
    if (family != AF_INET) {
        return OSIP_BADPARAMETER;
    }
    // Connecting a UDP socket sends nothing; it only picks the outgoing interface.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return OSIP_UNDEFINED_ERROR;
    }
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(5060);
    inet_pton(AF_INET, "192.0.2.1", &peer.sin_addr);
    sockaddr_in local{};
    socklen_t length = sizeof local;
    char ip[INET_ADDRSTRLEN] = {};
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0 &&
              getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
              local.sin_addr.s_addr != htonl(INADDR_ANY) &&
              inet_ntop(AF_INET, &local.sin_addr, ip, sizeof ip) != nullptr;
    close(fd);
    if (!ok) {
        return OSIP_UNDEFINED_ERROR;
    }
    out = ip;
    return OSIP_SUCCESS;
}

void Context::automaticAction() {
    std::lock_guard<std::recursive_mutex> guard(stack_->mutex_);
    uint64_t now = comn::ClockTime::now();
    stack_->registrationsAutomatic(now);
    stack_->callsAutomatic();
    stack_->subscriptionsAutomatic(now);
    stack_->runTransactions();
}

int Context::clearAuthenticationInfo() {
    std::lock_guard<std::recursive_mutex> guard(stack_->mutex_);
    stack_->credentials_.clear();
    return OSIP_SUCCESS;
}

int Context::addAuthenticationInfo(const char* username, const char* userid, const char* password,
                                   const char* ha1, const char* realm) {
    if (username == nullptr || *username == '\0' || (password == nullptr && ha1 == nullptr)) {
        return OSIP_BADPARAMETER;
    }
    std::lock_guard<std::recursive_mutex> guard(stack_->mutex_);
    stack_->credentials_.add(username, orEmpty(userid), orEmpty(password), orEmpty(ha1),
                             orEmpty(realm));
    return OSIP_SUCCESS;
}

}  // namespace sipua
