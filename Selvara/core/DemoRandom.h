#pragma once

/// The random whole numbers of the demonstration (which channel raises an alarm,
/// its priority, the speed of a position). Every draw goes through the program's
/// one random helper (comn::randomUnit), so the C library's generator and its
/// seed decide them all. Any thread.
class DemoRandom {
public:
    /// A whole number from low to high, both included (low when high < low). The
    /// first draw of the process seeds the generator with the current time.
    static int between(int low, int high);

    /// Seeds the generator with the current time.
    static void seed();
};
