#pragma once

/// The gateway program: sets up the logs (GatewayLog), starts the application,
/// shows the operator's dialog with the demonstration device and the program's
/// own environment, and ends when the dialog closes (which stops the device).
/// Main thread only.
class CSelvaraApp {
public:
    /// Runs the dialog; 0 when it ended, 1 (with a hint on standard error)
    /// when there is no display to show it on.
    static int run(int argc, char** argv);
};
