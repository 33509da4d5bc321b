// CKovAutoToolDlg: the station window. It lays out the control panel (left) and the raw
// data view (right), owns the station object and the operator adapters the steps talk
// through, maps the keyboard shortcuts, carries the system menu (About, Move) and shuts the
// station down in order when it closes.
//
// Linux has no system menu and the window manager owns the title bar. The system menu is a
// small menu of our own, opened by a right click on the window (outside the edit boxes and
// lists, which keep their own menus) or by Alt+Space, as on the station's original
// desktop. Its Move command asks the window manager for an interactive move; during a run
// the command is taken off the menu and the window is moved back if it is dragged anyway.
// Title-bar clicks reach the window only on platforms that report them (Windows); there the
// minimise rectangle of the original title bar is honoured.
//
// Threading: a widget of the window thread. The run thread reaches the panes only through
// the operator adapters, which carry every call to the window thread while it waits.
#pragma once

#include <QMargins>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include "app/station.h"
#include "sequencing/run_control/run_control.h"

class CDlg_Barcode;
class CDlg_Control;
class QAction;
class QDialog;
class QMenu;
class WidgetOperatorDialogs;
class WindowOperatorPanel;

// The window title.
inline constexpr const char* kMainWindowTitle = "KovAutoTool, v1.2.0";
// The system menu's About item.
inline constexpr const char* kAboutMenuText = "KovAutoTool 정보(&A)...";
inline constexpr const char* kMoveMenuText = "이동(&M)";

// The minimise button of the original title bar, in client coordinates (above the client
// area, hence negative y); left and top inclusive.
inline constexpr QRect kTitleBarMinimiseRect{QPoint(1813, -29), QPoint(1837, -11)};
bool IsTitleBarMinimiseHit(QPoint client);

// Where the raw data view goes beside a control panel of the given width in a main window
// of the given size: x = panel width, y = 5, width = window width - panel width - 15,
// height = window height - 40 (never negative).
QRect RawDataViewGeometry(QSize window, int panelWidth);

class CKovAutoToolDlg : public QWidget {
    Q_OBJECT
public:
    // Shows a dialog modally and returns its result; exec() unless a test drives it.
    using DialogRunner = std::function<int(QDialog& dialog)>;

    // folders: the program folder and the working folder of the station.
    explicit CKovAutoToolDlg(StationFolders folders, QWidget* parent = nullptr);
    ~CKovAutoToolDlg() override;

    CKovAutoToolDlg(const CKovAutoToolDlg&) = delete;
    CKovAutoToolDlg& operator=(const CKovAutoToolDlg&) = delete;

    // The rest of the start-up: system menu, title, full-screen placement, the station's
    // start-up (folders, configuration, device and run state, process check, timers), the
    // panes' layout and the first-paint flag. Anything but Ok: the window must not be shown
    // (the program ends; with NoProcessTable it exits with code 1).
    StartupCheck Initialise();

    // A socket of several on one screen (before Initialise): the window covers tile index
    // (1-based) of count tiles instead of the whole screen, and its caption ends with the
    // socket's name and port.
    void SetScreenTile(int index, int count);
    void SetCaptionAddition(const std::string& text);

    // The TEST button and Space: the station's TestButton (its texts go to the message box).
    TestButtonResult OnTestButton();
    // The Operation Settings button: password when one is set, the settings dialog on a
    // working copy, and on acceptance the copy in force and the settings handshake (timer
    // 1009). Ignored while a run is requested.
    void OnOperationSettings();
    // The About box of the system menu.
    void ShowAboutBox();
    // The system menu in its current state, opened at a point of the screen.
    void OpenSystemMenu(QPoint globalPos);

    // Puts the keyboard focus on the raw data view, outside the control panel, so that
    // Space is TEST (at start-up and whenever a box or dialog of the run has closed).
    void RestoreKeyboardFocus();

    // Idle puts the Move command back on the system menu, not idle takes it off and keeps
    // the window where it is until the run ends.
    void SetRunMenuState(bool idle);
    bool IsRunMenuIdle() const { return m_bMenuIdle; }

    // Stops the station in order: the operator adapters drop pending and later calls (a run
    // thread waiting on the window is released), the station stops its timers, joins the
    // run thread and the flash thread, and closes the device link (DG_UnRegHidDevNotify,
    // DG_Close). Runs once; the destructor calls it. A close of the window does the same
    // without waiting in the closing frame: the window goes once the run thread has ended.
    void Shutdown();
    bool IsShutDown() const { return m_bShutDown; }

    // Replaces how the About box, the password-less settings dialog and the settings
    // dialog are shown (tests answer them without a nested event loop of their own).
    void SetDialogRunner(DialogRunner runner);

    // --- parts, for the program and the tests ---
    Station& GetStation() const { return *m_station; }
    CDlg_Control* ControlPanel() const { return m_pControl; }
    QWidget* RawDataView() const { return m_pRawDataView; }
    CDlg_Barcode* BarcodeDialog() const { return m_pBarcode; }
    QMenu* SystemMenu() const { return m_pSystemMenu; }
    QAction* AboutAction() const { return m_pAboutAction; }
    QAction* MoveAction() const { return m_pMoveAction; }
    // Paint events of the main window so far (the window never stops repainting).
    int PaintCount() const { return m_nPaintCount; }
    // Whether the first paint has set the device link up yet.
    bool IsDeviceLinkSetUp() const { return m_bDeviceLinkSetUp; }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void BuildSystemMenu();
    void BeginShutdown();
    void FinishClose();
    void FitToScreen();
    QRect ScreenArea() const;
    void LayoutPanes();
    // Key-downs anywhere in this window, before the widget they are meant for: true when
    // the key is consumed.
    bool PreTranslateKey(QWidget* target, const QKeyEvent& key);
    void OnTitleBarClick();
    int RunDialog(QDialog& dialog);

    StationFolders m_stFolders;
    CDlg_Control* m_pControl = nullptr;
    QWidget* m_pRawDataView = nullptr;
    CDlg_Barcode* m_pBarcode = nullptr;
    std::unique_ptr<WindowOperatorPanel> m_panelAdapter;
    std::unique_ptr<WidgetOperatorDialogs> m_dialogsAdapter;
    std::unique_ptr<Station> m_station;

    QMenu* m_pSystemMenu = nullptr;
    QAction* m_pMoveAction = nullptr;
    QAction* m_pMoveSeparator = nullptr;
    QAction* m_pAboutAction = nullptr;
    bool m_bMenuIdle = true;
    QPoint m_ptPinned; // where the window stays during a run

    DialogRunner m_fnDialogRunner;
    bool m_bPlacedOnScreen = false;
    int m_nTile = 0;
    int m_nTiles = 0;
    int m_nPlacementChecks = 0;
    QMargins m_fittedMargins; // the frame's margins the window was last fitted with
    bool m_bFirstPaint = false;
    bool m_bDeviceLinkSetUp = false;
    bool m_bShutDown = false;
    bool m_bShuttingDown = false; // input is refused, the station is being stopped
    bool m_bInShutdown = false;
    int m_nPaintCount = 0;
    // The key-down being passed on to the parents of the widget it was meant for.
    struct KeyDownSeen {
        const QEvent* pEvent = nullptr;
        int nKey = 0;
        Qt::KeyboardModifiers modifiers;
        QPointer<QWidget> pTarget;
    };
    KeyDownSeen m_keyDownSeen;
};
