/*
 * Builds the program's own environment: each search opens a Tandrel ONVIF client on the chosen
 * local address, and documents open through the desktop's handler.
 */
#include "DialogEnvironment.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

#include "AppConfig.h"
#include "FileUtil.h"
#include "LocalAddresses.h"

DialogEnvironment DialogEnvironment::program(const std::string& programFolder) {
    DialogEnvironment environment;
    environment.openOnvif =
        [](const std::string& localAddress) -> std::unique_ptr<OnvifOperations> {
        return TandrelOperations::create(localAddress);
    };
    environment.localAddresses = &LocalAddresses::ipv4;
    environment.settingsFile = comn::joinPath(programFolder, std::string(AppConfig::kFileName));
    // Relative, so it resolves against the working folder, unlike the settings file in
    // programFolder.
    environment.manualFile = "./Selvara网关使用说明.pdf";
    environment.openDocument = [](const std::string& file) {
        return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(file)));
    };
    return environment;
}
