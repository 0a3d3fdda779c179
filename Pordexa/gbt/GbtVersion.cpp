/*
 * Holds the process-wide edition in one atomic, read and written with relaxed ordering, since it
 * orders no other data.
 */
#include "GbtVersion.h"

#include <atomic>

namespace gbt {

namespace {

std::atomic<int> gbtVersion{GBT_VERSION_2016};

}  // namespace

GBT_Version getGbtVersion() {
    return static_cast<GBT_Version>(gbtVersion.load(std::memory_order_relaxed));
}

void setGbtVersion(GBT_Version version) { gbtVersion.store(version, std::memory_order_relaxed); }

}  // namespace gbt
