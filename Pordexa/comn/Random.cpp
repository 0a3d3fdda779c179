/*
 * Turns the C library's rand() into a double from 0 to 1, both ends included.
 */
#include "Random.h"

#include <cstdlib>

namespace comn {

double randomUnit() {
    return static_cast<double>(std::rand()) / RAND_MAX;
}

}  // namespace comn
