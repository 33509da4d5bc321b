/*
 * Builds and paints the test station's control panel: read-only boxes, a result table, a legend, a
 * message log and a run counter. The constructor measures dialog units from a font, BuildControls
 * places the children with them, and LayoutMessageBox moves the lower part after a resize or a
 * legend change. Results go from the shared step list, results and comments into the table, whose
 * delegate asks the panel for the text colour. The device state has no widget of its own: a timer
 * compares the shared state with what was last painted, and paintEvent draws and records it.
 */
#include "ui/control_panel.h"
#include "station_model/trace.h"

#include "config/test_config.h"
#include "link/records.h"
#include "paneltests/step_descriptors.h"
#include "station_model/node_palette.h"
#include "station_model/run_state.h"
#include "ui/label.h"

#include <QCheckBox>
#include <QEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

// Multiplies in 64 bits, so that the product cannot overflow, and rounds halves away from zero: 7
// * 6 / 4 becomes (42 + 2) / 4 = 11, and -7 gives -11. Integer division cuts toward zero, which is
// why a negative product has the half subtracted. The denominator must be positive.
int MulDiv(int number, int numerator, int denominator) {
    const long long product = static_cast<long long>(number) * numerator;
    const long long half = denominator / 2;
    return static_cast<int>(product >= 0 ? (product + half) / denominator
                                         : (product - half) / denominator);
}

// How many rows the red/black rule looks at.
constexpr int kColourCheckRows = 22;
// How often the panel looks at the device state the indicator and device box show.
constexpr int kStatePollMs = 200;

// Paints every row's text in the panel's rule colour on white.
class ResultRowDelegate : public QStyledItemDelegate {
public:
    // Holds a reference, so the panel must stay alive as long as the table paints; the table is a
    // child of that panel.
    ResultRowDelegate(const CDlg_Control& panel, QObject* parent)
        : QStyledItemDelegate(parent), m_panel(panel) {}

protected:
    // Runs for each cell painted and asks the panel for the colour every time, so the items store
    // no colour and a repaint is enough to change it.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        const QColor text = m_panel.ResultRowColour();
        option->palette.setColor(QPalette::Text, text);
        // A selected cell is drawn with HighlightedText, so with Text alone the selected NG row
        // would lose the rule colour.
        option->palette.setColor(QPalette::HighlightedText, text);
        option->backgroundBrush = QBrush(Qt::white);
    }

private:
    const CDlg_Control& m_panel;
};

QColor PaletteColour(NodeRgb colour) {
    return QColor(colour.r, colour.g, colour.b);
}

// The key to the raw data view's colours, from the palette the view paints with.
class LegendKeyPicture : public QWidget {
public:
    explicit LegendKeyPicture(QWidget* parent) : QWidget(parent) {}

protected:
    // Draws downwards with a running y and a line height taken from the font, not from the
    // widget's height. When LayoutMessageBox makes the picture shorter, the lower groups are cut
    // off rather than squeezed.
    void paintEvent(QPaintEvent*) override {
        struct Entry {
            QColor colour;
            const char* text;
        };
        // Filled at the first paint and kept for later ones. Each group has three slots; an
        // invalid QColor marks an unused slot, which the loop below skips without taking up a
        // line.
        static const Entry kGroups[3][3] = {
            {{PaletteColour(kNodeFail), "unstable, open or short"},
             {PaletteColour(kNodePass), "good"},
             {PaletteColour(kNodeNotJudged), "not judged"}},
            {{PaletteColour(kNodeWithin), "within the limit"},
             {PaletteColour(kNodeAbove), "above +limit"},
             {PaletteColour(kNodeBelow), "below -limit"}},
            {{PaletteColour(kNodeCheckFail), "failed"},
             {PaletteColour(kNodeCheckPass), "passed"},
             {QColor(), ""}},
        };
        static const char* kTitles[3] = {"Preprocessing / Open-Short", "Sensing (reference)",
                                         "Cell limit / Range check"};
        QPainter painter(this);
        painter.fillRect(rect(), Qt::white);
        painter.setPen(QColor(160, 160, 160));
        // With a one pixel pen drawRect covers one pixel more than the rectangle's size, so the
        // right and bottom edges are pulled in to stay inside the widget.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
        QFont titleFont = font();
        titleFont.setBold(true);
        // At least 16 pixels, so that a small font still leaves a swatch 12 pixels high.
        const int lineHeight = std::max(16, QFontMetrics(font()).height() + 4);
        int y = 8;
        for (int group = 0; group < 3; ++group) {
            painter.setFont(titleFont);
            painter.setPen(QColor(40, 40, 40));
            painter.drawText(QRect(10, y, width() - 20, lineHeight),
                             Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(kTitles[group]));
            y += lineHeight;
            painter.setFont(font());
            for (const Entry& entry : kGroups[group]) {
                if (!entry.colour.isValid()) {
                    continue;
                }
                const QRect swatch(18, y + 2, 28, lineHeight - 4);
                painter.fillRect(swatch, entry.colour);
                painter.setPen(QColor(90, 90, 90));
                painter.drawRect(swatch.adjusted(0, 0, -1, -1));
                painter.setPen(QColor(40, 40, 40));
                painter.drawText(QRect(56, y, width() - 66, lineHeight),
                                 Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(entry.text));
                y += lineHeight;
            }
            y += 4;
        }
    }
};

} // namespace

// Tries whole point sizes from the given font's size downwards and stops at the first whose text
// width fits; if none does, the box ends at smallestPoints. Callers pass their full-size font, not
// the box's own: an earlier call may have shrunk that one, and a shorter text could then not grow
// back.
void FitTextToBox(QLineEdit& box, const QFont& font, int smallestPoints) {
    const QString text = box.text();
    const QMargins margins = box.textMargins();
    // The frame and the box's own inner margin on both sides.
    const int frame =
        box.hasFrame()
            ? 2 * (box.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, &box) + 2)
            : 4;
    const int room = box.width() - frame - margins.left() - margins.right() - 2;
    QFont fitted = font;
    // A font set in pixels reports a point size of -1; the maximum then starts the loop at
    // smallestPoints, so one size is still tried.
    const int largest = std::max(font.pointSize(), smallestPoints);
    for (int points = largest; points >= smallestPoints; --points) {
        fitted.setPointSize(points);
        if (QFontMetrics(fitted).horizontalAdvance(text) <= room) {
            break;
        }
    }
    box.setFont(fitted);
    // Whatever the size, the whole text can be read.
    box.setToolTip(text);
}

// The panel and the dialogs measure their dialog units with this font, so a change of face or size
// here rescales their layouts.
QFont DialogFont() {
    QFont font(HangulFaceName());
    font.setPointSize(8);
    return font;
}

DialogUnits DialogUnits::ForFont(const QFont& font) {
    // The average width of the 52 letters, rounded, and the character height: the base
    // units a dialog template's font gives.
    const QFontMetrics metrics(font);
    const int extent = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    DialogUnits units;
    // extent / 26 is twice the average letter width, so adding 1 and halving rounds it: 312 gives
    // 12, then 13 / 2 = 6, and 338 gives 13, then 14 / 2 = 7. The lower bound of 1 keeps the
    // controls from collapsing to nothing if the font yields no width.
    units.nBaseX = std::max(1, (extent / 26 + 1) / 2);
    units.nBaseY = std::max(1, metrics.height());
    return units;
}

// A horizontal unit is a quarter of the base width, a vertical one an eighth of the base height.
// With a base width of 6, X(170) is (1020 + 2) / 4 = 255 pixels.
int DialogUnits::X(int dlu) const {
    return MulDiv(dlu, nBaseX, 4);
}
int DialogUnits::Y(int dlu) const {
    return MulDiv(dlu, nBaseY, 8);
}

QRect DialogUnits::Rect(int x, int y, int width, int height) const {
    // Both edges are converted, as the template's rectangles are.
    const int left = X(x);
    const int top = Y(y);
    // Rectangles that touch in dialog units therefore also touch in pixels. With a base width of
    // 6, x 7 and width 7 give the edges 11 and 21, hence 10 pixels, while X(7) alone would give
    // 11.
    return QRect(left, top, X(x + width) - left, Y(y + height) - top);
}

QPoint DialogUnits::Point(int x, int y) const {
    return QPoint(X(x), Y(y));
}

// Answers false while it counts up to 1000, then true once and starts again at 0; from a count of
// 0 the 1001st call is the true one. paintEvent fills the background on that answer.
bool EraseRequestCounter::Request() {
    if (m_nCount >= 1000) {
        m_nCount = 0;
        DebugTraceText(" >> ");
        return true;
    }
    ++m_nCount;
    return false;
}

// Ready and serial share one colour. A value outside the listed states gets a middle grey,
// distinct from the dark grey of no device.
QColor PowerIndicatorColour(int deviceState) {
    switch (deviceState) {
    case DEVICE_STATE_READY:
    case DEVICE_STATE_SERIAL:
        return QColor(100, 255, 100);
    case DEVICE_STATE_DFU:
        return QColor(255, 255, 100);
    case DEVICE_STATE_NONE:
        return QColor(50, 50, 50);
    case DEVICE_STATE_RUNNING:
        return QColor(255, 128, 64);
    default:
        return QColor(150, 150, 150);
    }
}

// Takes characters 4 to 7 by position, without looking for a prefix: VID_1234&PID_5678 gives 1234.
// Four characters or fewer give an empty text, five to seven give what is there.
std::string ExtractVidText(const std::string& ids) {
    if (ids.size() <= 4) {
        return {};
    }
    return ids.substr(4, 4);
}

// Searches for the marker, then skips it and one separator character. In VID_1234&PID_5678 it is
// found at 9, so the text from 13 to the end, 5678, is returned.
std::string ExtractPidText(const std::string& ids) {
    const std::size_t at = ids.find("PID");
    // Also keeps substr from getting a start beyond the end, which would throw.
    if (at == std::string::npos || at + 4 >= ids.size()) {
        return {};
    }
    return ids.substr(at + 4);
}

CDlg_Control::CDlg_Control(QWidget* parent) : QWidget(parent) {
    // Laid out in the template's dialog units; the texts (versions, yield, comments) in a
    // face whose periods read as periods at the template's size.
    m_units = DialogUnits::ForFont(DialogFont());
    setFont(WithReadablePeriod(DialogFont()));
    resize(m_units.X(kTemplateWidth), m_units.Y(kTemplateHeight));
    // Needs the units and the panel font set above: the rectangles come from the first, the TEST
    // button's font and the row height from the second.
    BuildControls();
    // The check box is still unticked here, so this goes straight into LayoutMessageBox, which
    // gives the message box and the log line their first real places.
    SetLegendShown(false);

    m_pStatePoll = new QTimer(this);
    m_pStatePoll->setInterval(kStatePollMs);
    connect(m_pStatePoll, &QTimer::timeout, this, &CDlg_Control::PollDeviceState);
    m_pStatePoll->start();
}

CDlg_Control::~CDlg_Control() = default;

// Takes a rectangle already in pixels, unlike MakeStatic, which takes dialog units. With NoFocus
// the box stays out of the Tab order, and the focus loop at the end of BuildControls passes it by.
QLineEdit* CDlg_Control::MakeBox(const QRect& rect, const char* name) {
    auto* box = new QLineEdit(this);
    box->setObjectName(QString::fromUtf8(name));
    box->setGeometry(rect);
    box->setReadOnly(true);
    box->setFocusPolicy(Qt::NoFocus);
    return box;
}

QLabel* CDlg_Control::MakeStatic(const QString& text, int x, int y, int width, int height) {
    auto* label = new QLabel(text, this);
    label->setGeometry(m_units.Rect(x, y, width, height));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

// Runs once, from the constructor. Qt stacks siblings in the order they are made, so the order
// matters where rectangles overlap, and the loop over the children must stay behind the last
// control.
void CDlg_Control::BuildControls() {
    const DialogUnits& u = m_units;

    // Group frames first, so that the controls inside lie above them.
    auto* deviceGroup = new QGroupBox(QStringLiteral("Device Info"), this);
    deviceGroup->setGeometry(u.Rect(6, 31, 244, 80));
    auto* progressGroup = new QGroupBox(QStringLiteral("Progress"), this);
    progressGroup->setGeometry(u.Rect(99, 169, 204, 33));

    MakeStatic(QStringLiteral("Barcode"), 13, 13, 28, 8);
    m_pBarcodeBox = MakeBox(u.Rect(43, 11, 114, 14), "barcodeBox");
    m_pBarcodeBox->setAlignment(Qt::AlignCenter);

    m_pSettingsButton = new QPushButton(QStringLiteral("Operation Settings"), this);
    m_pSettingsButton->setGeometry(u.Rect(162, 11, 82, 14));
    connect(m_pSettingsButton, &QPushButton::clicked, this, &CDlg_Control::settingsClicked);

    MakeStatic(QStringLiteral("Power"), 257, 16, 22, 8);
    // A bare rectangle without a widget: paintEvent fills it and PollDeviceState asks for its
    // repaint.
    m_rcPower = u.Rect(280, 12, 23, 18);

    m_pTestButton = new QPushButton(QStringLiteral("T E S T"), this);
    m_pTestButton->setGeometry(u.Rect(257, 35, 46, 76));
    QFont testFont = font();
    testFont.setPointSize(14);
    testFont.setBold(true);
    m_pTestButton->setFont(testFont);
    connect(m_pTestButton, &QPushButton::clicked, this, &CDlg_Control::testClicked);

    MakeStatic(QStringLiteral("Width"), 12, 46, 24, 8);
    m_pWidthBox = MakeBox(u.Rect(37, 43, 26, 14), "widthBox");
    MakeStatic(QStringLiteral("Height"), 12, 65, 24, 8);
    m_pHeightBox = MakeBox(u.Rect(37, 62, 26, 14), "heightBox");
    MakeStatic(QStringLiteral("FW Version"), 72, 46, 42, 8);
    m_pFwVersionBox = MakeBox(u.Rect(116, 43, 125, 14), "fwVersionBox");
    MakeStatic(QStringLiteral("BL Version"), 72, 65, 42, 8);
    m_pBootVersionBox = MakeBox(u.Rect(116, 62, 125, 14), "blVersionBox");
    for (QLineEdit* box : {m_pWidthBox, m_pHeightBox, m_pFwVersionBox, m_pBootVersionBox}) {
        box->setAlignment(Qt::AlignCenter);
    }

    MakeStatic(QStringLiteral("FW Update"), 14, 92, 38, 8);
    m_pUpdateProgressBox = MakeBox(u.Rect(55, 91, 37, 14), "updateProgressBox");
    m_pUpdateProgressBox->setAlignment(Qt::AlignCenter);
    m_pFwFileBox = MakeBox(u.Rect(103, 91, 138, 14), "fwFileBox");

    m_pStatusLabel = new CLabel(this, IDC_STATUS_LABEL, SS_CENTER | SS_CENTERIMAGE);
    m_pStatusLabel->setObjectName(QStringLiteral("statusLabel"));
    m_pStatusLabel->setGeometry(u.Rect(14, 121, 279, 39));
    m_pStatusLabel->setFont(QFont(HangulFaceName(), 30));
    m_pStatusLabel->Attach();

    // Painted by PaintDeviceBox on the panel itself, so a child widget laid over this area would
    // hide it.
    m_rcDeviceBox = u.Rect(6, 169, 85, 33);

    m_pProgress = new QProgressBar(this);
    m_pProgress->setObjectName(QStringLiteral("progressBar"));
    m_pProgress->setGeometry(u.Rect(105, 181, 191, 14));
    m_pProgress->setRange(0, 100);
    m_pProgress->setValue(0);
    m_pProgress->setTextVisible(false);

    m_pResultList = new QTableWidget(0, 4, this);
    m_pResultList->setObjectName(QStringLiteral("resultList"));
    m_pResultList->setGeometry(u.Rect(7, 209, 296, 106));
    m_pResultList->setHorizontalHeaderLabels({QStringLiteral("#"), QStringLiteral("Operation"),
                                              QStringLiteral("Result"), QStringLiteral("Comment")});
    // The last width is just a starting value, since the Comment column is set to stretch below.
    const int widths[4] = {25, 140, 50, 225};
    for (int column = 0; column < 4; ++column) {
        m_pResultList->setColumnWidth(column, widths[column]);
        if (QTableWidgetItem* header = m_pResultList->horizontalHeaderItem(column)) {
            header->setTextAlignment(Qt::AlignCenter);
        }
    }
    m_pResultList->verticalHeader()->setVisible(false);
    // The height of a one-line row; ShowStepResults later fits the rows to their wrapped texts.
    m_pResultList->verticalHeader()->setDefaultSectionSize(QFontMetrics(font()).height() + 4);
    m_pResultList->setShowGrid(false);
    m_pResultList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pResultList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_pResultList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The Comment column takes what the other columns leave of the list (less once the
    // scroll bar shows), and a comment wraps rather than running out of sight.
    m_pResultList->horizontalHeader()->setSectionResizeMode(kColumnComment, QHeaderView::Stretch);
    m_pResultList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_pResultList->setWordWrap(true);
    m_pResultList->setTextElideMode(Qt::ElideNone);
    // A view does not take ownership of its delegate, so the table is passed as the parent that
    // deletes it.
    m_pResultList->setItemDelegate(new ResultRowDelegate(*this, m_pResultList));
    QPalette listPalette = m_pResultList->palette();
    listPalette.setColor(QPalette::Base, Qt::white);
    // The selected (NG) row keeps its red text readable.
    listPalette.setColor(QPalette::Highlight, QColor(255, 236, 179));
    listPalette.setColor(QPalette::Inactive, QPalette::Highlight, QColor(255, 236, 179));
    m_pResultList->setPalette(listPalette);

    m_pShowLegend = new QCheckBox(QStringLiteral("Show Legend"), this);
    m_pShowLegend->setGeometry(u.Rect(7, 321, 59, 10));
    // Serves both a click and the setChecked in SetLegendShown.
    connect(m_pShowLegend, &QCheckBox::toggled, this, [this](bool) { LayoutMessageBox(); });

    // Beside "Show Legend": the runs since the window opened and a small reset button.
    m_pRunCounter = MakeStatic(QString(), 68, 321, 202, 10);
    m_pRunCounter->setObjectName(QStringLiteral("runCounter"));
    m_pRunCounter->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_pResetCounter = new QPushButton(QStringLiteral("Reset"), this);
    m_pResetCounter->setObjectName(QStringLiteral("resetCounterButton"));
    m_pResetCounter->setGeometry(u.Rect(272, 320, 31, 11));
    m_pResetCounter->setToolTip(QStringLiteral("Start the run counter again from 0"));
    connect(m_pResetCounter, &QPushButton::clicked, this, &CDlg_Control::ResetRunCounter);
    // Must follow the making of the label, into which it writes the text of a fresh tally.
    ResetRunCounter();

    m_pLegend = new LegendKeyPicture(this);
    m_pLegend->setObjectName(QStringLiteral("legendPicture"));
    // Kept at full size. LayoutMessageBox shrinks the widget but starts from this copy each time,
    // so the legend can grow back.
    m_rcLegendTemplate = u.Rect(7, 334, 295, 174);
    m_pLegend->setGeometry(m_rcLegendTemplate);

    m_pMessageBox = new QPlainTextEdit(this);
    m_pMessageBox->setObjectName(QStringLiteral("messageBox"));
    // A starting place; LayoutMessageBox sets the final position and height.
    m_pMessageBox->setGeometry(u.Rect(7, 494, 296, 59));
    m_pMessageBox->setReadOnly(true);
    m_pMessageBox->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_pMessageBox->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Past this number of lines the box drops the oldest, so the log does not grow without limit.
    m_pMessageBox->setMaximumBlockCount(kMessageLinesKept);

    // Under the message box: the file name of the last log written.
    m_pLastLog = new QLabel(this);
    m_pLastLog->setObjectName(QStringLiteral("lastLog"));
    m_pLastLog->setText(QStringLiteral("Last log: -"));

    // Space and Esc typed anywhere inside the panel stop here. A click leaves the keyboard
    // focus where it was, so that using the mouse in the panel does not leave Space without
    // its TEST; the controls still take the focus from the Tab key.
    installEventFilter(this);
    // findChildren goes through all levels, so the inner parts of the table and the text box are
    // covered too. A widget made after this loop has to install the filter itself, as
    // SetLineDbWaiting does for its label.
    for (QWidget* child : findChildren<QWidget*>()) {
        child->installEventFilter(this);
        // Tests the click bit, so strong and wheel focus match as well, while a NoFocus widget
        // does not gain a place in the Tab order.
        if ((child->focusPolicy() & Qt::ClickFocus) != 0) {
            child->setFocusPolicy(Qt::TabFocus);
        }
    }
}

// Returning true stops the event before the watched widget sees it, so Space does not press a
// focused button here and the key does not travel up to the window. Other keys pass on.
bool CDlg_Control::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    // ShortcutOverride comes ahead of the key press and asks whether a widget wants the key
    // itself; accepting it keeps a shortcut on that key from firing. All three types carry a
    // QKeyEvent, which makes the cast valid.
    if (type == QEvent::KeyPress || type == QEvent::KeyRelease ||
        type == QEvent::ShortcutOverride) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Space || key->key() == Qt::Key_Escape) {
            event->accept();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The signal goes out last, so a receiver already finds the label and the stored text and size
// updated. It is sent for a repeated text too.
void CDlg_Control::SetStatusLabel(const QString& text, QColor colour, int pointSize) {
    m_strStatusLabel = text;
    m_nStatusLabelPointSize = pointSize;
    m_pStatusLabel->SetPointSize(pointSize).SetForeColor(colour).SetCaption(text);
    emit statusLabelSet(text);
}

// Lists the steps with empty results and comments. The last entry of the step list gets no row:
// five ids give rows 0 to 3.
void CDlg_Control::FillTestList() {
    // Done before the size check, so that a list too short for a row also clears what was shown.
    m_pResultList->setRowCount(0);
    const std::vector<int> steps = TestStepList;
    if (steps.size() < 2) {
        return;
    }
    const int rows = static_cast<int>(steps.size()) - 1;
    m_pResultList->setRowCount(rows);
    for (int row = 0; row < rows; ++row) {
        const QString texts[4] = {QString::number(row),
                                  QString::fromUtf8(TestStepDisplayName(steps[row])), QString(),
                                  QString()};
        for (int column = 0; column < 4; ++column) {
            auto* cell = new QTableWidgetItem(texts[column]);
            cell->setTextAlignment(Qt::AlignCenter);
            m_pResultList->setItem(row, column, cell);
        }
    }
}

// Matches row n to entry n of the step list, as FillTestList did, so the list must keep its order
// between the two calls. Texts are written first, then row heights, then the selection.
void CDlg_Control::ShowStepResults() {
    const std::vector<int> steps = TestStepList;
    // An empty step list makes this -1, and the loops then do not run. Otherwise the smaller count
    // keeps both the table and the list within bounds.
    const int rows = std::min(m_pResultList->rowCount(), static_cast<int>(steps.size()) - 1);
    auto setCell = [this](int row, int column, const QString& text) {
        QTableWidgetItem* cell = m_pResultList->item(row, column);
        // A position without an item comes back as null; the new cell gets the same centring as in
        // FillTestList.
        if (cell == nullptr) {
            cell = new QTableWidgetItem();
            cell->setTextAlignment(Qt::AlignCenter);
            m_pResultList->setItem(row, column, cell);
        }
        cell->setText(text);
        // A comment wider than its column can still be read in full.
        if (column == kColumnComment) {
            cell->setToolTip(text);
        }
    };
    for (int row = 0; row < rows; ++row) {
        const int id = steps[row];
        // Here -1 blanks the result but still shows the step's comment, 0 is a pass and 1 a
        // failure. With another value the row keeps what it shows.
        switch (TestResults.Get(id)) {
        case -1:
            setCell(row, kColumnResult, QString());
            setCell(row, kColumnComment, QString::fromStdString(TestComments.Get(id)));
            break;
        case 0:
            // An OK row keeps the comment it had.
            setCell(row, kColumnResult, QStringLiteral("OK"));
            break;
        case 1:
            setCell(row, kColumnResult, QStringLiteral("NG"));
            setCell(row, kColumnComment, QString::fromStdString(TestComments.Get(id)));
            break;
        default:
            break;
        }
    }
    // Every row is red once one is NG, so the NG row itself is brought into view and
    // selected; rows whose comment is wider than its column grow to show it whole.
    int firstNg = -1;
    for (int row = 0; row < rows; ++row) {
        const QTableWidgetItem* result = m_pResultList->item(row, kColumnResult);
        if (firstNg < 0 && result != nullptr && result->text() == QStringLiteral("NG")) {
            firstNg = row;
        }
        // Follows the writing of the texts, which decide the height, and comes before the
        // scrolling below, because it moves the rows.
        m_pResultList->resizeRowToContents(row);
    }
    if (firstNg >= 0) {
        m_pResultList->selectRow(firstNg);
        m_pResultList->scrollToItem(m_pResultList->item(firstNg, kColumnResult),
                                    QAbstractItemView::EnsureVisible);
    } else {
        // Takes away the mark of an earlier failure or of a click.
        m_pResultList->clearSelection();
    }
    // A changed cell repaints just itself, while one NG can change the colour of the whole list.
    m_pResultList->viewport()->update();
}

// Goes through the whole table for the exact text NG and gives -1 if there is none, whereas
// ResultRowColour stops after kColourCheckRows rows.
int CDlg_Control::FirstNgRow() const {
    for (int row = 0; row < m_pResultList->rowCount(); ++row) {
        const QTableWidgetItem* result = m_pResultList->item(row, kColumnResult);
        if (result != nullptr && result->text() == QStringLiteral("NG")) {
            return row;
        }
    }
    return -1;
}

// Reads the texts in the table, not the stored results, so the colour turns once ShowStepResults
// has written them. The delegate calls this for each cell it paints, so the scan has to stay
// cheap.
QColor CDlg_Control::ResultRowColour() const {
    const int rows = std::min(m_pResultList->rowCount(), kColourCheckRows);
    for (int row = 0; row < rows; ++row) {
        const QTableWidgetItem* cell = m_pResultList->item(row, kColumnResult);
        if (cell != nullptr && cell->text().contains(QStringLiteral("NG"))) {
            return QColor(255, 0, 0);
        }
    }
    return QColor(0, 0, 0);
}

// Adds no line break of its own: ab followed by cd makes one line, abcd. The separate cursor does
// not replace the one the user sees, and read-only blocks typing, not this insertion.
void CDlg_Control::AppendMessage(const QString& text) {
    QString plain = text;
    plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QTextCursor cursor(m_pMessageBox->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(plain);
    QScrollBar* bar = m_pMessageBox->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void CDlg_Control::ClearMessages() {
    m_pMessageBox->clear();
}

QString CDlg_Control::MessageText() const {
    return m_pMessageBox->toPlainText();
}

// PollDeviceState watches the state and the protocol but not the ids, so the repaint is requested
// here; otherwise new ids would wait for some other paint.
void CDlg_Control::SetDeviceIds(const std::string& ids) {
    m_strVid = QString::fromStdString(ExtractVidText(ids));
    m_strPid = QString::fromStdString(ExtractPidText(ids));
    update();
}

// A 0 leaves its box blank, for each side on its own.
void CDlg_Control::SetDeviceSize(int width, int height) {
    m_pWidthBox->setText(width == 0 ? QString() : QString::number(width));
    m_pHeightBox->setText(height == 0 ? QString() : QString::number(height));
}

void CDlg_Control::SetFwVersionText(const QString& text) {
    m_pFwVersionBox->setText(text.isEmpty() ? QStringLiteral("Device Empty") : text);
}

void CDlg_Control::SetBootVersionText(const QString& text) {
    m_pBootVersionBox->setText(text.isEmpty() ? QStringLiteral("Device Empty") : text);
}

void CDlg_Control::SetFwFileText(const QString& text) {
    m_pFwFileBox->setText(text);
}

void CDlg_Control::SetProgress(int percent) {
    // QProgressBar ignores a value outside its range, so without the clamp 120 would leave the old
    // value standing instead of showing 100.
    m_pProgress->setValue(std::clamp(percent, 0, 100));
}

int CDlg_Control::Progress() const {
    return m_pProgress->value();
}

void CDlg_Control::SetBarcodeText(const QString& text) {
    m_pBarcodeBox->setText(text);
    // Starts from the panel's font, so a short barcode after a long one gets its full size back.
    FitTextToBox(*m_pBarcodeBox, font());
}

void CDlg_Control::SetUpdateProgressText(const QString& text) {
    m_pUpdateProgressBox->setText(text);
}

void CDlg_Control::SetLegendShown(bool shown) {
    if (m_pShowLegend->isChecked() != shown) {
        m_pShowLegend->setChecked(shown); // lays out through toggled
    } else {
        // toggled fires on a change alone, so the unchanged case has to lay out by itself.
        LayoutMessageBox();
    }
}

// Makes the label at the first call. A count of 0 or below hides it but keeps it for the next
// call.
void CDlg_Control::SetLineDbWaiting(long long waiting) {
    if (m_pLineDbLabel == nullptr) {
        m_pLineDbLabel = new QLabel(this);
        m_pLineDbLabel->setObjectName(QStringLiteral("lineDbLabel"));
        // In the free band between the device box and the status label, on the right.
        m_pLineDbLabel->setGeometry(m_units.Rect(150, 111, 153, 9));
        m_pLineDbLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        m_pLineDbLabel->installEventFilter(this);
    }
    if (waiting > 0) {
        m_pLineDbLabel->setText(QStringLiteral("Line DB: %1 waiting").arg(waiting));
        m_pLineDbLabel->show();
    } else {
        m_pLineDbLabel->clear();
        m_pLineDbLabel->hide();
    }
}

// isVisible is also false while the window is hidden, so the answer is then empty even with a
// count set.
QString CDlg_Control::LineDbText() const {
    return m_pLineDbLabel != nullptr && m_pLineDbLabel->isVisible() ? m_pLineDbLabel->text()
                                                                    : QString();
}

// Divides the height from the legend's top to the bottom among legend, message box and log line.
// With the legend off, the box takes over its place.
void CDlg_Control::LayoutMessageBox() {
    const bool shown = m_pShowLegend->isChecked();
    // The box and the last log's line end where the window does (the raw data view's bottom
    // in the station window), whatever the screen: a window smaller than the screen must
    // not cut them. A panel on its own ends at its own bottom.
    const QWidget* top = window();
    // In the panel's own coordinates: pos() is measured from the parent, so this fits as long as
    // the parent starts at the top of the window.
    const int bottom = top != nullptr && top != this
                           ? top->height() - pos().y() - kWindowBottomMargin
                           : height() - kPanelBottomMargin;
    const int logLineHeight = QFontMetrics(m_pLastLog->font()).height() + 4;
    // A few lines of the box always show: three messages and the empty line after the last.
    const int minimumHeight = 4 * QFontMetrics(m_pMessageBox->font()).lineSpacing() +
                              2 * m_pMessageBox->frameWidth() +
                              2 * static_cast<int>(m_pMessageBox->document()->documentMargin()) + 2;
    QRect legend = m_rcLegendTemplate;
    int boxTop = legend.top();
    if (shown) {
        // The legend gives up its lower part when the window leaves too little below it.
        const int room = bottom - legend.top() - kLegendGap - minimumHeight - logLineHeight - 2;
        // With a template height of 250, a room of 120 gives a legend of 120 and leaves the box
        // exactly minimumHeight. A room of -30 gives 0, and the legend is then hidden.
        legend.setHeight(std::clamp(room, 0, m_rcLegendTemplate.height()));
        boxTop = legend.top() + legend.height() + kLegendGap;
    }
    // The minimum wins over the bottom edge: in a very low window the box keeps its few lines and
    // runs past it.
    const int boxHeight = std::max(bottom - boxTop - logLineHeight - 2, minimumHeight);
    m_pLegend->setGeometry(legend);
    m_pLegend->setVisible(shown && legend.height() > 0);

    // The newest lines stay in view whatever the new height.
    m_pMessageBox->setGeometry(legend.x(), boxTop, legend.width(), boxHeight);
    m_pLastLog->setGeometry(legend.x(), boxTop + boxHeight + 2, legend.width(), logLineHeight);
    ScrollMessagesToNewest();
    SetLastLogPath(m_strLastLogPath); // elided to the new width
    update();
}

// Moves the text cursor to the end, which also drops a selection, and then the scroll bar; once
// immediately and once more from the event loop.
void CDlg_Control::ScrollMessagesToNewest() {
    QPlainTextEdit* box = m_pMessageBox;
    auto toNewest = [box] {
        QTextCursor end(box->document());
        end.movePosition(QTextCursor::End);
        box->setTextCursor(end);
        box->ensureCursorVisible();
        QScrollBar* bar = box->verticalScrollBar();
        bar->setValue(bar->maximum());
    };
    toNewest();
    // The range follows the new height once the box has laid its text out again.
    QTimer::singleShot(0, box, toNewest);
}

// Each call raises exactly one of nOk and nNg along with nTotal, so the two keep adding up to the
// total.
void RunTally::Record(bool ok, qint64 cycleMs) {
    ++nTotal;
    ++(ok ? nOk : nNg);
    // A negative time is stored as 0, because Text takes a value below 0 to mean no run yet and
    // prints a dash.
    nLastCycleMs = std::max<qint64>(cycleMs, 0);
}

// Three runs with two OK and a last cycle of 12340 ms give a yield of 66.7 % and a last time of
// 12.3 s. The dash before the first run also avoids dividing by zero.
QString RunTally::Text() const {
    const QString yield = nTotal > 0
                              ? QString::number(100.0 * nOk / nTotal, 'f', 1) + QStringLiteral(" %")
                              : QStringLiteral("-");
    const QString last = nLastCycleMs >= 0
                             ? QString::number(nLastCycleMs / 1000.0, 'f', 1) + QStringLiteral(" s")
                             : QStringLiteral("-");
    // The last arg call fills %4 and %5 in one pass, so the percent sign in the yield text is not
    // searched for a place marker.
    return QStringLiteral("Runs %1  OK %2  NG %3  Yield %4  Last %5")
        .arg(nTotal)
        .arg(nOk)
        .arg(nNg)
        .arg(yield, last);
}

void CDlg_Control::RecordRun(bool ok, qint64 cycleMs) {
    m_stTally.Record(ok, cycleMs);
    m_pRunCounter->setText(m_stTally.Text());
}

void CDlg_Control::ResetRunCounter() {
    m_stTally = RunTally{};
    m_pRunCounter->setText(m_stTally.Text());
}

// Stores the full path because LayoutMessageBox calls this again to cut the text to a new width.
// An empty path, or one ending in a separator, shows a dash.
void CDlg_Control::SetLastLogPath(const QString& path) {
    m_strLastLogPath = path;
    QString name = path;
    // Whichever separator comes last counts: logs\day/a.txt gives a.txt. With neither, both
    // searches give -1 and the whole path is the name.
    const qsizetype slash =
        std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    if (slash >= 0) {
        name = path.mid(slash + 1);
    }
    const QString text =
        QStringLiteral("Last log: ") + (name.isEmpty() ? QStringLiteral("-") : name);
    const int room = std::max(0, m_pLastLog->width() - 4);
    // Cutting in the middle keeps the end of the file name readable.
    m_pLastLog->setText(QFontMetrics(m_pLastLog->font()).elidedText(text, Qt::ElideMiddle, room));
    m_pLastLog->setToolTip(path);
}

void CDlg_Control::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Until BuildControls has made the box there is nothing to lay out.
    if (m_pMessageBox != nullptr) {
        LayoutMessageBox();
    }
}

// Compares with what paintEvent recorded, not with the previous poll, so a change that has not
// reached the screen is asked for again at the next tick.
void CDlg_Control::PollDeviceState() {
    const int state = nDeviceState.load();
    const int protocol = ext_stConfig.nPROTOCOL;
    if (state != m_nPaintedPowerState || state != m_nPaintedBoxState ||
        protocol != m_nPaintedProtocol) {
        // The united rectangle encloses both parts, so the paint that follows can cover each one
        // whole and record both.
        update(m_rcPower.united(m_rcDeviceBox));
    }
}

// The text depends on state and protocol together: ready counts with protocol 0, serial with
// protocol 1, no device with either. Other pairs give an empty list and a box without text.
QStringList CDlg_Control::DeviceBoxLines() const {
    const int state = nDeviceState.load();
    const int protocol = ext_stConfig.nPROTOCOL;
    if (state == DEVICE_STATE_READY && protocol == 0) {
        return {QStringLiteral("VID : 0x") + m_strVid, QStringLiteral("PID : 0x") + m_strPid};
    }
    if (state == DEVICE_STATE_SERIAL && protocol == 1) {
        return {QStringLiteral("I2C Device")};
    }
    if (state == DEVICE_STATE_NONE) {
        return {QStringLiteral("Device Empty")};
    }
    return {};
}

// Leaves the pen and font changed and gives the text rectangles reaching past the box, so it
// relies on the clip and the save and restore around its call in paintEvent.
void CDlg_Control::PaintDeviceBox(QPainter& painter) {
    const QRect box = m_rcDeviceBox;
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(box.adjusted(0, 3, -1, -1));
    painter.fillRect(QRect(box.left() + 1, box.top() + 6, box.width() - 2, box.height() - 7),
                     QColor(240, 240, 240));

    const QStringList lines = DeviceBoxLines();
    const int state = nDeviceState.load();
    // 15 points, made smaller only where a face wider than the station's own would run
    // past the box.
    QFont boxFont(HangulFaceName());
    // Stops at the first size whose widest line fits with 8 pixels to spare. At 8 points the loop
    // ends whether the line fits or not, and the clip cuts what is left over.
    for (int points = 15; points >= 8; --points) {
        boxFont.setPointSize(points);
        const QFontMetrics metrics(boxFont);
        int widest = 0;
        for (const QString& line : lines) {
            widest = std::max(widest, metrics.horizontalAdvance(line));
        }
        if (widest + 8 <= box.width()) {
            break;
        }
    }
    painter.setFont(boxFont);
    painter.setPen(QColor(60, 60, 60));
    painter.setBackgroundMode(Qt::TransparentMode);
    auto textAt = [&](int x, int y, const QString& text) {
        painter.drawText(QRect(box.left() + x, box.top() + y, box.width() * 2, box.height()),
                         Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, text);
    };
    if (lines.size() == 2) {
        textAt(5, 5, lines[0]);
        textAt(5, 25, lines[1]);
    } else if (lines.size() == 1) {
        // A single line sits at 15 pixels, midway between the 5 and 25 of a pair.
        textAt(state == DEVICE_STATE_NONE ? 0 : 15, 15, lines[0]);
    }
}

void CDlg_Control::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // Has to come before the drawing below, because the fill also goes over the indicator and the
    // device box.
    if (m_eraseCounter.Request()) {
        painter.fillRect(rect(), palette().color(QPalette::Window));
    }
    // Read once, so that the recorded state is the one the indicator is filled with, even if the
    // shared value changes meanwhile.
    const int state = nDeviceState.load();
    // A paint shows the state only in the parts its region covers whole: a paint of another
    // part of the panel (a label, the list) must not count as a repaint of the indicator.
    const QRegion& region = event->region();
    auto covers = [&region](const QRect& part) {
        return region.intersected(part) == QRegion(part);
    };
    // If a partly covered indicator were recorded, PollDeviceState would see no difference and the
    // old colour would stay in the rest.
    if (covers(m_rcPower)) {
        m_nPaintedPowerState = state;
    }
    if (covers(m_rcDeviceBox)) {
        m_nPaintedBoxState = state;
        m_nPaintedProtocol = ext_stConfig.nPROTOCOL;
    }
    painter.fillRect(m_rcPower, PowerIndicatorColour(state));
    painter.save();
    painter.setClipRect(m_rcDeviceBox);
    PaintDeviceBox(painter);
    painter.restore();
}
