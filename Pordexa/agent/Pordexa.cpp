// The kit facade: the process-wide services started with its objects, the GB/T
// edition and the kit's version.

#include "Pordexa.h"

#include <mutex>

#include "GbtVersion.h"

namespace gbt {

namespace {

/// The objects of the facade alive now; the first starts the kit's services and the
/// last stops them, so a second object adds no log writers again.
std::mutex g_servicesLock;
int g_users = 0;

void addUser() {
    std::lock_guard<std::mutex> lock(g_servicesLock);
    if (g_users++ == 0) {
        GbtDeviceAgent::startup();
    }
}

void removeUser() {
    std::lock_guard<std::mutex> lock(g_servicesLock);
    if (--g_users == 0) {
        GbtDeviceAgent::cleanup();
    }
}

}  // namespace

Pordexa::Pordexa() { addUser(); }

Pordexa::Pordexa(const Pordexa&) { addUser(); }

Pordexa& Pordexa::operator=(const Pordexa&) { return *this; }

Pordexa::~Pordexa() { removeUser(); }

GBT_Version Pordexa::getGbtVersion() { return gbt::getGbtVersion(); }

void Pordexa::setGbtVersion(GBT_Version version) { gbt::setGbtVersion(version); }

const char* Pordexa::getVersion() { return "1.0.1"; }

}  // namespace gbt
