#pragma once

// The kit is built with hidden symbols; PORDEXA_API marks what an application
// may link against.
#if defined(PORDEXA_BUILDING)
#define PORDEXA_API __attribute__((visibility("default")))
#else
#define PORDEXA_API
#endif
