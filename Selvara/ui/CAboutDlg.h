#pragma once

#include <QDialog>

/// The About box: the gateway's icon, its name and version, and "确定".
/// Dialog thread only.
class CAboutDlg : public QDialog {
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};
