#pragma once

#include "GbtRecords.h"

namespace gbt {

/// The process-wide GB/T 28181 edition, 2016 until it is set. Lock-free (one
/// atomic), so any thread may read it while another sets it; the encoders read
/// it for every answer they write.
GBT_Version getGbtVersion();

/// Sets the process-wide edition; any value is kept as given. Takes effect for
/// answers encoded afterwards. Any thread.
void setGbtVersion(GBT_Version version);

}  // namespace gbt
