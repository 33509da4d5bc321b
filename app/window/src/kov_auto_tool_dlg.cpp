#include "app/window/kov_auto_tool_dlg.h"
#include "app/window/window_options.h"
#include "station_model/trace.h"

#include "config/test_config.h"
#include "sequencing/run_driver.h"
#include "station_model/run_state.h"
#include "ui/about_dialog.h"
#include "ui/barcode_dialog.h"
#include "ui/control_panel.h"
#include "ui/label.h"
#include "ui/raw_data_view.h"
#include "ui/settings_dialog.h"
#include "ui/widget_operator.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdio>

// The operator panel of the window: the widget adapter, plus the message list's clearing
// that the TEST button asks for before it requests a run.
class WindowOperatorPanel final : public OperatorPanel, public OperatorMessageList {
public:
    explicit WindowOperatorPanel(CDlg_Control& panel)
        : m_panel(panel), m_widgets(panel), m_invoker(&panel) {}

    void SetStatusLabel(const std::string& text, Rgb colour, int pointSize) override {
        m_widgets.SetStatusLabel(text, colour, pointSize);
    }
    void AppendMessage(const std::string& text) override { m_widgets.AppendMessage(text); }
    void ShowStepResults() override { m_widgets.ShowStepResults(); }
    void FillTestList() override { m_widgets.FillTestList(); }
    void SetDeviceIds(const std::string& text) override { m_widgets.SetDeviceIds(text); }
    void SetDeviceSize(int x, int y) override { m_widgets.SetDeviceSize(x, y); }
    void SetFwVersionText(const std::string& text) override { m_widgets.SetFwVersionText(text); }
    void SetBootVersionText(const std::string& text) override {
        m_widgets.SetBootVersionText(text);
    }
    void SetFwFileText(const std::string& text) override { m_widgets.SetFwFileText(text); }
    void SetProgress(int percent) override { m_widgets.SetProgress(percent); }
    void SetBarcodeText(const std::string& text) override { m_widgets.SetBarcodeText(text); }
    void SetUpdateProgressText(const std::string& text) override {
        m_widgets.SetUpdateProgressText(text);
    }
    void RepaintRawDataView() override { m_widgets.RepaintRawDataView(); }
    void KeepRunPicture(int step) override { m_widgets.KeepRunPicture(step); }
    void ClearRunPicture() override { m_widgets.ClearRunPicture(); }

    void ClearMessages() override {
        m_invoker.Call([this] { m_panel.ClearMessages(); });
    }

    void SetRawDataViewRepaint(std::function<void()> repaint) {
        m_widgets.SetRawDataViewRepaint(std::move(repaint));
    }
    void SetRunPictureKeeper(std::function<void(int)> keep, std::function<void()> clear) {
        m_widgets.SetRunPictureKeeper(std::move(keep), std::move(clear));
    }
    void Shutdown() {
        m_widgets.Shutdown();
        m_invoker.Shutdown();
    }

private:
    CDlg_Control& m_panel;
    WidgetOperatorPanel m_widgets;
    WindowThreadInvoker m_invoker;
};

namespace {

// How a close waits for a run thread to end, on the window's event loop.
constexpr int kShutdownPollMs = 10;
// The start-up placement: how often the frame's margins are looked at, and for how many
// looks (3 s).
constexpr int kPlacementCheckMs = 50;
constexpr int kPlacementChecksMax = 60;
constexpr auto kShutdownRunWait = std::chrono::seconds(5);

// The program icon: drawn here, the station has no icon files.
QIcon StationIcon() {
    QIcon icon;
    for (int size : {16, 32, 48}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath frame;
        frame.addRoundedRect(QRectF(0.5, 0.5, size - 1.0, size - 1.0), size / 6.0, size / 6.0);
        painter.fillPath(frame, QColor(40, 90, 160));
        painter.setPen(Qt::white);
        QFont font(HangulFaceName());
        font.setBold(true);
        font.setPixelSize(size * 2 / 3);
        painter.setFont(font);
        painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, QStringLiteral("K"));
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

bool VerifyTypedPassword(const std::string& typed, void*) {
    return VerifyPassword(typed);
}

} // namespace

bool IsTitleBarMinimiseHit(QPoint client) {
    return kTitleBarMinimiseRect.contains(client);
}

QRect RawDataViewGeometry(QSize window, int panelWidth) {
    return QRect(panelWidth, 5, std::max(0, window.width() - panelWidth - 15),
                 std::max(0, window.height() - 40));
}

CKovAutoToolDlg::CKovAutoToolDlg(StationFolders folders, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      m_stFolders(std::move(folders)) {
    setObjectName(QStringLiteral("CKovAutoToolDlg"));
    setWindowTitle(QString::fromUtf8(kMainWindowTitle));
    setWindowIcon(StationIcon());

    m_pControl = new CDlg_Control(this);
    m_pControl->move(0, 0);
    m_pControl->show();
    auto* view = new CDlg_RawDataView(this);
    m_pRawDataView = view;
    m_pBarcode = new CDlg_Barcode(this, QString());

    m_panelAdapter = std::make_unique<WindowOperatorPanel>(*m_pControl);
    m_panelAdapter->SetRawDataViewRepaint([view] { view->RequestRepaint(); });
    m_panelAdapter->SetRunPictureKeeper([view](int step) { view->KeepEndedRunPicture(step); },
                                        [view] { view->ClearEndedRunPicture(); });
    m_dialogsAdapter = std::make_unique<WidgetOperatorDialogs>(*this, m_pBarcode);
    m_dialogsAdapter->SetFocusHome([this] { RestoreKeyboardFocus(); });
    SetOperatorInterfaces(m_panelAdapter.get(), m_dialogsAdapter.get());

    BuildSystemMenu();
    m_station = std::make_unique<Station>(m_stFolders);
    connect(m_station.get(), &Station::closeRequested, this, &QWidget::close);
    connect(m_station.get(), &Station::runMenuStateChanged, this,
            &CKovAutoToolDlg::SetRunMenuState);
    connect(m_station.get(), &Station::repaintRequested, this, [this] {
        update();
        m_pControl->update();
    });
    connect(m_station.get(), &Station::runFinished, m_pControl, &CDlg_Control::RecordRun);
    connect(m_station.get(), &Station::testLogWritten, m_pControl, &CDlg_Control::SetLastLogPath);
    connect(m_station.get(), &Station::lineDbWaitingChanged, m_pControl,
            &CDlg_Control::SetLineDbWaiting);
    connect(m_pControl, &CDlg_Control::testClicked, this, [this] { OnTestButton(); });
    connect(m_pControl, &CDlg_Control::settingsClicked, this,
            &CKovAutoToolDlg::OnOperationSettings);

    // Key-downs are looked at before the widget they are meant for, as the original window
    // pre-translated its messages.
    qApp->installEventFilter(this);
}

CKovAutoToolDlg::~CKovAutoToolDlg() {
    qApp->removeEventFilter(this);
    Shutdown();
}

StartupCheck CKovAutoToolDlg::Initialise() {
    FitToScreen();
    // Folders, configuration, device and run state, step list, process check, timers; the
    // station also puts the system menu in its idle state.
    const StartupCheck check = m_station->Initialise();
    if (check != StartupCheck::Ok) {
        return check;
    }
    LayoutPanes();
    m_pControl->SetLegendShown(false);
    m_bFirstPaint = true;
    setWindowFlag(Qt::WindowMinimizeButtonHint, true);
    return check;
}

void CKovAutoToolDlg::SetScreenTile(int index, int count) {
    m_nTile = index;
    m_nTiles = count;
}

void CKovAutoToolDlg::SetCaptionAddition(const std::string& text) {
    const QString title = QString::fromUtf8(kMainWindowTitle);
    setWindowTitle(text.empty() ? title
                                : title + QStringLiteral(" - ") + QString::fromStdString(text));
}

QRect CKovAutoToolDlg::ScreenArea() const {
    // The screen (or this window's tile of it) less the window manager's panels and docks:
    // the frame must not reach under a task bar or off the screen.
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return {};
    }
    const QRect available = screen->availableGeometry();
    const ScreenTile tile = TileOfScreen(m_nTile, m_nTiles, available.width(), available.height());
    return QRect(available.x() + tile.nX, available.y() + tile.nY, tile.nWidth, tile.nHeight);
}

void CKovAutoToolDlg::FitToScreen() {
    // The whole window, title bar and frame included, covers the screen's available area (or
    // its tile of it) from its top left corner. The frame is known once the window manager
    // has framed it.
    const QRect area = ScreenArea();
    if (area.isEmpty()) {
        return;
    }
    const QMargins frame = windowHandle() != nullptr ? windowHandle()->frameMargins() : QMargins();
    m_fittedMargins = frame;
    resize(std::max(1, area.width() - frame.left() - frame.right()),
           std::max(1, area.height() - frame.top() - frame.bottom()));
    move(area.topLeft());
}

void CKovAutoToolDlg::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_bPlacedOnScreen) {
        m_bPlacedOnScreen = true;
        // The window manager frames the window after it is shown, and only then are the
        // frame's margins known: for a few seconds the window is fitted again whenever the
        // margins differ from those it was fitted with (an operator's move is left alone).
        auto* placement = new QTimer(this);
        placement->setInterval(kPlacementCheckMs);
        connect(placement, &QTimer::timeout, this, [this, placement] {
            const QMargins frame =
                windowHandle() != nullptr ? windowHandle()->frameMargins() : QMargins();
            if (frame != m_fittedMargins && !isMinimized() && !isMaximized() && !isFullScreen()) {
                FitToScreen();
            }
            if (++m_nPlacementChecks >= kPlacementChecksMax) {
                placement->stop();
                placement->deleteLater();
            }
        });
        QMetaObject::invokeMethod(this, &CKovAutoToolDlg::FitToScreen, Qt::QueuedConnection);
        placement->start();
        // The window opens with Space as TEST.
        RestoreKeyboardFocus();
    }
}

void CKovAutoToolDlg::RestoreKeyboardFocus() {
    if (m_bShuttingDown || m_pRawDataView == nullptr) {
        return;
    }
    if (isVisible() && !isActiveWindow()) {
        activateWindow();
    }
    m_pRawDataView->setFocus(Qt::OtherFocusReason);
}

void CKovAutoToolDlg::BuildSystemMenu() {
    m_pSystemMenu = new QMenu(this);
    m_pSystemMenu->setObjectName(QStringLiteral("systemMenu"));
    m_pMoveAction = m_pSystemMenu->addAction(QString::fromUtf8(kMoveMenuText));
    connect(m_pMoveAction, &QAction::triggered, this, [this] {
        if (m_bMenuIdle && windowHandle() != nullptr) {
            windowHandle()->startSystemMove();
        }
    });
    m_pMoveSeparator = m_pSystemMenu->addSeparator();
    m_pAboutAction = m_pSystemMenu->addAction(QString::fromUtf8(kAboutMenuText));
    // After the menu has closed, so that the box is the only thing modal.
    connect(m_pAboutAction, &QAction::triggered, this, &CKovAutoToolDlg::ShowAboutBox,
            Qt::QueuedConnection);
}

void CKovAutoToolDlg::SetRunMenuState(bool idle) {
    m_bMenuIdle = idle;
    const bool hasMove = m_pSystemMenu->actions().contains(m_pMoveAction);
    if (idle && !hasMove) {
        m_pSystemMenu->insertAction(m_pMoveSeparator, m_pMoveAction);
    } else if (!idle && hasMove) {
        m_pSystemMenu->removeAction(m_pMoveAction);
    }
    if (!idle) {
        m_ptPinned = pos();
    }
}

void CKovAutoToolDlg::OpenSystemMenu(QPoint globalPos) {
    if (!m_bShuttingDown) {
        m_pSystemMenu->popup(globalPos);
    }
}

void CKovAutoToolDlg::SetDialogRunner(DialogRunner runner) {
    m_fnDialogRunner = std::move(runner);
}

int CKovAutoToolDlg::RunDialog(QDialog& dialog) {
    return m_fnDialogRunner ? m_fnDialogRunner(dialog) : dialog.exec();
}

void CKovAutoToolDlg::ShowAboutBox() {
    if (m_bShuttingDown) {
        return;
    }
    CAboutDlg about(this);
    RunDialog(about);
}

TestButtonResult CKovAutoToolDlg::OnTestButton() {
    if (!m_station || m_bShuttingDown) {
        return TestButtonResult::AlreadyRunning; // nothing happens while the window closes
    }
    return m_station->TestButton();
}

void CKovAutoToolDlg::OnOperationSettings() {
    if (!m_station || m_bShuttingDown || ext_stTestPara.bTestStart) {
        return;
    }
    if (ext_stConfig.strPASSWORD != kNoPassword &&
        !Dialogs().AskPassword(VerifyTypedPassword, nullptr)) {
        return;
    }
    TestConfig working = ext_stConfig;
    CDlg_OperationSettingEx dialog(working, m_stFolders.strProgramFolder, this);
    if (RunDialog(dialog) != QDialog::Accepted || m_bShuttingDown) {
        return;
    }
    // An automatic start may have requested a run while the dialog was open: the record
    // the run reads is not replaced under it.
    if (ext_stTestPara.bTestStart) {
        Panel().AppendMessage("Settings not applied: a run has started\r\n");
        return;
    }
    ext_stConfig = working;
    ext_stTestPara.nSettingState = 0;
    DebugTrace("ext_stConfig->nSENSING_OS:%d\n", ext_stConfig.nSENSING_OS);
}

void CKovAutoToolDlg::LayoutPanes() {
    m_pControl->move(0, 0);
    m_pRawDataView->setGeometry(RawDataViewGeometry(size(), m_pControl->width()));
    m_pRawDataView->show();
    m_pControl->LayoutMessageBox();
}

bool CKovAutoToolDlg::PreTranslateKey(QWidget* target, const QKeyEvent& key) {
    // Space and Esc typed inside the control panel are the panel's to consume.
    const bool insidePanel = target == m_pControl || m_pControl->isAncestorOf(target);
    switch (key.key()) {
    case Qt::Key_Space:
        if (key.modifiers() & Qt::AltModifier) {
            OpenSystemMenu(mapToGlobal(QPoint(0, 0)));
            return true;
        }
        if (insidePanel) {
            return false;
        }
        // A held key repeats; only the press itself is the TEST button.
        if (!key.isAutoRepeat()) {
            OnTestButton();
        }
        return true;
    case Qt::Key_Escape:
        return !insidePanel; // never closes the window
    case Qt::Key_F5:
        m_station->CancelAutoClose();
        return false;
    case Qt::Key_F6:
        m_station->ClearRunRequest();
        return false;
    default:
        return false;
    }
}

bool CKovAutoToolDlg::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::KeyRelease) {
        m_keyDownSeen = {};
    }
    if (type != QEvent::KeyPress || m_bShuttingDown || !m_station) {
        return QWidget::eventFilter(watched, event);
    }
    auto* target = qobject_cast<QWidget*>(watched);
    if (target == nullptr || target->window() != this) {
        return QWidget::eventFilter(watched, event);
    }
    // A key a widget does not take travels on to its parents, and the application's
    // filter sees it again at each: act on it at the first.
    auto* key = static_cast<QKeyEvent*>(event);
    if (event == m_keyDownSeen.pEvent && key->key() == m_keyDownSeen.nKey &&
        key->modifiers() == m_keyDownSeen.modifiers && !m_keyDownSeen.pTarget.isNull() &&
        target->isAncestorOf(m_keyDownSeen.pTarget)) {
        m_keyDownSeen.pTarget = target;
        return false;
    }
    m_keyDownSeen = {event, key->key(), key->modifiers(), target};
    if (PreTranslateKey(target, *key)) {
        key->accept();
        return true;
    }
    return false;
}

bool CKovAutoToolDlg::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::NonClientAreaMouseButtonPress:
        OnTitleBarClick();
        break;
    case QEvent::NonClientAreaMouseMove:
        return true;
    default:
        break;
    }
    return QWidget::event(event);
}

void CKovAutoToolDlg::OnTitleBarClick() {
    const QPoint screenPoint = QCursor::pos();
    const QPoint client = mapFromGlobal(screenPoint);
    std::fprintf(stderr, "PT1=X::[%d] Y::[%d]  /  PT2=X::[%d] Y::[%d]\n", screenPoint.x(),
                 screenPoint.y(), client.x(), client.y());
    if (IsTitleBarMinimiseHit(client)) {
        std::fprintf(stderr, "PT1=X::[%d] Y::[%d]  /  PT2=X::[%d] Y::[%d]\n", screenPoint.x(),
                     screenPoint.y(), client.x(), client.y());
        QMetaObject::invokeMethod(this, &QWidget::showMinimized, Qt::QueuedConnection);
    }
}

void CKovAutoToolDlg::paintEvent(QPaintEvent* event) {
    ++m_nPaintCount;
    QWidget::paintEvent(event);
    if (m_bFirstPaint) {
        m_bFirstPaint = false;
        // Right after this paint: the link set-up pauses and opens devices.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_station && !m_bShuttingDown) {
                    m_station->SetupDeviceLink();
                    m_bDeviceLinkSetUp = true;
                }
            },
            Qt::QueuedConnection);
    }
}

void CKovAutoToolDlg::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    LayoutPanes();
}

void CKovAutoToolDlg::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // The window manager may let the window be dragged during a run: put it back.
    if (!m_bMenuIdle && isVisible() && pos() != m_ptPinned) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!m_bMenuIdle && pos() != m_ptPinned) {
                    move(m_ptPinned);
                }
            },
            Qt::QueuedConnection);
    }
}

void CKovAutoToolDlg::contextMenuEvent(QContextMenuEvent* event) {
    OpenSystemMenu(event->globalPos());
    event->accept();
}

void CKovAutoToolDlg::closeEvent(QCloseEvent* event) {
    if (m_bShutDown) {
        event->accept();
        return;
    }
    // The close may come from inside a modal loop (a message box or the barcode dialog that
    // the run thread waits on): the window stays until that loop has unwound and the run
    // thread has ended, so no frame of the window thread waits on the run thread that waits
    // on it.
    event->ignore();
    BeginShutdown();
}

void CKovAutoToolDlg::BeginShutdown() {
    if (m_bShuttingDown || m_bShutDown) {
        return;
    }
    m_bShuttingDown = true;
    m_pSystemMenu->close();
    // A run thread that waits on the window (a panel call, a message box, the barcode
    // dialog) is released: the open box closes and its calls return at once from now on.
    if (m_panelAdapter) {
        m_panelAdapter->Shutdown();
    }
    if (m_dialogsAdapter) {
        m_dialogsAdapter->Shutdown();
    }
    if (!IsTestRunThreadActive()) {
        QMetaObject::invokeMethod(this, &CKovAutoToolDlg::FinishClose, Qt::QueuedConnection);
        return;
    }
    // Take the controller away from the run, as the station does when it goes: the run loop
    // ends when the state leaves "run in progress".
    ext_stTestPara.bTestStart = false;
    nDeviceState = DEVICE_STATE_NONE;
    auto* poll = new QTimer(this);
    poll->setInterval(kShutdownPollMs);
    const auto deadline = std::chrono::steady_clock::now() + kShutdownRunWait;
    connect(poll, &QTimer::timeout, this, [this, poll, deadline] {
        if (IsTestRunThreadActive() && std::chrono::steady_clock::now() < deadline) {
            return;
        }
        poll->stop();
        poll->deleteLater();
        FinishClose();
    });
    poll->start();
}

void CKovAutoToolDlg::FinishClose() {
    Shutdown();
    close();
}

void CKovAutoToolDlg::Shutdown() {
    if (m_bShutDown || m_bInShutdown) {
        return;
    }
    m_bInShutdown = true;
    BeginShutdown();
    // The station stops its timers, ends the run and the flash thread within bounds, then
    // DG_UnRegHidDevNotify and DG_Close.
    m_station.reset();
    if (IsTestRunThreadActive()) {
        // A run thread that did not end still holds the adapters: they stay, shut down, for
        // the rest of the process.
        std::fprintf(stderr, "KovAutoTool: the run thread did not end; leaving it behind\n");
        (void)m_panelAdapter.release();
        (void)m_dialogsAdapter.release();
    } else {
        SetOperatorInterfaces(nullptr, nullptr);
        m_panelAdapter.reset();
        m_dialogsAdapter.reset();
    }
    m_bShutDown = true;
}
