/*
 * Defines the destructor, which closes the device and then drops its listeners.
 */
#include "CGbtMediaDevice.h"

namespace gbt {

CGbtMediaDevice::~CGbtMediaDevice() {
    close();
    detachCallbacks();
}

}  // namespace gbt
