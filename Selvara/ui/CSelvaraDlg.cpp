/*
 * The operator's dialog. A tree of found cameras sits beside the address choice, the ONVIF login,
 * a typed RTSP address and the GB/T 28181 platform fields, which are loaded from the settings
 * file. Search runs CameraSearch on a worker thread and posts the result back to the dialog
 * thread, which fills the tree and urls_. A disabled Search button marks a running search. Start
 * checks and saves the platform fields and starts the owned device with the found and typed
 * streams; during a search it waits for the search to end. Cancel saves before closing and asks if
 * saving fails.
 */
#include "CSelvaraDlg.h"

#include <QAction>
#include <QComboBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <charconv>
#include <exception>

#include "AppConfig.h"
#include "CAboutDlg.h"
#include "CLog.h"
#include "GatewayIcons.h"

namespace {

QString qtText(const std::string& text) { return QString::fromStdString(text); }

std::string stdText(const QLineEdit* edit) { return edit->text().toStdString(); }

/// A button that Enter in a text field never presses: the dialog has no
/// default button, so Enter cannot end it unsaved or start anything.
QPushButton* makeButton(const QString& text, const char* name, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    // Both flags are off, because autoDefault would otherwise make a focused button the default.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

QLineEdit* makeEdit(const char* name, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    return edit;
}

QLineEdit* makePasswordEdit(const char* name, QWidget* parent) {
    QLineEdit* edit = makeEdit(name, parent);
    edit->setEchoMode(QLineEdit::Password);
    return edit;
}

/// A port field: digits only, taken as typed, so that Start can refuse a
/// number outside 1 to 65535 instead of the field cutting or undoing it.
QLineEdit* makePortEdit(const char* name, QWidget* parent) {
    QLineEdit* edit = makeEdit(name, parent);
    // Nine digits always fit in an int, so portOf's parse cannot overflow.
    edit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,9}")), edit));
    return edit;
}

/// What a Start while the device runs says: the device keeps the settings it
/// started with; the settings file holds the seven fields of the platform and
/// the local SIP address, which the dialog shows when the program opens next;
/// the ONVIF login, the stream address and the chosen local address are kept
/// nowhere.
constexpr char kRunsAlready[] = "设备已在运行, 本次运行不使用新的设置";
// Lists the same seven fields that loadSettings fills and fieldSettings reads; it must change with
// them.
constexpr char kSavedForNextLaunch[] =
    "gbt28181服务端设置(服务器IP、端口、服务器ID、用户名、密码、GBT本地IP、"
    "GBT本地通信端口)已保存, 下次打开本程序并启动时生效; "
    "onvif鉴权的用户名、密码、rtsp地址和选择的IP地址不保存。";

/// The number in a port field; 0 for an empty one.
int portOf(const QLineEdit* edit) {
    const std::string text = stdText(edit);
    int port = 0;
    // from_chars leaves port at 0 when the text is empty, and it stops at the first character it
    // cannot take.
    std::from_chars(text.data(), text.data() + text.size(), port);
    return port;
}

}  // namespace

// Order matters: buildControls creates the widgets that fillAddresses and loadSettings then fill.
CSelvaraDlg::CSelvaraDlg(std::unique_ptr<GatewayDevice> device, DialogEnvironment environment,
                         QWidget* parent)
    : QDialog(parent), device_(std::move(device)), environment_(std::move(environment)) {
    setWindowIcon(GatewayIcons::application());
    buildControls();
    setWindowTitle(QStringLiteral("Selvara联网网关"));
    fillAddresses();
    loadSettings();
}

CSelvaraDlg::~CSelvaraDlg() {
    // The worker still uses this dialog, so it must end before the members it touches are
    // destroyed.
    if (searchThread_.joinable()) {
        searchThread_.join();  // its result, posted to this dialog, goes with it
    }
}

void CSelvaraDlg::buildControls() {
    tree_ = new QTreeWidget(this);
    tree_->setObjectName(QStringLiteral("tree"));
    tree_->setHeaderHidden(true);
    tree_->setColumnCount(1);
    tree_->setIconSize(QSize(16, 16));
    // A custom menu lets showTreeMenu refuse it on stream rows.
    tree_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tree_, &QTreeWidget::customContextMenuRequested, this, &CSelvaraDlg::showTreeMenu);

    treeMenu_ = new QMenu(this);
    treeMenu_->setObjectName(QStringLiteral("treeMenu"));
    connect(treeMenu_->addAction(QStringLiteral("发送报警")), &QAction::triggered, this,
            [this] { device_->sendAlarm(); });
    connect(treeMenu_->addAction(QStringLiteral("更新位置")), &QAction::triggered, this,
            [this] { device_->updatePosition(); });

    addresses_ = new QComboBox(this);
    addresses_->setObjectName(QStringLiteral("addresses"));
    addresses_->setMinimumContentsLength(15);
    searchButton_ = makeButton(QStringLiteral("搜索"), "search", this);
    connect(searchButton_, &QPushButton::clicked, this, &CSelvaraDlg::search);
    auto* addressRow = new QHBoxLayout;
    addressRow->addWidget(new QLabel(QStringLiteral("选择IP地址:"), this));
    addressRow->addWidget(addresses_, 1);
    addressRow->addWidget(searchButton_);

    auto* onvifGroup = new QGroupBox(QStringLiteral("onvif鉴权"), this);
    onvifUser_ = makeEdit("onvifUser", onvifGroup);
    onvifPassword_ = makePasswordEdit("onvifPassword", onvifGroup);
    rtspAddress_ = makeEdit("rtspAddress", onvifGroup);
    auto* onvifForm = new QFormLayout(onvifGroup);
    onvifForm->addRow(QStringLiteral("用户名："), onvifUser_);
    onvifForm->addRow(QStringLiteral("密码："), onvifPassword_);
    onvifForm->addRow(QStringLiteral("rtsp地址:"), rtspAddress_);

    auto* serverGroup = new QGroupBox(QStringLiteral("gbt28181服务端设置"), this);
    serverIp_ = makeEdit("serverIp", serverGroup);
    serverPort_ = makePortEdit("serverPort", serverGroup);
    serverDomain_ = makeEdit("serverDomain", serverGroup);
    serverUser_ = makeEdit("serverUser", serverGroup);
    serverPassword_ = makePasswordEdit("serverPassword", serverGroup);
    sipIp_ = makeEdit("sipIp", serverGroup);
    sipPort_ = makePortEdit("sipPort", serverGroup);
    auto* serverForm = new QFormLayout(serverGroup);
    serverForm->addRow(QStringLiteral("服务器IP："), serverIp_);
    serverForm->addRow(QStringLiteral("端      口："), serverPort_);
    serverForm->addRow(QStringLiteral("服务器ID："), serverDomain_);
    serverForm->addRow(QStringLiteral("用 户 名："), serverUser_);
    serverForm->addRow(QStringLiteral("密     码："), serverPassword_);
    serverForm->addRow(QStringLiteral("GBT本地IP："), sipIp_);
    serverForm->addRow(QStringLiteral("GBT本地通信端口："), sipPort_);

    auto* manual = new QLabel(QStringLiteral("<a href=\"manual\">软件使用教程</a>"), this);
    manual->setObjectName(QStringLiteral("manual"));
    manual->setTextFormat(Qt::RichText);
    manual->setToolTip(QStringLiteral("点击打开软件使用说明"));
    connect(manual, &QLabel::linkActivated, this, &CSelvaraDlg::openManual);
    QPushButton* startButton = makeButton(QStringLiteral("启动"), "start", this);
    connect(startButton, &QPushButton::clicked, this, &CSelvaraDlg::startDevice);
    QPushButton* cancelButton = makeButton(QStringLiteral("取消"), "cancel", this);
    connect(cancelButton, &QPushButton::clicked, this, &CSelvaraDlg::reject);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addWidget(manual);
    buttonRow->addStretch(1);
    buttonRow->addWidget(startButton);
    buttonRow->addWidget(cancelButton);

    auto* fields = new QVBoxLayout;
    fields->addLayout(addressRow);
    fields->addWidget(onvifGroup);
    fields->addWidget(serverGroup);
    fields->addStretch(1);
    fields->addLayout(buttonRow);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(tree_, 1);
    layout->addLayout(fields, 1);

    // The window manager's menu cannot take an entry of ours portably: the
    // About entry lives in the window's own context menu.
    auto* about = new QAction(QStringLiteral("关于 Selvara(&A)..."), this);
    about->setObjectName(QStringLiteral("about"));
    connect(about, &QAction::triggered, this, &CSelvaraDlg::showAbout);
    addAction(about);
    // A right click on the dialog outside widgets with their own menus shows the dialog's actions,
    // which here are only About.
    setContextMenuPolicy(Qt::ActionsContextMenu);
    resize(760, 470);
}

void CSelvaraDlg::fillAddresses() {
    const std::vector<std::string> addresses =
        environment_.localAddresses ? environment_.localAddresses() : std::vector<std::string>();
    for (const std::string& address : addresses) {
        addresses_->addItem(qtText(address));
    }
    // No entry is selected at first, so a search uses "" (system choice) until the operator picks
    // one.
    addresses_->setCurrentIndex(-1);
}

void CSelvaraDlg::loadSettings() {
    AppConfig config;
    // The load's result is not checked; read takes whatever the config holds afterwards.
    config.load(environment_.settingsFile);
    const GatewaySettings settings = GatewaySettings::read(config);
    serverIp_->setText(qtText(settings.serverIp));
    // Ports are written as numbers, so a stored 0 shows as "0".
    serverPort_->setText(QString::number(settings.serverPort));
    serverDomain_->setText(qtText(settings.serverDomain));
    serverUser_->setText(qtText(settings.serverUser));
    serverPassword_->setText(qtText(settings.serverPassword));
    sipIp_->setText(qtText(settings.sipIp));
    sipPort_->setText(QString::number(settings.sipPort));
}

// Only the seven platform fields; the ONVIF login, the typed RTSP address and the chosen local
// address stay out of the settings.
GatewaySettings CSelvaraDlg::fieldSettings() const {
    GatewaySettings settings;
    settings.sipIp = stdText(sipIp_);
    settings.sipPort = portOf(sipPort_);
    settings.serverIp = stdText(serverIp_);
    settings.serverPort = portOf(serverPort_);
    settings.serverDomain = stdText(serverDomain_);
    settings.serverUser = stdText(serverUser_);
    settings.serverPassword = stdText(serverPassword_);
    return settings;
}

bool CSelvaraDlg::saveSettings(std::string& why) {
    return fieldSettings().save(environment_.settingsFile, why);
}

void CSelvaraDlg::report(const std::string& text) {
    // Logged as well as shown, so the reason survives after the box closes.
    CLog::warning("%s\n", text.c_str());
    QMessageBox::warning(this, windowTitle(), qtText(text));
}

// search disables the button and showSearchResult enables it again, so its state serves as the
// running flag without an extra member.
bool CSelvaraDlg::searchRuns() const { return !searchButton_->isEnabled(); }

void CSelvaraDlg::search() {
    if (searchRuns()) {
        return;
    }
    tree_->clear();
    urls_.clear();  // Start takes the cameras the tree shows
    const std::string localAddress =
        addresses_->currentIndex() >= 0 ? addresses_->currentText().toStdString() : std::string();
    std::unique_ptr<OnvifOperations> onvif =
        environment_.openOnvif ? environment_.openOnvif(localAddress) : nullptr;
    // Without a context for that address, the search is dropped with a log line only, and the
    // button stays enabled.
    if (!onvif) {
        CLog::error("CSelvaraDlg: no camera search from \"%s\"\n", localAddress.c_str());
        return;
    }
    searchButton_->setEnabled(false);
    setCursor(Qt::BusyCursor);
    // A previous worker must be joined before the std::thread is assigned, because assigning over
    // a joinable thread calls std::terminate.
    if (searchThread_.joinable()) {
        searchThread_.join();  // the last search ended: its result was shown
    }
    // The login is copied into the thread as std::strings, so later edits to the fields do not
    // reach the running search.
    searchThread_ = std::thread(&CSelvaraDlg::searchApart, this, std::move(onvif),
                                stdText(onvifUser_), stdText(onvifPassword_));
}

void CSelvaraDlg::searchApart(std::unique_ptr<OnvifOperations> onvif, const std::string& user,
                              const std::string& password) {
    std::vector<FoundCamera> cameras;
    std::vector<std::string> found;
    std::string failure;
    try {
        // run fills cameras and found; a non-empty failure text means the search could not ask.
        failure = CameraSearch::run(*onvif, user, password, cameras, found);
    } catch (const std::exception& error) {
        failure = error.what();
        CLog::error("CSelvaraDlg: the camera search failed: %s\n", failure.c_str());
    }
    onvif.reset();
    QMetaObject::invokeMethod(
        this, [this, cameras, found, failure] { showSearchResult(cameras, found, failure); },
        Qt::QueuedConnection);
}

void CSelvaraDlg::showSearchResult(const std::vector<FoundCamera>& cameras,
                                   const std::vector<std::string>& found,
                                   const std::string& failure) {
    unsetCursor();
    searchButton_->setEnabled(true);
    // urls_ takes this search's stream list; Start sends these plus the typed address.
    urls_ = found;
    const QIcon cameraIcon = GatewayIcons::camera();
    const QIcon streamIcon = GatewayIcons::stream();
    for (const FoundCamera& camera : cameras) {
        auto* cameraItem = new QTreeWidgetItem(tree_, {qtText(camera.deviceAddress)});
        cameraItem->setIcon(0, cameraIcon);
        // A camera without a stream address shows no child row.
        if (!camera.streamAddress.empty()) {
            auto* streamItem = new QTreeWidgetItem(cameraItem, {qtText(camera.streamAddress)});
            streamItem->setIcon(0, streamIcon);
        }
    }
    if (tree_->topLevelItemCount() > 0) {
        // Only the first camera is expanded.
        tree_->topLevelItem(0)->setExpanded(true);
    }
    // A search that could not ask found nothing, but the cameras may be there:
    // the operator needs its reason (a local address that went away), not "no answer".
    if (!failure.empty()) {
        QMessageBox::warning(this, windowTitle(), qtText("摄像机搜索失败: " + failure));
    } else if (tree_->topLevelItemCount() == 0) {
        QMessageBox::information(this, windowTitle(), QStringLiteral("没有摄像机应答"));
    }
    // A Start pressed during the search is carried out now, with this search's streams. The flag
    // is cleared before the call.
    if (startAfterSearch_) {
        startAfterSearch_ = false;
        startDevice();
    }
}

void CSelvaraDlg::startDevice() {
    if (searchRuns()) {
        // The operator means the cameras being searched: a device started now
        // would have none of them, and it starts only once.
        startAfterSearch_ = true;
        return;
    }
    const GatewaySettings settings = fieldSettings();
    // An empty refusal means the fields are acceptable; otherwise nothing is saved or started.
    std::string refusal = settings.refusal();
    if (!refusal.empty()) {
        report(refusal);
        return;
    }
    std::string why;
    // Saved before starting, so the fields persist even when the start is refused; a failed save
    // does not stop the start.
    const bool saved = settings.save(environment_.settingsFile, why);
    // start is called on every press. An empty answer while deviceStarted_ is already set is
    // reported as "runs already" rather than as a new start.
    refusal = device_->start(settings, streamsToStart());
    if (refusal.empty() && deviceStarted_) {
        sayRunsAlready(saved, why);
        return;
    }
    if (refusal.empty()) {
        deviceStarted_ = true;
    } else {
        report(refusal);
    }
    // Reached after a first successful start or any refusal, so a failed save is reported after
    // the start's own result.
    if (!saved) {
        report(why + "; 本次运行使用界面上输入的设置");
    }
}

void CSelvaraDlg::sayRunsAlready(bool saved, const std::string& why) {
    // The device takes its settings once: what was saved serves the next run.
    if (saved) {
        QMessageBox::information(this, windowTitle(),
                                 qtText(std::string(kRunsAlready) + "。\n" + kSavedForNextLaunch));
    } else {
        report(std::string(kRunsAlready) + "; " + why);
    }
}

std::vector<std::string> CSelvaraDlg::streamsToStart() const {
    // A copy, so the typed address joins this start only and never enters urls_.
    std::vector<std::string> urls = urls_;
    const std::string typed = rtspAddress_->text().trimmed().toStdString();
    if (!typed.empty()) {
        CameraSearch::addTypedStream(urls, typed);
    }
    return urls;
}

void CSelvaraDlg::showTreeMenu(const QPoint& position) {
    const QTreeWidgetItem* item = tree_->itemAt(position);
    // A right click on empty space or on a camera row shows the menu; only child rows are refused.
    if (item != nullptr && item->parent() != nullptr) {
        return;  // a stream address: the commands belong to cameras
    }
    treeMenu_->exec(tree_->viewport()->mapToGlobal(position));
}

void CSelvaraDlg::openManual() {
    // A relative manualFile resolves against the current working folder, as QFileInfo does.
    const QFileInfo manual(qtText(environment_.manualFile));
    if (!manual.isFile()) {
        CLog::info("CSelvaraDlg: no manual at %s\n", environment_.manualFile.c_str());
        return;
    }
    const std::string path = manual.absoluteFilePath().toStdString();
    // A missing opener, or one that fails, is only logged; the operator sees nothing.
    if (!environment_.openDocument || !environment_.openDocument(path)) {
        CLog::info("CSelvaraDlg: no program opened the manual %s\n", path.c_str());
    }
}

void CSelvaraDlg::showAbout() {
    // Modal on the stack; exec returns when OK is pressed or the box is closed.
    CAboutDlg about(this);
    about.exec();
}

void CSelvaraDlg::reject() {
    std::string why;
    // Reached by Cancel, by Escape and by the window's close button, since QDialog sends all of
    // them to reject.
    if (!saveSettings(why)) {
        const std::string text = why + "; 退出后界面上输入的设置将丢失";
        CLog::warning("%s\n", text.c_str());
        const QMessageBox::StandardButton answer =
            QMessageBox::warning(this, windowTitle(), qtText(text + "。\n仍然退出吗?"),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        // No, or closing the box, keeps the dialog open with the fields as they were.
        if (answer != QMessageBox::Yes) {
            return;
        }
    }
    QDialog::reject();
}
