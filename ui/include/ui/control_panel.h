// CDlg_Control: the control panel on the left of the station window. Barcode, identity and
// versions of the controller, firmware file, the big status label, TEST and Operation
// Settings, the power indicator, progress, the step list with results and comments, the
// legend and the message box.
//
// Threading: a widget of the window thread. Its operations must be called there; the run
// thread reaches them through WidgetOperatorPanel (widget_operator.h), which carries each
// call to the window thread and waits. What TEST and Operation Settings do is the
// station's business: the panel only signals the presses.
#pragma once

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>
#include <QWidget>

#include <string>

class CLabel;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QTimer;

// The font of the station's dialog templates (8 points, Hangul-capable face) and the
// conversion of template geometry from dialog units to pixels for it.
QFont DialogFont();
struct DialogUnits {
    int nBaseX = 6;  // average character width of the dialog font, pixels
    int nBaseY = 13; // character height of the dialog font, pixels
    static DialogUnits ForFont(const QFont& font);
    int X(int dlu) const;
    int Y(int dlu) const;
    QRect Rect(int x, int y, int width, int height) const;
    QPoint Point(int x, int y) const;
};

// Sets the box's font to the largest size, from font's own down to smallestPoints, at
// which its whole text fits, and its tooltip to the text: a barcode box shows the whole
// barcode in the box's own geometry.
void FitTextToBox(QLineEdit& box, const QFont& font, int smallestPoints = 5);

// Background erase throttle of the panes: of every 1001 erase requests only the last is
// carried out (" >> " on standard output); the others are answered as done.
class EraseRequestCounter {
public:
    // True when this request erases.
    bool Request();
    int Count() const { return m_nCount; }

private:
    int m_nCount = 0;
};

// The power indicator's colour for a device state.
QColor PowerIndicatorColour(int deviceState);

// The VID and PID texts of SetDeviceIds: the 4 characters from position 4, and what
// follows the 4 characters that begin at the first "PID". Empty where the text is short.
std::string ExtractVidText(const std::string& ids);
std::string ExtractPidText(const std::string& ids);

// Control identifiers of the panel's template (kept for notifications and tests).
enum : int {
    IDC_STATUS_LABEL = 1009,
    IDC_LEGEND_PICTURE = 1017,
    IDC_MESSAGE_BOX = 1098,
};

// The runs since the window opened, as the panel's counter line shows them.
struct RunTally {
    int nTotal = 0;
    int nOk = 0;
    int nNg = 0;
    qint64 nLastCycleMs = -1; // -1: no run yet
    void Record(bool ok, qint64 cycleMs);
    // "Runs 3  OK 2  NG 1  Yield 66.7 %  Last 12.3 s"; "-" for the yield and the time
    // before the first run.
    QString Text() const;
};

class CDlg_Control : public QWidget {
    Q_OBJECT
public:
    // Template size in dialog units.
    static constexpr int kTemplateWidth = 310;
    static constexpr int kTemplateHeight = 634;
    // Result list columns.
    static constexpr int kColumnNumber = 0;
    static constexpr int kColumnOperation = 1;
    static constexpr int kColumnResult = 2;
    static constexpr int kColumnComment = 3;
    // The message box keeps this many lines; older ones scroll away for good. TEST empties
    // it, but runs started without an operator (auto start, repetitions) only add to it:
    // about 600 bytes a line stay in memory (the text and its layout), a few lines a run.
    static constexpr int kMessageLinesKept = 1000;

    explicit CDlg_Control(QWidget* parent = nullptr);
    ~CDlg_Control() override;

    // --- operations of the steps and timers (window thread) ---
    // Stores text and size, then sets the label's point size, colour and caption.
    void SetStatusLabel(const QString& text, QColor colour, int pointSize);
    // Writes each scheduled step's result and comment into its row.
    void ShowStepResults();
    // Rebuilds the rows from TestStepList: one per entry except the last (the end step).
    void FillTestList();
    // Appends the text to the message box as it is (the caller supplies the line ends).
    void AppendMessage(const QString& text);
    // Empties the message box (the station does it when TEST starts a run).
    void ClearMessages();
    // Extracts the VID and PID texts (see ExtractVidText) and repaints the device box.
    void SetDeviceIds(const std::string& ids);
    // Decimal numbers; an empty box for 0.
    void SetDeviceSize(int width, int height);
    // "Device Empty" for an empty text.
    void SetFwVersionText(const QString& text);
    void SetBootVersionText(const QString& text);
    void SetFwFileText(const QString& text);
    // 0 to 100 (clamped).
    void SetProgress(int percent);
    void SetBarcodeText(const QString& text);
    void SetUpdateProgressText(const QString& text);
    // Shows or hides the legend, ticks "Show Legend" to match and lays the message box out
    // below the legend or in its place. The panel starts with the legend hidden.
    void SetLegendShown(bool shown);
    // Lays the legend, the message box and the last log's line out again for the window's
    // height (the station window calls it when it is resized).
    void LayoutMessageBox();
    // The run counter: one more run with its verdict and cycle time; the Reset button (or
    // ResetRunCounter) starts it again from 0.
    void RecordRun(bool ok, qint64 cycleMs);
    void ResetRunCounter();
    const RunTally& Tally() const { return m_stTally; }
    // The file name of the last log written (the full path as its tooltip).
    void SetLastLogPath(const QString& path);
    // "Line DB: N waiting" above the status label, on the right, while the line database's
    // backlog N is above 0; nothing otherwise.
    void SetLineDbWaiting(long long waiting);
    QString LineDbText() const;

    // --- what the panel shows (for the window and the tests) ---
    QString StatusLabelText() const { return m_strStatusLabel; }
    int StatusLabelPointSize() const { return m_nStatusLabelPointSize; }
    QString VidText() const { return m_strVid; }
    QString PidText() const { return m_strPid; }
    QString MessageText() const;
    int Progress() const;
    // Text colour of every row of the result list now: red once any of the first 22 rows
    // shows "NG" as its result, black otherwise.
    QColor ResultRowColour() const;
    // The first row whose result is "NG", -1 when none is.
    int FirstNgRow() const;
    // The two lines the device box shows now ("" when it shows nothing there).
    QStringList DeviceBoxLines() const;
    // Pixel rectangles of the painted parts.
    QRect PowerIndicatorRect() const { return m_rcPower; }
    QRect DeviceBoxRect() const { return m_rcDeviceBox; }
    const DialogUnits& Units() const { return m_units; }

    CLabel* StatusLabel() const { return m_pStatusLabel; }
    QTableWidget* ResultList() const { return m_pResultList; }
    QPlainTextEdit* MessageBox() const { return m_pMessageBox; }
    QWidget* LegendPicture() const { return m_pLegend; }
    QCheckBox* ShowLegendCheck() const { return m_pShowLegend; }
    QPushButton* TestButton() const { return m_pTestButton; }
    QPushButton* SettingsButton() const { return m_pSettingsButton; }
    QLineEdit* BarcodeBox() const { return m_pBarcodeBox; }
    QLineEdit* WidthBox() const { return m_pWidthBox; }
    QLineEdit* HeightBox() const { return m_pHeightBox; }
    QLineEdit* FwVersionBox() const { return m_pFwVersionBox; }
    QLineEdit* BootVersionBox() const { return m_pBootVersionBox; }
    QLineEdit* UpdateProgressBox() const { return m_pUpdateProgressBox; }
    QLineEdit* FwFileBox() const { return m_pFwFileBox; }
    QProgressBar* ProgressBar() const { return m_pProgress; }
    QLabel* RunCounterLabel() const { return m_pRunCounter; }
    QPushButton* ResetCounterButton() const { return m_pResetCounter; }
    QLabel* LastLogLabel() const { return m_pLastLog; }

signals:
    // The TEST button (the station runs TestButton; Space reaches it through the window).
    void testClicked();
    // The Operation Settings button.
    void settingsClicked();
    // SetStatusLabel has put text on the status label (every call, in order).
    void statusLabelSet(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls();
    QLineEdit* MakeBox(const QRect& rect, const char* name);
    QLabel* MakeStatic(const QString& text, int x, int y, int width, int height);
    void ScrollMessagesToNewest();
    void PollDeviceState();
    void PaintDeviceBox(QPainter& painter);

    // Pixels the last log's line ends above the window's bottom (the raw data view's bottom
    // margin) or above the bottom of a panel on its own; between the legend and the box.
    static constexpr int kWindowBottomMargin = 35;
    static constexpr int kPanelBottomMargin = 4;
    static constexpr int kLegendGap = 10;

    DialogUnits m_units;
    QRect m_rcLegendTemplate; // the legend's place in the template
    QString m_strStatusLabel;
    int m_nStatusLabelPointSize = 0;
    QString m_strVid;
    QString m_strPid;
    EraseRequestCounter m_eraseCounter;
    // What the indicator and the device box were last painted whole for; a poll repaints
    // them when the state has changed since.
    int m_nPaintedPowerState = -1;
    int m_nPaintedBoxState = -1;
    int m_nPaintedProtocol = -1;

    QRect m_rcPower;
    QRect m_rcDeviceBox;
    CLabel* m_pStatusLabel = nullptr;
    QTableWidget* m_pResultList = nullptr;
    QPlainTextEdit* m_pMessageBox = nullptr;
    QWidget* m_pLegend = nullptr;
    QCheckBox* m_pShowLegend = nullptr;
    QPushButton* m_pTestButton = nullptr;
    QPushButton* m_pSettingsButton = nullptr;
    QLineEdit* m_pBarcodeBox = nullptr;
    QLineEdit* m_pWidthBox = nullptr;
    QLineEdit* m_pHeightBox = nullptr;
    QLineEdit* m_pFwVersionBox = nullptr;
    QLineEdit* m_pBootVersionBox = nullptr;
    QLineEdit* m_pUpdateProgressBox = nullptr;
    QLineEdit* m_pFwFileBox = nullptr;
    QProgressBar* m_pProgress = nullptr;
    QLabel* m_pRunCounter = nullptr;
    QPushButton* m_pResetCounter = nullptr;
    QLabel* m_pLastLog = nullptr;
    QString m_strLastLogPath;
    RunTally m_stTally;
    QTimer* m_pStatePoll = nullptr;
    QLabel* m_pLineDbLabel = nullptr; // made by the first SetLineDbWaiting
};
