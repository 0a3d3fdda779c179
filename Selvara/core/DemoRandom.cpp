#include "DemoRandom.h"

#include <cstdlib>
#include <ctime>
#include <mutex>

#include "Random.h"

int DemoRandom::between(int low, int high) {
    static std::once_flag seeded;
    std::call_once(seeded, &DemoRandom::seed);
    if (high <= low) {
        return low;
    }
    // Rounded to the nearest whole number, so both ends can come up.
    const double span = static_cast<double>(high) - low;
    return low + static_cast<int>(comn::randomUnit() * span + 0.5);
}

void DemoRandom::seed() { std::srand(static_cast<unsigned>(std::time(nullptr))); }
