#pragma once

#include <QDialog>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CameraSearch.h"
#include "DialogEnvironment.h"
#include "GatewayDevice.h"
#include "GatewaySettings.h"

class QComboBox;
class QLineEdit;
class QMenu;
class QPoint;
class QPushButton;
class QTreeWidget;

/// The operator's dialog, the gateway's only window. The operator picks a
/// local address and searches for ONVIF cameras (Search), which fills the
/// camera tree and the dialog's list of stream addresses with the cameras
/// found, each address with the ONVIF user and password put in; enters the
/// platform and the local SIP address; and presses Start, which checks the
/// fields, saves the settings and starts the device with the settings as typed,
/// that list and the typed RTSP address. Cancel, Esc and the close box save the
/// settings and close; Enter in a text field does nothing. What goes wrong (a
/// field Start refuses, a port that is taken, a settings file that cannot be
/// written) is logged and shown in a message box with the same text; the fields
/// keep what was typed. The camera tree's context menu (on a camera or on empty
/// space, never on a stream address) sends an alarm or steps a position of a
/// random channel. The window's context menu holds the About entry.
///
/// Controls carry object names for tests: "addresses", "search", "onvifUser",
/// "onvifPassword", "rtspAddress", "serverIp", "serverPort", "serverDomain",
/// "serverUser", "serverPassword", "sipIp", "sipPort", "start", "cancel",
/// "manual", "tree", and the menus "treeMenu" and the action "about".
///
/// Everything runs on the dialog's (the application's) thread but the camera
/// search itself: Search asks the cameras on a thread of its own, with the
/// Search button disabled meanwhile, so that the window keeps drawing, and
/// the result comes back to the dialog's thread, which fills the tree and the
/// list; a Start pressed meanwhile waits for that result. Destroying the
/// dialog waits for a running search to end. The device lives as long as the
/// dialog: destroying the dialog stops it.
class CSelvaraDlg : public QDialog {
public:
    CSelvaraDlg(std::unique_ptr<GatewayDevice> device, DialogEnvironment environment,
                QWidget* parent = nullptr);
    ~CSelvaraDlg() override;

    /// The stream addresses of the cameras the tree shows (the last search's),
    /// in the order found, each once and with the ONVIF credentials in it.
    const std::vector<std::string>& getUrls() const { return urls_; }

    /// Search: empties the tree and the list and starts a search from the
    /// selected local address (the system's choice when none is selected) with
    /// the ONVIF user and password; nothing while one runs. When it ends, the
    /// tree shows every camera with its stream address, the list holds those
    /// addresses, and a message box says when the search failed, and why, or
    /// when no camera answered.
    void search();
    /// Start: while a search runs, waits for its result and starts then.
    /// Refuses fields that cannot work (GatewaySettings::refusal); else saves
    /// the settings (a failed save is reported and Start goes on with the
    /// fields) and starts the device with the fields' settings, one channel per
    /// address of the list and the typed RTSP address after them, or in the
    /// place of the list's address of the same stream when it carries a login
    /// of its own (CameraSearch::addTypedStream). A refused
    /// start is reported and changes nothing. A Start while the device runs
    /// says in a message box that the device keeps its settings, which fields
    /// were saved for the next launch of the program and which are not saved.
    void startDevice();
    /// Opens the manual with the desktop's program; a missing manual or no
    /// program to open it leaves a log line and nothing else.
    void openManual();
    /// The modal About box.
    void showAbout();
    /// Writes the fields into the settings file; false, with why, when the file
    /// was not written.
    bool saveSettings(std::string& why);

    /// Cancel, Esc and the close box: saves the settings, then closes. When the
    /// file cannot be written, a message box says so and asks whether to close
    /// all the same, which loses what was typed; No keeps the dialog open.
    void reject() override;

private:
    void buildControls();
    void fillAddresses();
    void loadSettings();
    GatewaySettings fieldSettings() const;
    /// The search's own thread: asks the cameras, then posts the result.
    void searchApart(std::unique_ptr<OnvifOperations> onvif, const std::string& user,
                     const std::string& password);
    /// failure: why the search failed (CameraSearch::run); "" when it asked the cameras.
    void showSearchResult(const std::vector<FoundCamera>& cameras,
                          const std::vector<std::string>& found, const std::string& failure);
    bool searchRuns() const;
    /// The list with the typed address after it or in its stream's place, each stream once.
    std::vector<std::string> streamsToStart() const;
    /// The box of a Start while the device runs; why the settings were not saved.
    void sayRunsAlready(bool saved, const std::string& why);
    void showTreeMenu(const QPoint& position);
    /// Logs the text as a warning and shows it in a message box.
    void report(const std::string& text);

    std::vector<std::string> urls_;
    std::unique_ptr<GatewayDevice> device_;
    /// Whether the device took a start: it runs from then on until the dialog goes.
    bool deviceStarted_ = false;
    /// Start was pressed while a search ran: it goes when the result is shown.
    bool startAfterSearch_ = false;
    DialogEnvironment environment_;

    std::thread searchThread_;

    QTreeWidget* tree_ = nullptr;
    QPushButton* searchButton_ = nullptr;
    QComboBox* addresses_ = nullptr;
    QLineEdit* onvifUser_ = nullptr;
    QLineEdit* onvifPassword_ = nullptr;
    QLineEdit* rtspAddress_ = nullptr;
    QLineEdit* serverIp_ = nullptr;
    QLineEdit* serverPort_ = nullptr;
    QLineEdit* serverDomain_ = nullptr;
    QLineEdit* serverUser_ = nullptr;
    QLineEdit* serverPassword_ = nullptr;
    QLineEdit* sipIp_ = nullptr;
    QLineEdit* sipPort_ = nullptr;
    QMenu* treeMenu_ = nullptr;
};
