#pragma once

// Everything an application of the device kit compiles against.

#include "GbtCallbacks.h"
#include "GbtCodes.h"
#include "GbtFeature.h"
#include "GbtMediaDevice.h"
#include "GbtNames.h"
#include "GbtRecords.h"
#include "MStreamSource.h"
#include "MediaRecords.h"
#include "PordexaExport.h"
