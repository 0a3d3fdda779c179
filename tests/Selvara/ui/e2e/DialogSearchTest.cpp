// The dialog as the program makes it (its own addresses, Tandrel) searching
// fake ONVIF cameras in a private network, on the offscreen platform.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest/QTest>

#include <cstdlib>
#include <memory>
#include <string>

#include "CSelvaraDlg.h"
#include "FakeCamera.h"
#include "PrivateNetwork.h"
#include "TestSupport.h"

namespace {

class NoDevice : public GatewayDevice {
public:
    std::string start(const GatewaySettings&, std::vector<std::string>) override {
        return std::string();
    }
    void sendAlarm() override {}
    void updatePosition() override {}
};

TEST(DialogSearch, SearchFromTheOnlyLocalAddressShowsTheCameraAndListsItsStreamWithTheLogin) {
    std::string error;
    ASSERT_TRUE(onvif_test::enterPrivateNetwork(error)) << error;
    onvif_test::FakeCamera camera({"--auth", "ws", "--user", "operator", "--password", "se:cret",
                                   "--stream-uri", "rtsp://127.0.0.1:8554/live"});
    ASSERT_NE("", camera.deviceAddress());

    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int argc = 1;
    char name[] = "DialogSearch";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    testsupport::ScratchFolder folder;
    ASSERT_TRUE(folder.valid());
    CSelvaraDlg dialog(std::make_unique<NoDevice>(), DialogEnvironment::program(folder.path()));
    dialog.show();

    auto* addresses = dialog.findChild<QComboBox*>("addresses");
    ASSERT_EQ(1, addresses->count()) << "the private network has its loopback alone";
    EXPECT_EQ("127.0.0.1", addresses->itemText(0));
    addresses->setCurrentIndex(0);
    dialog.findChild<QLineEdit*>("onvifUser")->setText("operator");
    dialog.findChild<QLineEdit*>("onvifPassword")->setText("se:cret");
    auto* search = dialog.findChild<QPushButton*>("search");
    QTest::mouseClick(search, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([search] { return search->isEnabled(); }, 20000))
        << "the search ends";

    auto* tree = dialog.findChild<QTreeWidget*>("tree");
    ASSERT_EQ(1, tree->topLevelItemCount());
    const QTreeWidgetItem* found = tree->topLevelItem(0);
    EXPECT_EQ(QString::fromStdString(camera.deviceAddress()), found->text(0));
    ASSERT_EQ(1, found->childCount());
    EXPECT_EQ("rtsp://127.0.0.1:8554/live", found->child(0)->text(0));
    EXPECT_EQ(std::vector<std::string>{"rtsp://operator:se%3Acret@127.0.0.1:8554/live"},
              dialog.getUrls());
}

}  // namespace
