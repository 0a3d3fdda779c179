// Shows the operator's dialog on a real X display (DISPLAY; Xvfb will do), saves
// what the X server shows of it as a PNG, and checks every Chinese text of the
// dialog, its menus and the About box: each character has a real glyph in the
// font the text is drawn with (no missing-glyph box), and each label, button
// and group title of the window left ink on the screen. Prints one line per
// text ("ok <text> <font>" or "MISSING <text> ..."), exits 0 when all are fine.
//
// Usage: Selvara_dialog_screenshot <png file>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRawFont>
#include <QScreen>
#include <QStyleOptionGroupBox>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTextLayout>
#include <QTreeWidget>
#include <QtTest/QTest>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

#include "CAboutDlg.h"
#include "CSelvaraDlg.h"

namespace {

class IdleDevice : public GatewayDevice {
public:
    std::string start(const GatewaySettings&, std::vector<std::string>) override {
        return std::string();
    }
    void sendAlarm() override {}
    void updatePosition() override {}
};

/// Two cameras, one with a stream, so that both tree icons show.
class TwoCameras : public OnvifOperations {
public:
    int discover(std::vector<std::string>& found) override {
        found = {"http://192.0.2.2/onvif/device_service", "http://192.0.2.3/onvif/device_service"};
        return 0;
    }
    int capabilities(const std::string& device, const std::string&, const std::string&,
                     std::string& media) override {
        media = device;
        return device.find("192.0.2.2") != std::string::npos ? 0 : -1;
    }
    int profiles(const std::string&, const std::string&, const std::string&,
                 std::string& token) override {
        token = "profile_1";
        return 0;
    }
    int streamUri(const std::string&, const std::string&, const std::string&, const std::string&,
                  std::string& uri) override {
        uri = "rtsp://192.0.2.2:554/main";
        return 0;
    }
    std::string lastError() const override { return ""; }
};

bool isChinese(QChar c) { return c.unicode() >= 0x2E80; }

bool hasChinese(const QString& text) {
    for (const QChar c : text) {
        if (isChinese(c)) return true;
    }
    return false;
}

QString plainText(const QString& text) {
    if (!text.contains(QLatin1Char('<'))) {
        return text;
    }
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

/// The families whose glyphs draw text in font; empty when a character other
/// than white space has no glyph (it would show as a box or nothing).
QString glyphFamilies(const QString& text, const QFont& font) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    while (layout.createLine().isValid()) {
    }
    layout.endLayout();
    QString families;
    for (const QGlyphRun& run : layout.glyphRuns()) {
        for (const quint32 glyph : run.glyphIndexes()) {
            if (glyph == 0) return QString();
        }
        const QString family = run.rawFont().familyName();
        if (!families.contains(family)) {
            families += (families.isEmpty() ? "" : ",") + family;
        }
    }
    for (const QChar c : text) {
        if (!isChinese(c)) continue;
        bool found = false;
        for (const QGlyphRun& run : layout.glyphRuns()) {
            found = found || run.rawFont().supportsCharacter(c);
        }
        if (!found) return QString();
    }
    return families;
}

/// Pixels of the area that differ clearly from its most common colour.
int inkIn(const QImage& image, const QRect& area) {
    std::map<QRgb, int> counts;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            ++counts[image.pixel(x, y)];
        }
    }
    QRgb background = 0;
    int most = -1;
    for (const auto& entry : counts) {
        if (entry.second > most) {
            most = entry.second;
            background = entry.first;
        }
    }
    int ink = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            const int difference = std::abs(qGray(pixel) - qGray(background));
            ink += difference > 60 ? 1 : 0;
        }
    }
    return ink;
}

struct Shown {
    QString text;
    QFont font;
    QRect area;  ///< where it stands in the screenshot; empty for texts not on screen
};

QRect areaIn(const QWidget& dialog, const QWidget& widget, const QRect& local) {
    return QRect(widget.mapTo(&dialog, local.topLeft()), local.size());
}

std::vector<Shown> chineseTexts(const QWidget& dialog) {
    std::vector<Shown> texts;
    for (const QLabel* label : dialog.findChildren<QLabel*>()) {
        texts.push_back({plainText(label->text()), label->font(),
                         areaIn(dialog, *label, label->contentsRect())});
        texts.push_back({label->toolTip(), QFont(), QRect()});
    }
    for (const QAbstractButton* button : dialog.findChildren<QAbstractButton*>()) {
        // Inside the frame, so that the frame alone counts as no ink.
        texts.push_back({button->text(), button->font(),
                         areaIn(dialog, *button, button->rect().adjusted(5, 5, -5, -5))});
    }
    for (const QGroupBox* group : dialog.findChildren<QGroupBox*>()) {
        QStyleOptionGroupBox option;
        option.initFrom(group);
        option.text = group->title();
        option.subControls = QStyle::SC_GroupBoxLabel;
        const QRect title = group->style()->subControlRect(QStyle::CC_GroupBox, &option,
                                                           QStyle::SC_GroupBoxLabel, group);
        texts.push_back({group->title(), group->font(), areaIn(dialog, *group, title)});
    }
    for (const QAction* action : dialog.findChildren<QAction*>()) {
        texts.push_back({action->text(), QApplication::font("QMenu"), QRect()});
    }
    texts.push_back({dialog.windowTitle(), QApplication::font(), QRect()});
    std::vector<Shown> chinese;
    for (const Shown& shown : texts) {
        if (hasChinese(shown.text)) chinese.push_back(shown);
    }
    return chinese;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <png file>\n", argv[0]);
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    QApplication application(argc, argv);
    QTemporaryDir folder;
    DialogEnvironment environment;
    environment.openOnvif = [](const std::string&) -> std::unique_ptr<OnvifOperations> {
        return std::make_unique<TwoCameras>();
    };
    environment.localAddresses = [] { return std::vector<std::string>{"192.0.2.10"}; };
    environment.settingsFile = folder.filePath("DemoDevice.ini").toStdString();
    CSelvaraDlg dialog(std::make_unique<IdleDevice>(), environment);
    dialog.search();
    auto* search = dialog.findChild<QPushButton*>("search");
    if (!QTest::qWaitFor([search] { return search->isEnabled(); }, 10000)) {
        std::fprintf(stderr, "the search never ended\n");
        return 1;
    }
    dialog.show();
    if (!QTest::qWaitForWindowExposed(&dialog, 10000)) {
        std::fprintf(stderr, "the dialog was never shown\n");
        return 1;
    }
    QTest::qWait(200);  // let the first paint reach the X server
    const QImage image =
        dialog.screen()->grabWindow(dialog.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    if (image.isNull() || !image.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "no screenshot could be taken or saved\n");
        return 1;
    }

    std::vector<Shown> texts = chineseTexts(dialog);
    CAboutDlg about(&dialog);
    for (const Shown& shown : chineseTexts(about)) {
        texts.push_back({shown.text, shown.font, QRect()});  // the box is not on screen
    }
    int failures = 0;
    for (const Shown& shown : texts) {
        const QString families = glyphFamilies(shown.text, shown.font);
        const int ink = shown.area.isEmpty() ? -1 : inkIn(image, shown.area);
        const bool fine = !families.isEmpty() && ink != 0;
        failures += fine ? 0 : 1;
        std::printf("%s %s [%s] ink %d\n", fine ? "ok" : "MISSING", shown.text.toUtf8().constData(),
                    families.toUtf8().constData(), ink);
    }
    std::printf("screenshot %dx%d\n", image.width(), image.height());
    return failures == 0 ? 0 : 1;
}
