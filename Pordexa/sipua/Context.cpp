/*
 * Context wraps a Stack it creates and forwards each call to it. It takes the stack mutex around
 * the calls that read or change shared stack state: credentials, the user agent, the dialog source
 * restriction, counters and the automatic pass. init, listen, quit, waitEvent and wakeUp forward
 * without taking the lock here. lock and unlock expose that same mutex to callers that group
 * several calls. listen and guessLocalIp accept only IPv4.
 */
#include <sys/socket.h>

#include <limits>

#include "ClockTime.h"
#include "SipUa.h"
#include "Stack.h"

namespace sipua {

namespace {

const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

Context::Context() : Context(&comn::ClockTime::now) {}

Context::Context(Clock clock) : stack_(new Stack(std::move(clock))) {}

// quit runs on destruction as well, so it may run after an explicit quit.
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

// Seconds and milliseconds are summed into one timeout; for example, 2 and 500 give 2500 ms.
EventPtr Context::waitEvent(int seconds, int ms) { return stack_->waitEvent(seconds * 1000 + ms); }

void Context::wakeUp() { stack_->wakeUp(); }

Counters Context::counters() {
    std::lock_guard<StackLock> guard(stack_->mutex_);
    return stack_->counters();
}

void Context::setUserAgent(const char* text) {
    std::lock_guard<StackLock> guard(stack_->mutex_);
    stack_->userAgent_ = orEmpty(text);
}

void Context::restrictDialogRequests(const char* address) {
    std::lock_guard<StackLock> guard(stack_->mutex_);
    // A null address lifts the restriction and leaves the stored source empty; any non-null
    // address, even an empty one, turns it on.
    stack_->dialogSourceRestricted_ = address != nullptr;
    stack_->dialogSource_ = orEmpty(address);
}

int Context::guessLocalIp(int family, std::string& out) {
    if (family != AF_INET) {
        return OSIP_BADPARAMETER;
    }
    // The interface of the default route, found towards a documentation address.
    return interfaceAddressTowards("192.0.2.1", out) ? OSIP_SUCCESS : OSIP_UNDEFINED_ERROR;
}

void Context::automaticAction() {
    std::lock_guard<StackLock> guard(stack_->mutex_);
    // now is read once before the timers run, so registrations and subscriptions judge their due
    // times against the start of the pass.
    uint64_t now = stack_->now();
    // The largest int as the limit lets every due timer run in this pass.
    stack_->runTimers(std::numeric_limits<int>::max());
    stack_->registrationsAutomatic(now);
    stack_->callsAutomatic();
    stack_->subscriptionsAutomatic(now);
}

int Context::clearAuthenticationInfo() {
    std::lock_guard<StackLock> guard(stack_->mutex_);
    stack_->credentials_.clear();
    return OSIP_SUCCESS;
}

int Context::addAuthenticationInfo(const char* username, const char* userid, const char* password,
                                   const char* ha1, const char* realm) {
    // A non-empty username and at least one of password or ha1 are required. The other fields may
    // be null and are stored empty, and an empty realm makes the entry the fallback for any realm.
    if (username == nullptr || *username == '\0' || (password == nullptr && ha1 == nullptr)) {
        return OSIP_BADPARAMETER;
    }
    std::lock_guard<StackLock> guard(stack_->mutex_);
    stack_->credentials_.add(username, orEmpty(userid), orEmpty(password), orEmpty(ha1),
                             orEmpty(realm));
    return OSIP_SUCCESS;
}

}  // namespace sipua
