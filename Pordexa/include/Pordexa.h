#pragma once

// Everything an application of the device kit compiles against, and the kit
// facade gbt::Pordexa.

#include "GbtCallbacks.h"
#include "GbtCodes.h"
#include "GbtDeviceAgent.h"
#include "GbtFeature.h"
#include "GbtMediaDevice.h"
#include "GbtNames.h"
#include "GbtRecords.h"
#include "MStreamSource.h"
#include "MediaRecords.h"
#include "PordexaExport.h"

#include <stdint.h>

namespace gbt {

/// The parts of the kit that are not the device agent: playback sources over
/// PS record files, the GB/T 28181 edition and the kit's version. An object of
/// the class starts the kit's process-wide services (GbtDeviceAgent::startup)
/// and its destructor stops them; the operations themselves are static.
class PORDEXA_API Pordexa {
public:
    Pordexa();
    Pordexa(const Pordexa& other);
    Pordexa& operator=(const Pordexa& other);
    virtual ~Pordexa();

    /// A source playing one PS file from startTime to endTime (seconds since
    /// 1970, 0 for open ends); null when the file is missing or cannot be read.
    static MStreamSource* createStreamSource(const char* file, int64_t startTime, int64_t endTime);

    /// A source playing count recordings one after the other; null when none can be opened.
    static MStreamSource* createStreamSource(const GBT_RecordUrl* records, int count,
                                             int64_t startTime, int64_t endTime);

    /// Closes and deletes a source made by createStreamSource; null is ignored.
    static void destroyStreamSource(MStreamSource* source);

    /// The GB/T 28181 edition of the answers encoded from now on (2016 unless set).
    static GBT_Version getGbtVersion();
    static void setGbtVersion(GBT_Version version);

    /// "1.0.1".
    static const char* getVersion();
};

}  // namespace gbt
