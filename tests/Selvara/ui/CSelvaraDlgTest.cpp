#include "CSelvaraDlg.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest/QTest>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AppConfig.h"
#include "DemoGatewayDevice.h"
#include "Event.h"
#include "FakeDeviceAgent.h"
#include "FileUtil.h"
#include "GatewaySettings.h"
#include "LogCapture.h"
#include "PortCheck.h"
#include "SockAddr.h"
#include "Socket.h"
#include "TestSupport.h"

namespace {

constexpr char kDeviceId[] = "34020000001110000001";
/// What a Start while the device runs says first.
const std::string kRunsAlready = "设备已在运行, 本次运行不使用新的设置";
/// What it shows when the fields were saved: which were, for when, and which are kept nowhere.
const std::string kRunsAlreadySaved =
    kRunsAlready +
    "。\ngbt28181服务端设置(服务器IP、端口、服务器ID、用户名、密码、GBT本地IP、GBT本地通信端口)"
    "已保存, 下次打开本程序并启动时生效; onvif鉴权的用户名、密码、rtsp地址和选择的IP地址不保存。";

/// The device behind the dialog: records what the dialog asks of it, and
/// refuses a start when told to.
class FakeGatewayDevice : public GatewayDevice {
public:
    struct Record {
        std::vector<std::vector<std::string>> starts;
        std::vector<GatewaySettings> settings;
        std::string refusal;  ///< what start answers
        int alarms = 0;
        int positions = 0;
    };
    explicit FakeGatewayDevice(Record& record) : record_(record) {}
    std::string start(const GatewaySettings& settings, std::vector<std::string> urls) override {
        record_.settings.push_back(settings);
        if (record_.refusal.empty()) {
            record_.starts.push_back(std::move(urls));
        }
        return record_.refusal;
    }
    void sendAlarm() override { ++record_.alarms; }
    void updatePosition() override { ++record_.positions; }

private:
    Record& record_;
};

/// Holds a search in its discovery until the test lets it go, for 5 s at most.
class DiscoveryGate {
public:
    void pass() {
        entered_.set();
        released_.waitAndReset(5000);
    }
    bool waitUntilEntered(uint32_t timeoutMs) { return entered_.waitAndReset(timeoutMs); }
    void release() { released_.set(); }

private:
    comn::Event entered_;
    comn::Event released_;
};

/// The cameras a search meets: each device address with the stream address it
/// gives, "" for a camera that refuses. Keeps what the dialog handed over.
struct FakeCameras {
    DiscoveryGate* gate = nullptr;  ///< holds discovery when set
    std::string discoveryError;     ///< discovery fails with these words when set
    std::vector<std::pair<std::string, std::string>> cameras;
    std::vector<std::string> localAddresses;  ///< one per search started
    std::vector<std::string> users;
    std::vector<std::string> passwords;
};

class FakeOnvif : public OnvifOperations {
public:
    explicit FakeOnvif(FakeCameras& cameras) : cameras_(cameras) {}
    int discover(std::vector<std::string>& found) override {
        if (cameras_.gate != nullptr) {
            cameras_.gate->pass();
        }
        if (!cameras_.discoveryError.empty()) {
            return -1;
        }
        for (const auto& camera : cameras_.cameras) {
            found.push_back(camera.first);
        }
        return 0;
    }
    int capabilities(const std::string& device, const std::string& user,
                     const std::string& password, std::string& media) override {
        cameras_.users.push_back(user);
        cameras_.passwords.push_back(password);
        for (const auto& camera : cameras_.cameras) {
            if (camera.first == device && !camera.second.empty()) {
                media = camera.second;  // the stream stands in for its media service
                return 0;
            }
        }
        return -1;
    }
    int profiles(const std::string&, const std::string&, const std::string&,
                 std::string& token) override {
        token = "profile_1";
        return 0;
    }
    int streamUri(const std::string& media, const std::string&, const std::string&,
                  const std::string&, std::string& uri) override {
        uri = media;
        return 0;
    }
    std::string lastError() const override {
        return cameras_.discoveryError.empty() ? "refused" : cameras_.discoveryError;
    }

private:
    FakeCameras& cameras_;
};

/// Answers every message box that opens while it lives, with `answer` where the
/// box has that button and with OK elsewhere, and keeps the boxes' texts.
class MessageBoxes {
public:
    MessageBoxes() {
        QObject::connect(&timer_, &QTimer::timeout, [this] { answerOpenBox(); });
        timer_.start(10);
    }
    void setAnswer(QMessageBox::StandardButton answer) { answer_ = answer; }
    const std::vector<std::string>& texts() const { return texts_; }

private:
    void answerOpenBox() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) {
            return;
        }
        texts_.push_back(box->text().toStdString());
        QAbstractButton* button = box->button(answer_);
        (button != nullptr ? button : box->button(QMessageBox::Ok))->click();
    }

    QTimer timer_;
    QMessageBox::StandardButton answer_ = QMessageBox::Ok;
    std::vector<std::string> texts_;
};

const std::vector<std::pair<std::string, std::string>> kThreeCameras = {
    {"http://192.0.2.2/onvif/device_service", "rtsp://192.0.2.2:554/main"},
    {"http://192.0.2.3/onvif/device_service", ""},
    {"http://192.0.2.4:8080/onvif/device_service", "rtsp://192.0.2.4/ch1?subtype=0"},
};

class CSelvaraDlgTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.valid());
        cameras.cameras = kThreeCameras;
    }
    void TearDown() override { dialog.reset(); }

    DialogEnvironment environment() {
        DialogEnvironment environment;
        environment.openOnvif =
            [this](const std::string& localAddress) -> std::unique_ptr<OnvifOperations> {
            cameras.localAddresses.push_back(localAddress);
            if (!onvifAvailable) {
                return nullptr;
            }
            return std::make_unique<FakeOnvif>(cameras);
        };
        environment.localAddresses = [] {
            return std::vector<std::string>{"192.0.2.10", "127.0.0.1"};
        };
        environment.settingsFile = folder.file("DemoDevice.ini");
        environment.manualFile = folder.file("manual.pdf");
        environment.openDocument = [this](const std::string& file) {
            opened.push_back(file);
            return openerWorks;
        };
        return environment;
    }

    /// The dialog over the fake device and cameras, shown.
    CSelvaraDlg& showDialog() {
        dialog = std::make_unique<CSelvaraDlg>(std::make_unique<FakeGatewayDevice>(device),
                                               environment());
        dialog->show();
        return *dialog;
    }

    template <typename Widget>
    Widget* control(const char* name) {
        Widget* widget = dialog->findChild<Widget*>(QLatin1String(name));
        EXPECT_NE(nullptr, widget) << name;
        return widget;
    }

    void type(const char* name, const QString& text) {
        QLineEdit* edit = control<QLineEdit>(name);
        edit->clear();
        edit->insert(text);  // as typed; Qt Test's key clicks know no characters beyond Latin-1
    }

    void click(const char* name) { QTest::mouseClick(control<QPushButton>(name), Qt::LeftButton); }

    /// Presses Search and waits until the search ended.
    void search() {
        click("search");
        waitForSearchToEnd();
    }

    /// Waits (5 s at most) until Search can be pressed again.
    void waitForSearchToEnd() {
        QPushButton* button = control<QPushButton>("search");
        EXPECT_TRUE(QTest::qWaitFor([button] { return button->isEnabled(); }, 5000));
    }

    QTreeWidget* tree() { return control<QTreeWidget>("tree"); }

    /// Right-clicks the tree at position (viewport coordinates). When a menu
    /// opens, notes its entries and chooses the one named choice with the keyboard.
    std::vector<QString> rightClickTree(const QPoint& position, const QString& choice) {
        std::vector<QString> entries;
        bool looked = false;
        QTimer::singleShot(0, dialog.get(), [&] {
            looked = true;
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (menu == nullptr) {
                return;
            }
            for (QAction* action : menu->actions()) {
                entries.push_back(action->text());
                if (action->text() == choice) {
                    menu->setActiveAction(action);
                }
            }
            QTest::keyClick(menu, choice.isEmpty() ? Qt::Key_Escape : Qt::Key_Return);
        });
        QWidget* viewport = tree()->viewport();
        QContextMenuEvent event(QContextMenuEvent::Mouse, position,
                                viewport->mapToGlobal(position));
        QApplication::sendEvent(viewport, &event);
        for (int round = 0; round < 100 && !looked; ++round) {
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        EXPECT_TRUE(looked);
        return entries;
    }

    std::string savedSetting(const std::string& key) {
        AppConfig config;
        config.load(folder.file("DemoDevice.ini"));
        return config.getString(key, "(absent)");
    }

    testsupport::ScratchFolder folder;
    FakeGatewayDevice::Record device;
    FakeCameras cameras;
    bool onvifAvailable = true;
    std::vector<std::string> opened;
    bool openerWorks = true;
    MessageBoxes boxes;
    std::unique_ptr<CSelvaraDlg> dialog;
};

std::vector<QString> textsOf(const QWidget& dialog) {
    std::vector<QString> texts;
    for (const QLabel* label : dialog.findChildren<QLabel*>()) {
        texts.push_back(label->text());
    }
    for (const QGroupBox* group : dialog.findChildren<QGroupBox*>()) {
        texts.push_back(group->title());
    }
    for (const QAbstractButton* button : dialog.findChildren<QAbstractButton*>()) {
        texts.push_back(button->text());
    }
    for (const QAction* action : dialog.findChildren<QAction*>()) {
        texts.push_back(action->text());
    }
    return texts;
}

TEST_F(CSelvaraDlgTest, TheDialogShowsEveryTextOfTheGatewayAndOffersTheLocalAddresses) {
    CSelvaraDlg& shown = showDialog();
    EXPECT_EQ(QStringLiteral("Selvara联网网关"), shown.windowTitle());
    const std::vector<QString> texts = textsOf(shown);
    for (const char* expected :
         {"选择IP地址:", "搜索", "onvif鉴权", "用户名：", "密码：",
          "rtsp地址:", "gbt28181服务端设置", "服务器IP：", "端      口：", "服务器ID：",
          "用 户 名：", "密     码：", "GBT本地IP：", "GBT本地通信端口：", "启动", "取消",
          "发送报警", "更新位置", "关于 Selvara(&A)..."}) {
        EXPECT_NE(texts.end(), std::find(texts.begin(), texts.end(), QString::fromUtf8(expected)))
            << expected;
    }
    auto* manual = control<QLabel>("manual");
    EXPECT_TRUE(manual->text().contains(QStringLiteral("软件使用教程")));
    EXPECT_EQ(QStringLiteral("点击打开软件使用说明"), manual->toolTip());

    auto* addresses = control<QComboBox>("addresses");
    ASSERT_EQ(2, addresses->count());
    EXPECT_EQ("192.0.2.10", addresses->itemText(0));
    EXPECT_EQ("127.0.0.1", addresses->itemText(1));
    EXPECT_EQ(-1, addresses->currentIndex()) << "no address is chosen for the operator";
    EXPECT_EQ(QLineEdit::Password, control<QLineEdit>("onvifPassword")->echoMode());
    EXPECT_EQ(QLineEdit::Password, control<QLineEdit>("serverPassword")->echoMode());
}

/// Each settings field with its key in "DemoDevice.ini".
struct Binding {
    const char* control;
    const char* key;
    const char* fileValue;   ///< in the file when the dialog opens
    const char* typedValue;  ///< typed before the dialog ends
};

const Binding kBindings[] = {
    {"sipIp", "Sip.IP", "10.1.1.1", "10.2.2.2"},
    {"sipPort", "Sip.Port", "7070", "7080"},
    {"serverIp", "Server.IP", "10.0.0.5", "10.0.0.6"},
    {"serverPort", "Server.Port", "15060", "25060"},
    {"serverDomain", "Server.Domain", "3402000000", "3402000001"},
    {"serverUser", "Server.User", "34020000001110000001", "34020000001110000002"},
    {"serverPassword", "Server.Password", "old secret", "new s€cret"},
};

TEST_F(CSelvaraDlgTest, EverySettingIsShownInItsOwnFieldAndCancelSavesEachBackUnderItsKey) {
    folder.write("DemoDevice.ini",
                 "[Sip]\nIP=10.1.1.1\nPort=7070\n[Server]\nIP=10.0.0.5\nPort=15060\n"
                 "Domain=3402000000\nUser=34020000001110000001\nPassword=old secret\n"
                 "[Demo]\nPlaybackFile=/srv/demo.ps\n");
    showDialog();
    for (const Binding& binding : kBindings) {
        EXPECT_EQ(QString::fromUtf8(binding.fileValue), control<QLineEdit>(binding.control)->text())
            << binding.control;
    }
    for (const Binding& binding : kBindings) {
        type(binding.control, QString::fromUtf8(binding.typedValue));
    }
    click("cancel");
    EXPECT_FALSE(dialog->isVisible());
    for (const Binding& binding : kBindings) {
        EXPECT_EQ(binding.typedValue, savedSetting(binding.key)) << binding.key;
    }
    EXPECT_EQ("/srv/demo.ps", savedSetting("Demo.PlaybackFile")) << "other settings are kept";
}

TEST_F(CSelvaraDlgTest, WithoutASettingsFileTheFieldsShowTheDefaults) {
    folder.write("DemoDevice.ini", "[Server]\nIP=10.0.0.5\n");
    showDialog();
    EXPECT_EQ("10.0.0.5", control<QLineEdit>("serverIp")->text());
    EXPECT_EQ("5060", control<QLineEdit>("serverPort")->text());
    EXPECT_EQ("7060", control<QLineEdit>("sipPort")->text());
    EXPECT_EQ("", control<QLineEdit>("serverUser")->text());
}

TEST_F(CSelvaraDlgTest, SearchShowsEveryCameraWithItsStreamAndListsTheStreamsWithTheLogin) {
    showDialog();
    control<QComboBox>("addresses")->setCurrentIndex(1);
    type("onvifUser", "admin");
    type("onvifPassword", "p@ss:w/rd");
    search();

    EXPECT_EQ(std::vector<std::string>{"127.0.0.1"}, cameras.localAddresses);
    EXPECT_EQ("admin", cameras.users.at(0));
    EXPECT_EQ("p@ss:w/rd", cameras.passwords.at(0));
    QTreeWidget* cameraTree = tree();
    ASSERT_EQ(3, cameraTree->topLevelItemCount());
    for (int i = 0; i < 3; ++i) {
        const QTreeWidgetItem* camera = cameraTree->topLevelItem(i);
        EXPECT_EQ(QString::fromStdString(kThreeCameras[i].first), camera->text(0));
        EXPECT_FALSE(camera->icon(0).isNull());
        const bool answered = !kThreeCameras[i].second.empty();
        ASSERT_EQ(answered ? 1 : 0, camera->childCount()) << i;
        if (answered) {
            const QTreeWidgetItem* stream = camera->child(0);
            EXPECT_EQ(QString::fromStdString(kThreeCameras[i].second), stream->text(0))
                << "the tree shows the address as the camera gave it";
            EXPECT_NE(camera->icon(0).cacheKey(), stream->icon(0).cacheKey());
        }
    }
    EXPECT_TRUE(cameraTree->topLevelItem(0)->isExpanded());
    EXPECT_FALSE(cameraTree->topLevelItem(2)->isExpanded());
    const std::vector<std::string> expected = {
        "rtsp://admin:p%40ss%3Aw%2Frd@192.0.2.2:554/main",
        "rtsp://admin:p%40ss%3Aw%2Frd@192.0.2.4/ch1?subtype=0"};
    EXPECT_EQ(expected, dialog->getUrls());

    cameras.cameras.push_back({"http://192.0.2.5/onvif/device_service", "rtsp://192.0.2.5/new"});
    search();
    EXPECT_EQ(4, cameraTree->topLevelItemCount()) << "the tree is emptied first";
    ASSERT_EQ(3u, dialog->getUrls().size()) << "each camera is listed once";
    EXPECT_EQ(expected[0], dialog->getUrls()[0]);
    EXPECT_EQ(expected[1], dialog->getUrls()[1]);
    EXPECT_EQ("rtsp://admin:p%40ss%3Aw%2Frd@192.0.2.5/new", dialog->getUrls()[2]);
    EXPECT_TRUE(boxes.texts().empty());
}

TEST_F(CSelvaraDlgTest, ASearchNobodyAnswersSaysSoInABoxAndTheLog) {
    cameras.cameras.clear();
    LogCapture log;
    showDialog();
    search();
    EXPECT_EQ(0, tree()->topLevelItemCount());
    EXPECT_EQ(std::vector<std::string>{"没有摄像机应答"}, boxes.texts());
    EXPECT_EQ(1, log.countAt(3, "CameraSearch: no camera answered\n")) << log.lines();
}

TEST_F(CSelvaraDlgTest, ASearchWhoseDiscoveryFailsSaysSoWithTheReasonOfTheLogLine) {
    const std::string reason = "socket: Cannot assign requested address";
    cameras.discoveryError = reason;
    LogCapture log;
    showDialog();
    control<QComboBox>("addresses")->setCurrentIndex(0);
    search();
    EXPECT_EQ(0, tree()->topLevelItemCount());
    EXPECT_EQ(std::vector<std::string>{"摄像机搜索失败: " + reason}, boxes.texts())
        << "not the box of a search nobody answered";
    EXPECT_EQ(1, log.countAt(4, "CameraSearch: discovery failed: " + reason + "\n")) << log.lines();
}

TEST_F(CSelvaraDlgTest, TheCamerasAreAskedWhileTheWindowGoesOnWithSearchDisabled) {
    DiscoveryGate gate;
    cameras.gate = &gate;
    showDialog();
    click("search");
    ASSERT_TRUE(gate.waitUntilEntered(5000));
    EXPECT_FALSE(control<QPushButton>("search")->isEnabled())
        << "the click came back while the cameras are asked, and one search runs at a time";
    EXPECT_EQ(0, tree()->topLevelItemCount());
    gate.release();
    waitForSearchToEnd();
    EXPECT_EQ(3, tree()->topLevelItemCount());
    EXPECT_EQ(2u, dialog->getUrls().size());
}

TEST_F(CSelvaraDlgTest, SearchWithoutLoginOrChosenAddressKeepsTheStreamsAsGiven) {
    showDialog();
    search();
    EXPECT_EQ(std::vector<std::string>{""}, cameras.localAddresses)
        << "without a chosen address the system chooses";
    EXPECT_EQ(
        (std::vector<std::string>{"rtsp://192.0.2.2:554/main", "rtsp://192.0.2.4/ch1?subtype=0"}),
        dialog->getUrls());
}

TEST_F(CSelvaraDlgTest, LongStreamAddressesAndLoginsAreKeptWhole) {
    // Beyond 256 characters of address and 63 of "user:password@".
    const std::string stream = "rtsp://192.0.2.9/" + std::string(400, 'a');
    const std::string user(50, 'u');
    const std::string password(50, 'p');
    cameras.cameras = {{"http://192.0.2.9/" + std::string(300, 'd'), stream}};
    showDialog();
    type("onvifUser", QString::fromStdString(user));
    type("onvifPassword", QString::fromStdString(password));
    search();

    ASSERT_EQ(1, tree()->topLevelItemCount());
    EXPECT_EQ(QString::fromStdString(cameras.cameras[0].first), tree()->topLevelItem(0)->text(0));
    ASSERT_EQ(1, tree()->topLevelItem(0)->childCount());
    EXPECT_EQ(QString::fromStdString(stream), tree()->topLevelItem(0)->child(0)->text(0));
    EXPECT_EQ(std::vector<std::string>{"rtsp://" + user + ":" + password + "@" + stream.substr(7)},
              dialog->getUrls());
}

TEST_F(CSelvaraDlgTest, ASearchThatCannotStartEmptiesTheTreeAndTheList) {
    showDialog();
    search();
    ASSERT_EQ(3, tree()->topLevelItemCount());
    onvifAvailable = false;
    search();
    EXPECT_EQ(0, tree()->topLevelItemCount());
    EXPECT_TRUE(dialog->getUrls().empty()) << "Start takes the cameras the tree shows";
}

TEST_F(CSelvaraDlgTest, AStartPressedWhileTheCamerasAreAskedWaitsAndStartsWithThem) {
    DiscoveryGate gate;
    cameras.gate = &gate;
    showDialog();
    type("serverUser", kDeviceId);
    type("rtspAddress", "rtsp://192.0.2.50/typed");
    click("search");
    ASSERT_TRUE(gate.waitUntilEntered(5000));
    click("start");
    click("start");
    EXPECT_TRUE(device.settings.empty()) << "nothing starts before the search it would miss ends";
    gate.release();
    waitForSearchToEnd();
    ASSERT_EQ(1u, device.starts.size()) << "both presses start the device once";
    EXPECT_EQ(
        (std::vector<std::string>{"rtsp://192.0.2.2:554/main", "rtsp://192.0.2.4/ch1?subtype=0",
                                  "rtsp://192.0.2.50/typed"}),
        device.starts[0]);
    EXPECT_TRUE(boxes.texts().empty()) << "a first start: no box";
}

/// One search: the ONVIF password typed for it and the cameras that answer it.
struct SearchRound {
    const char* password;
    std::vector<std::pair<std::string, std::string>> cameras;
};

const std::pair<std::string, std::string> kCameraA = {"http://192.0.2.2/onvif/device_service",
                                                      "rtsp://192.0.2.2:554/main"};
const std::pair<std::string, std::string> kCameraB = {"http://192.0.2.4/onvif/device_service",
                                                      "rtsp://192.0.2.4/ch1"};

TEST_F(CSelvaraDlgTest, StartMakesOneChannelPerCameraTheTreeShowsAndTheTypedAddressEachOnce) {
    struct Case {
        const char* name;
        std::vector<SearchRound> searches;
        const char* typed;
        size_t starts;
        std::vector<std::string> streams;  ///< what the last Start hands the device
        const char* onvifUser = "admin";   ///< typed before the searches
    } cases[] = {
        {"a camera gone at the next search",
         {{"one", {kCameraA, kCameraB}}, {"one", {kCameraA}}},
         "",
         1,
         {"rtsp://admin:one@192.0.2.2:554/main"}},
        {"nobody answers the next search", {{"one", {kCameraA}}, {"one", {}}}, "", 1, {}},
        {"a camera that checks no login, searched with two passwords",
         {{"one", {kCameraA}}, {"two", {kCameraA}}},
         "",
         1,
         {"rtsp://admin:two@192.0.2.2:554/main"}},
        {"two cameras that give one stream",
         {{"one", {kCameraA, {"http://192.0.2.3/onvif/device_service", kCameraA.second}}}},
         "",
         1,
         {"rtsp://admin:one@192.0.2.2:554/main"}},
        {"the typed address is a camera's",
         {{"one", {kCameraA}}},
         "rtsp://192.0.2.2:554/main",
         1,
         {"rtsp://admin:one@192.0.2.2:554/main"}},
        {"the typed address is a camera's with a login of its own",
         {{"one", {kCameraA}}},
         "rtsp://other:pw@192.0.2.2:554/main",
         1,
         {"rtsp://other:pw@192.0.2.2:554/main"}},
        // The search's login against the typed one, for one camera's stream and for another.
        {"searched without login, typed a camera's without login",
         {{"", {kCameraA}}},
         "rtsp://192.0.2.2:554/main",
         1,
         {"rtsp://192.0.2.2:554/main"},
         ""},
        {"searched without login, typed a camera's with a login",
         {{"", {kCameraA}}},
         "rtsp://cam:rtsp@192.0.2.2:554/main",
         1,
         {"rtsp://cam:rtsp@192.0.2.2:554/main"},
         ""},
        {"searched without login, typed another with a login",
         {{"", {kCameraA}}},
         "rtsp://cam:rtsp@192.0.2.50/typed",
         1,
         {"rtsp://192.0.2.2:554/main", "rtsp://cam:rtsp@192.0.2.50/typed"},
         ""},
        {"typed a camera's with the search's login",
         {{"one", {kCameraA}}},
         "rtsp://admin:one@192.0.2.2:554/main",
         1,
         {"rtsp://admin:one@192.0.2.2:554/main"}},
        {"typed the first camera's with a login of its own: it keeps the first channel",
         {{"one", {kCameraA, kCameraB}}},
         "rtsp://cam:rtsp@192.0.2.2:554/main",
         1,
         {"rtsp://cam:rtsp@192.0.2.2:554/main", "rtsp://admin:one@192.0.2.4/ch1"}},
        {"typed another without login",
         {{"one", {kCameraA}}},
         "rtsp://192.0.2.50/typed",
         1,
         {"rtsp://admin:one@192.0.2.2:554/main", "rtsp://192.0.2.50/typed"}},
        {"typed another with the search's login",
         {{"one", {kCameraA}}},
         "rtsp://admin:one@192.0.2.50/typed",
         1,
         {"rtsp://admin:one@192.0.2.2:554/main", "rtsp://admin:one@192.0.2.50/typed"}},
        {"typed another with a login of its own",
         {{"one", {kCameraA}}},
         "rtsp://cam:rtsp@192.0.2.50/typed",
         1,
         {"rtsp://admin:one@192.0.2.2:554/main", "rtsp://cam:rtsp@192.0.2.50/typed"}},
        {"a second Start",
         {{"one", {kCameraA}}},
         "rtsp://192.0.2.50/typed",
         2,
         {"rtsp://admin:one@192.0.2.2:554/main", "rtsp://192.0.2.50/typed"}},
    };
    for (const Case& c : cases) {
        device.starts.clear();
        showDialog();
        type("serverUser", kDeviceId);
        type("onvifUser", c.onvifUser);
        for (const SearchRound& round : c.searches) {
            cameras.cameras = round.cameras;
            type("onvifPassword", round.password);
            search();
        }
        type("rtspAddress", c.typed);
        for (size_t start = 0; start < c.starts; ++start) {
            click("start");
        }
        ASSERT_EQ(c.starts, device.starts.size()) << c.name;
        EXPECT_EQ(c.streams, device.starts.back()) << c.name;
    }
}

TEST_F(CSelvaraDlgTest, StartSavesTheSettingsAndStartsTheDeviceWithTheFoundAndTypedStreams) {
    showDialog();
    search();
    type("serverIp", "10.9.9.9");
    type("serverUser", kDeviceId);
    type("rtspAddress", "rtsp://192.0.2.50/typed");
    click("start");

    ASSERT_EQ(1u, device.starts.size());
    EXPECT_EQ(
        (std::vector<std::string>{"rtsp://192.0.2.2:554/main", "rtsp://192.0.2.4/ch1?subtype=0",
                                  "rtsp://192.0.2.50/typed"}),
        device.starts[0]);
    EXPECT_EQ("10.9.9.9", savedSetting("Server.IP"));
    ASSERT_EQ(1u, device.settings.size());
    EXPECT_EQ("10.9.9.9", device.settings[0].serverIp) << "the device gets the fields";
    EXPECT_EQ(kDeviceId, device.settings[0].serverUser);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(boxes.texts().empty());

    type("serverIp", "10.9.9.8");
    click("start");
    ASSERT_EQ(2u, device.starts.size());
    EXPECT_EQ(device.starts[0], device.starts[1]);
    EXPECT_EQ("10.9.9.8", savedSetting("Server.IP"));
    EXPECT_EQ(std::vector<std::string>{kRunsAlreadySaved}, boxes.texts())
        << "the device runs already; the saved settings wait for the next launch";
}

TEST_F(CSelvaraDlgTest, StartWithNothingFoundOrTypedStartsTheDeviceWithoutChannels) {
    showDialog();
    type("serverUser", kDeviceId);
    click("start");
    ASSERT_EQ(1u, device.starts.size());
    EXPECT_TRUE(device.starts[0].empty());
}

TEST_F(CSelvaraDlgTest, EnterInATextFieldNeitherClosesNorStartsNorSearches) {
    showDialog();
    for (const char* name : {"onvifUser", "onvifPassword", "rtspAddress", "serverIp", "serverPort",
                             "serverDomain", "serverUser", "serverPassword", "sipIp", "sipPort"}) {
        QWidget* field = control<QWidget>(name);
        field->setFocus();
        QTest::keyClick(field, Qt::Key_Return);
        QTest::keyClick(field, Qt::Key_Enter, Qt::KeypadModifier);
        EXPECT_TRUE(dialog->isVisible()) << name;
    }
    EXPECT_TRUE(device.starts.empty());
    EXPECT_TRUE(cameras.localAddresses.empty());
    EXPECT_FALSE(testsupport::ScratchFolder::exists(folder.file("DemoDevice.ini")));
}

/// The ways an operator ends the dialog.
const std::vector<std::pair<const char*, std::function<void(CSelvaraDlg&)>>> kClosings = {
    {"Cancel",
     [](CSelvaraDlg& shown) {
         QTest::mouseClick(shown.findChild<QPushButton*>("cancel"), Qt::LeftButton);
     }},
    {"Esc", [](CSelvaraDlg& shown) { QTest::keyClick(&shown, Qt::Key_Escape); }},
    {"close box", [](CSelvaraDlg& shown) { shown.close(); }},
};

TEST_F(CSelvaraDlgTest, CancelEscAndTheCloseBoxEachSaveTheSettingsAndClose) {
    for (const auto& closing : kClosings) {
        showDialog();
        type("serverIp", QString("10.0.0.%1").arg(&closing - &kClosings[0] + 1));
        control<QLineEdit>("serverIp")->setFocus();
        closing.second(*dialog);
        EXPECT_FALSE(dialog->isVisible()) << closing.first;
        EXPECT_EQ(QDialog::Rejected, dialog->result()) << closing.first;
        EXPECT_EQ("10.0.0." + std::to_string(&closing - &kClosings[0] + 1),
                  savedSetting("Server.IP"))
            << closing.first;
        EXPECT_TRUE(device.starts.empty()) << closing.first;
    }
}

TEST_F(CSelvaraDlgTest, TheTreeMenuActsOnCamerasAndEmptySpaceButNeverOnStreamAddresses) {
    showDialog();
    search();
    QTreeWidget* cameraTree = tree();
    const QTreeWidgetItem* camera = cameraTree->topLevelItem(0);
    ASSERT_EQ(1, camera->childCount());
    const QPoint onCamera = cameraTree->visualItemRect(camera).center();
    const QPoint onStream = cameraTree->visualItemRect(camera->child(0)).center();
    const QPoint onEmptySpace(5, cameraTree->viewport()->height() - 5);
    ASSERT_EQ(nullptr, cameraTree->itemAt(onEmptySpace));

    const std::vector<QString> entries = {QStringLiteral("发送报警"), QStringLiteral("更新位置")};
    EXPECT_EQ(entries, rightClickTree(onCamera, QStringLiteral("发送报警")));
    EXPECT_EQ(1, device.alarms);
    EXPECT_EQ(0, device.positions);

    EXPECT_TRUE(rightClickTree(onStream, QStringLiteral("发送报警")).empty());
    EXPECT_EQ(1, device.alarms);

    EXPECT_EQ(entries, rightClickTree(onEmptySpace, QStringLiteral("更新位置")));
    EXPECT_EQ(1, device.alarms);
    EXPECT_EQ(1, device.positions);

    EXPECT_EQ(entries, rightClickTree(onCamera, QString()));  // dismissed
    EXPECT_EQ(1, device.alarms);
    EXPECT_EQ(1, device.positions);
}

TEST_F(CSelvaraDlgTest, TheAboutEntryOfTheWindowMenuShowsTheAboutBox) {
    CSelvaraDlg& shown = showDialog();
    EXPECT_EQ(Qt::ActionsContextMenu, shown.contextMenuPolicy());
    QAction* about = shown.findChild<QAction*>("about");
    ASSERT_NE(nullptr, about);
    ASSERT_TRUE(shown.actions().contains(about));

    QString title;
    QString text;
    QTimer::singleShot(0, &shown, [&] {
        QWidget* box = QApplication::activeModalWidget();
        if (box == nullptr || box == &shown) {
            return;
        }
        title = box->windowTitle();
        if (auto* version = box->findChild<QLabel*>("version")) {
            text = version->text();
        }
        auto* ok = box->findChild<QPushButton*>("ok");
        if (ok != nullptr && ok->text() == QStringLiteral("确定")) {
            ok->click();
        } else {
            box->close();
        }
    });
    about->trigger();
    EXPECT_EQ(QStringLiteral("关于 Selvara"), title);
    EXPECT_EQ(QStringLiteral("Selvara，1.0 版"), text);
    EXPECT_TRUE(shown.isVisible());
}

TEST_F(CSelvaraDlgTest, TheManualOpensWhenPresentAndAnyFailureStaysQuiet) {
    struct Case {
        const char* name;
        bool present;
        bool openerWorks;
        bool opened;
    };
    for (const Case& c :
         {Case{"present", true, true, true}, Case{"no program opens it", true, false, true},
          Case{"missing", false, true, false}}) {
        if (c.present) {
            folder.write("manual.pdf", "%PDF-1.4\n");
        } else {
            std::remove(folder.file("manual.pdf").c_str());
        }
        openerWorks = c.openerWorks;
        opened.clear();
        showDialog();
        emit control<QLabel>("manual")->linkActivated(QStringLiteral("manual"));
        EXPECT_EQ(c.opened ? std::vector<std::string>{folder.file("manual.pdf")}
                           : std::vector<std::string>{},
                  opened)
            << c.name;
        EXPECT_EQ(nullptr, QApplication::activeModalWidget()) << c.name << ": no message box";
        EXPECT_TRUE(dialog->isVisible()) << c.name;
    }
}

TEST_F(CSelvaraDlgTest, NeitherPasswordReachesTheLogThroughSearchStartOrCancel) {
    LogCapture log;
    showDialog();
    type("onvifPassword", "OnvifSecret9");
    type("onvifUser", "admin");
    type("serverPassword", "PlatformSecret7");
    search();
    onvifAvailable = false;
    search();
    click("start");  // refused: no device ID
    type("serverUser", kDeviceId);
    click("start");
    type("serverIp", "bad\naddress");  // refused by the save, which logs why
    boxes.setAnswer(QMessageBox::Yes);
    click("cancel");
    EXPECT_EQ(2u, boxes.texts().size());
    EXPECT_FALSE(log.lines().empty());
    EXPECT_EQ(std::string::npos, log.lines().find("OnvifSecret9")) << log.lines();
    EXPECT_EQ(std::string::npos, log.lines().find("PlatformSecret7")) << log.lines();
}

TEST_F(CSelvaraDlgTest, StartRefusesAFieldThatCannotWorkInABoxAndALogLineAndKeepsTheFields) {
    struct Case {
        const char* control;
        const char* typed;
        const char* refusal;
    } cases[] = {
        {"serverIp", "not-an-ip", "服务器IP \"not-an-ip\" 不是IPv4地址"},
        {"serverIp", "999.1.1.1", "服务器IP \"999.1.1.1\" 不是IPv4地址"},
        {"serverUser", "", "用户名为空: 需要20位数字的设备ID"},
        {"serverUser", "3402000000111000000",
         "用户名 \"3402000000111000000\" 不是20位数字的设备ID"},
        {"serverPort", "0", "端口 0 不在1到65535之间"},
        {"serverPort", "99999", "端口 99999 不在1到65535之间"},
        {"sipPort", "", "GBT本地通信端口 0 不在1到65535之间"},
        {"sipPort", "70000", "GBT本地通信端口 70000 不在1到65535之间"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        showDialog();
        type("serverUser", kDeviceId);
        type("serverPassword", "Secret-42");
        type("rtspAddress", "rtsp://192.0.2.50/typed");
        type(c.control, QString::fromUtf8(c.typed));
        const size_t shown = boxes.texts().size();
        click("start");
        ASSERT_EQ(shown + 1, boxes.texts().size()) << c.refusal;
        EXPECT_EQ(c.refusal, boxes.texts().back());
        EXPECT_EQ(std::string(c.refusal) + "\n", log.lines());
        EXPECT_EQ(QString::fromUtf8(c.typed), control<QLineEdit>(c.control)->text())
            << "the field keeps what was typed, never cut";
        EXPECT_TRUE(device.settings.empty()) << c.refusal;
        EXPECT_TRUE(dialog->getUrls().empty()) << c.refusal;
        EXPECT_FALSE(testsupport::ScratchFolder::exists(folder.file("DemoDevice.ini")));
    }
}

TEST_F(CSelvaraDlgTest, AStartTheDeviceRefusesIsReportedAndLeavesTheStreamListAsItWas) {
    LogCapture log;
    showDialog();
    type("serverUser", kDeviceId);
    type("rtspAddress", "rtsp://192.0.2.50/typed");
    device.refusal = "GBT本地通信端口 7060 已被占用";
    click("start");
    EXPECT_EQ(std::vector<std::string>{device.refusal}, boxes.texts());
    EXPECT_EQ(device.refusal + "\n", log.lines());
    EXPECT_TRUE(dialog->getUrls().empty());

    device.refusal.clear();  // the port came free
    click("start");
    ASSERT_EQ(1u, device.starts.size());
    EXPECT_EQ(std::vector<std::string>{"rtsp://192.0.2.50/typed"}, device.starts[0])
        << "the typed address is in the list once";
}

TEST_F(CSelvaraDlgTest, ASettingsFileThatCannotBeWrittenIsReportedAndNothingTypedIsLost) {
    folder.write("blocked", "");  // a file where the folder should be: even root cannot write
    const std::string settingsFile = folder.file("blocked/DemoDevice.ini");
    dialog = std::make_unique<CSelvaraDlg>(std::make_unique<FakeGatewayDevice>(device), [&] {
        DialogEnvironment blocked = environment();
        blocked.settingsFile = settingsFile;
        return blocked;
    }());
    dialog->show();
    LogCapture log;
    type("serverIp", "10.0.0.7");
    type("serverUser", kDeviceId);
    type("serverPassword", "Typed-Right-1");
    click("start");

    const std::string failed = "设置无法写入 " + settingsFile + " (Not a directory)";
    ASSERT_EQ(1u, device.settings.size()) << "Start goes on with the fields";
    EXPECT_EQ("10.0.0.7", device.settings[0].serverIp);
    EXPECT_EQ("Typed-Right-1", device.settings[0].serverPassword);
    EXPECT_EQ(std::vector<std::string>{failed + "; 本次运行使用界面上输入的设置"}, boxes.texts());
    EXPECT_EQ(boxes.texts()[0] + "\n", log.lines());

    click("start");
    ASSERT_EQ(2u, boxes.texts().size());
    EXPECT_EQ(kRunsAlready + "; " + failed, boxes.texts()[1]) << "nothing claims a save";

    boxes.setAnswer(QMessageBox::No);
    click("cancel");
    ASSERT_EQ(3u, boxes.texts().size());
    EXPECT_EQ(failed + "; 退出后界面上输入的设置将丢失。\n仍然退出吗?", boxes.texts()[2]);
    EXPECT_TRUE(dialog->isVisible()) << "No keeps the dialog and what was typed";
    EXPECT_EQ("Typed-Right-1", control<QLineEdit>("serverPassword")->text());

    boxes.setAnswer(QMessageBox::Yes);
    click("cancel");
    EXPECT_EQ(4u, boxes.texts().size());
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(std::string::npos, log.lines().find("Typed-Right-1")) << log.lines();
}

/// The dialog over the program's own device, on the core tests' fake agent.
class DemoGatewayDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.valid());
        kit.agent = &agent;
        kit.createSource = [](const std::string&) { return nullptr; };
        kit.destroySource = [](MStreamSource*) {};
        kit.programFolder = folder.path();
        kit.talkFolder = folder.path();
        kit.alarmPeriodMs = 3600000;
        kit.httpPort = static_cast<uint16_t>(testsupport::freePort(testsupport::Transport::kTcp));
        kit.checkSipPort = &PortCheck::udp;
        kit.checkHttpPort = &PortCheck::tcp;
        environment.localAddresses = [] { return std::vector<std::string>(); };
        environment.settingsFile = comn::joinPath(folder.path(), std::string(AppConfig::kFileName));
    }

    /// Types a platform and a local address into the dialog and presses Start.
    void startWith(CSelvaraDlg& dialog, int sipPort) {
        dialog.findChild<QLineEdit*>("serverIp")->setText("10.0.0.5");
        dialog.findChild<QLineEdit*>("serverPort")->setText("15060");
        dialog.findChild<QLineEdit*>("serverUser")->setText("34020000001320000001");
        dialog.findChild<QLineEdit*>("sipIp")->setText("127.0.0.1");
        dialog.findChild<QLineEdit*>("sipPort")->setText(QString::number(sipPort));
        dialog.findChild<QLineEdit*>("rtspAddress")->setText("/nonexistent/camera.mp4");
        QTest::mouseClick(dialog.findChild<QPushButton*>("start"), Qt::LeftButton);
    }

    testsupport::ScratchFolder folder;
    gateway_test::FakeDeviceAgent agent;
    DemoEnvironment kit;
    DialogEnvironment environment;
    MessageBoxes boxes;
};

TEST_F(DemoGatewayDeviceTest, StartFromTheDialogOpensTheAgentWithTheSettingsTypedInTheDialog) {
    // What an older save left: the device must not take it over the fields.
    folder.write(AppConfig::kFileName,
                 "[Server]\nIP=10.0.0.99\nPort=5999\nUser=34020000001320000009\n");
    const int sipPort = testsupport::freePort(testsupport::Transport::kUdp);
    {
        CSelvaraDlg dialog(std::make_unique<DemoGatewayDevice>(kit), environment);
        dialog.show();
        startWith(dialog, sipPort);

        ASSERT_TRUE(agent.waitForCalls("open", 1, 5000));
        EXPECT_EQ(1u, agent.count("open 127.0.0.1 " + std::to_string(sipPort)));
        EXPECT_STREQ("10.0.0.5", agent.server().ip);
        EXPECT_EQ(15060, agent.server().port);
        EXPECT_STREQ("34020000001320000001", agent.server().user);
        EXPECT_EQ(1u, agent.count("createMediaDevice 1 "));
        EXPECT_EQ(0u, agent.count("close"));
        EXPECT_TRUE(boxes.texts().empty());
    }
    EXPECT_EQ(1u, agent.count("close")) << "the dialog's end stops the device";
}

TEST_F(DemoGatewayDeviceTest, ASecondStartSaysInABoxAndTheLogThatTheDeviceRunsAlready) {
    const int sipPort = testsupport::freePort(testsupport::Transport::kUdp);
    CSelvaraDlg dialog(std::make_unique<DemoGatewayDevice>(kit), environment);
    dialog.show();
    startWith(dialog, sipPort);
    ASSERT_TRUE(agent.waitForCalls("open", 1, 5000));
    EXPECT_TRUE(boxes.texts().empty());

    LogCapture log;
    dialog.findChild<QLineEdit*>("serverIp")->setText("10.0.0.6");
    QTest::mouseClick(dialog.findChild<QPushButton*>("start"), Qt::LeftButton);
    EXPECT_EQ(std::vector<std::string>{kRunsAlreadySaved}, boxes.texts());
    EXPECT_EQ(1, log.countAt(3, "DemoDevice::start. the device runs already\n")) << log.lines();
    EXPECT_EQ(1u, agent.count("open")) << "the device keeps the settings it started with";
    EXPECT_STREQ("10.0.0.5", agent.server().ip);
    AppConfig saved;
    saved.load(environment.settingsFile);
    EXPECT_EQ("10.0.0.6", saved.getString("Server.IP", "")) << "saved for the next start";
}

TEST_F(DemoGatewayDeviceTest, AStartWhoseSipPortIsTakenIsRefusedInABoxWithNothingStarted) {
    comn::Socket holder;
    const int sipPort = testsupport::freePort(testsupport::Transport::kUdp);
    ASSERT_TRUE(holder.open(SOCK_DGRAM));
    ASSERT_EQ(0, holder.bind(comn::SockAddr("127.0.0.1", static_cast<uint16_t>(sipPort))));
    CSelvaraDlg dialog(std::make_unique<DemoGatewayDevice>(kit), environment);
    dialog.show();
    startWith(dialog, sipPort);

    EXPECT_EQ(std::vector<std::string>{"GBT本地通信端口 " + std::to_string(sipPort) + " 已被占用"},
              boxes.texts());
    EXPECT_TRUE(agent.calls().empty()) << "nothing is sent, no channel is made";
    EXPECT_TRUE(dialog.getUrls().empty());

    holder.close();
    startWith(dialog, sipPort);
    EXPECT_EQ(1u, boxes.texts().size());
    EXPECT_TRUE(agent.waitForCalls("open", 1, 5000)) << "a later Start goes";
}

}  // namespace
