#pragma once

namespace comn {

/// A uniform pseudo-random value in [0, 1] from the C library's rand(), scaled by
/// its own RAND_MAX: the one place that knows the generator's range, so that
/// srand() keeps seeding every random choice of the program.
double randomUnit();

}  // namespace comn
