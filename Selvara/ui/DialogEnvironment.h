#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CameraSearch.h"

/// What the operator's dialog works with besides its device: the ONVIF client
/// of a search, the machine's addresses, the settings file and the manual.
/// program() gives the program's own; a test puts fakes and a scratch folder in.
/// A plain value.
struct DialogEnvironment {
    /// The ONVIF operations of one search from a local address ("" lets the
    /// system choose); null when no search can start from it.
    std::function<std::unique_ptr<OnvifOperations>(const std::string& localAddress)> openOnvif;
    /// The local IPv4 addresses offered for the search, in order.
    std::function<std::vector<std::string>()> localAddresses;
    /// The settings file the dialog shows and saves ("DemoDevice.ini").
    std::string settingsFile;
    /// The operator's manual, relative to the working folder or absolute.
    std::string manualFile;
    /// Opens a document (absolute path) with the desktop's program for it;
    /// false when nothing could open it.
    std::function<bool(const std::string& file)> openDocument;

    /// The program's: Tandrel, the interfaces' addresses, "DemoDevice.ini" in
    /// programFolder, "./Selvara网关使用说明.pdf" opened through the desktop.
    static DialogEnvironment program(const std::string& programFolder);
};
