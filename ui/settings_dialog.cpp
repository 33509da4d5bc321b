/*
 * Lets the operator choose which panel tests run and edit their limits, working on a copy of the
 * configuration that replaces the live one only after "Apply and Save". The dialog shows one list
 * row per test: a tick change goes through StoreRowKey into the copy, and a double click opens the
 * matching limit editor, whose values are copied back before RefreshSettingsList redraws the
 * texts. accept then reads all ticks again and derives the summary flags. m_bRefreshing keeps the
 * dialog's own updates of the list from being taken for operator input. OperationSettingsButton is
 * the outer step: it refuses during a run, makes the copy and commits it.
 */
#include "ui/settings_dialog.h"
#include "station_model/trace.h"

#include "paneltests/reference_files.h"
#include "station_model/run_state.h"
#include "ui/my_list_ctrl.h"
#include "ui/password_dialog.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QPushButton>
#include <QResizeEvent>
#include <QShowEvent>
#include <QStyledItemDelegate>

#include <algorithm>
#include <cstdio>

namespace {

// Indexed by the kRow constants, so the order must match them. The texts also serve as keys:
// EditTestSpec finds the row by comparing the clicked name with this table, so no two names may be
// equal.
constexpr const char* kRowNames[CDlg_OperationSettingEx::kRowCount] = {
    "Bootloader Version Check",
    "Bootloader Upgrade",
    "FW Version Check",
    "FW Upgrade",
    "OS-Single",
    "OS-Diff",
    "OS-Single(TDM)",
    "Ref-Single",
    "Ref-Diff",
    "CellPassFail-Single",
    "CellPassFail-Diff",
    "RangeChk-Single",
    "RangeChk-Diff",
    "DrawingTest_RX",
    "DrawingTest_TX",
};

// Geometry of the template, dialog units: x, y, width, height.
constexpr DluRect kOptionsGroupRect{7, 4, 337, 28};
// In the order of the boxes array in LayoutControls: auto start, auto close, barcode, firmware
// reset, save log.
constexpr DluRect kOptionBoxRects[5] = {
    {14, 15, 72, 10}, {90, 15, 56, 10}, {150, 15, 72, 10}, {226, 15, 54, 10}, {284, 15, 54, 10}};
constexpr DluRect kListGroupRect{7, 36, 337, 240};
constexpr DluRect kListRect{13, 48, 325, 222};
constexpr DluRect kApplyRect{224, 282, 64, 14};
constexpr DluRect kCancelRect{294, 282, 50, 14};

// The initial width of "Chk", and the width it takes when the dialog is resized.
constexpr int kCheckColumnWidth = 35;
// Must agree with the literals 25 and 50 in resizeEvent, which share out the width left beside
// this column.
constexpr int kCheckColumnWidthResized = 25;

// Text beyond 159 characters is cut off, not overrun. The longest use here has four int fields and
// stays well below that. The values go through C varargs unchecked, so their types must match the
// format.
template <typename... Values> std::string Format(const char* format, Values... values) {
    char text[160];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

// With a signature the test is described by frame count and node threshold, otherwise by reference
// and limits. A frame count of 20 and a threshold of 5 give "FrameCnt = 20, Node Threshold = 5".
std::string OsSpecText(int signature, int ref, int rx, int tx, int frameCount, int threshold) {
    if (signature == 0) {
        return Format("Ref = %d,\tRX_LIMIT = %d,\tTX_Limit = %d", ref, rx, tx);
    }
    return "FrameCnt = " + std::to_string(frameCount) +
           ", Node Threshold = " + std::to_string(threshold);
}

// The order is count, first, normal, last, while the type 6 editor has normal before first. All
// are ints, so the compiler would not notice a swap.
std::string DrawingSpecText(int count, int first, int normal, int last) {
    return Format("COUNT = %d, FIRST = %d, NORMAL = %d, LAST = %d", count, first, normal, last);
}

// The "SPEC" texts of the open/short rows hold tabs; the list shows each as a short gap
// instead of expanding it to a wide tab stop that pushes the limits out of the cell.
class SpecTextDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    // Changes only the text handed to the painter; the cell itself keeps its tabs.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        option->text.replace(QLatin1Char('\t'), QStringLiteral("   "));
    }
};

// The part of a path after its last separator ('/' or '\').
std::string FileNamePart(const std::string& path) {
    // For "C:\fw\app.bin" the last separator is at index 5, so the result is "app.bin". A path
    // without a separator comes back whole, and one that ends in a separator gives an empty name.
    const std::size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

} // namespace

// An index outside the table gives an empty string, never null.
const char* CDlg_OperationSettingEx::RowName(int row) {
    return row >= 0 && row < kRowCount ? kRowNames[row] : "";
}

// Builds the SPEC text from its arguments alone. The signature is passed in because it comes from
// the live configuration and not from the copy c.
std::string CDlg_OperationSettingEx::SpecText(int row, const TestConfig& c, int signature) {
    switch (row) {
    case kRowBootVersion:
        return c.strTARGETBOOTVER;
    case kRowBootUpgrade:
        return c.strBOOTFILE;
    case kRowFwVersion:
        return c.strTARGETFWVER;
    case kRowFwUpgrade:
        return c.strFWFILE;
    case kRowOsSingle:
        return OsSpecText(signature, c.nSENSING1_REF, c.nSENSING1_OS_LIMIT_RX,
                          c.nSENSING1_OS_LIMIT_TX, c.nSENSING1_OS_FRAME_CNT, c.nSENSING1_OS_TH);
    case kRowOsDiff:
        return OsSpecText(signature, c.nSENSING2_REF, c.nSENSING2_OS_LIMIT_RX,
                          c.nSENSING2_OS_LIMIT_TX, c.nSENSING2_OS_FRAME_CNT, c.nSENSING2_OS_TH);
    case kRowOsTdm:
        // This row shows reference and limits whatever the signature is, in line with its editor,
        // which does not depend on the signature either.
        return Format("Ref = %d,\tRX_LIMIT = %d,\tTX_Limit = %d", c.nSENSING1_OS_TDM_Ref,
                      c.nSENSING1_OS_TDM_RX, c.nSENSING1_OS_TDM_TX);
    case kRowRefSingle:
        return "LIMIT = " + std::to_string(c.nSENSING1_LIMIT);
    case kRowRefDiff:
        return "LIMIT = " + std::to_string(c.nSENSING2_LIMIT);
    case kRowCellSingle:
        return Format("RX_LIMIT = %d, TX_LIMIT = %d", c.nCELL_TEST_LIMIT_SINGLE_RX,
                      c.nCELL_TEST_LIMIT_SINGLE_TX);
    case kRowCellDiff:
        return Format("RX_LIMIT = %d, TX_LIMIT = %d", c.nCELL_TEST_LIMIT_DIFF_RX,
                      c.nCELL_TEST_LIMIT_DIFF_TX);
    case kRowRangeSingle:
    case kRowRangeDiff:
        // Both range rows share one strength and one maximum, so an edit from either row changes
        // both texts.
        return Format("STRENGTH = %d, MAXIMUM = %d", c.nRANGECHK_STRENGTH, c.nRANGECHK_MAXIMUM);
    case kRowDrawingRx:
        return DrawingSpecText(c.nDRAWING_COUNT_RX, c.nDRAWING_SHORT_RX_FIRST_TH,
                               c.nDRAWING_SHORT_RX_NORMAL_TH, c.nDRAWING_SHORT_RX_LAST_TH);
    case kRowDrawingTx:
        return DrawingSpecText(c.nDRAWING_COUNT_TX, c.nDRAWING_SHORT_TX_FIRST_TH,
                               c.nDRAWING_SHORT_TX_NORMAL_TH, c.nDRAWING_SHORT_TX_LAST_TH);
    default:
        return {};
    }
}

// Only a reference to workingCopy is kept, so it must outlive the dialog. Edits go into it at
// once, even if the dialog is cancelled later; dropping them then is up to the caller.
CDlg_OperationSettingEx::CDlg_OperationSettingEx(TestConfig& workingCopy, std::string programFolder,
                                                 QWidget* parent)
    : QDialog(parent), m_config(workingCopy), m_strProgramFolder(std::move(programFolder)),
      m_fnChooseFile(&ChooseFileToOpen) {
    setWindowTitle(QStringLiteral("Operation Setting"));
    setFont(DialogFont());
    // The units depend on the font set just before, and the layout depends on the units. The list
    // must have its size before FillSettingsList derives the column widths from it.
    m_units = DialogUnits::ForFont(font());
    const QSize templateSize(m_units.X(kTemplateWidth), m_units.Y(kTemplateHeight));
    setMinimumSize(templateSize);
    resize(templateSize);
    BuildControls();
    LayoutControls();
    FillSettingsList();

    // The working copy follows every tick change, also those the list makes itself (the
    // exclusive range rows) and those made with the keyboard, so that RefreshSettingsList,
    // which only adds ticks, shows the same state after a limit edit.
    connect(m_pList, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* cell) {
        // itemChanged also fires for text changes, hence the column test. Without the
        // m_bRefreshing test a refresh would damage paired keys: for nSENSING_OS 3, ticking
        // OS-Single first would store 1, and the OS-Diff tick would be lost before its turn.
        if (!m_bRefreshing && cell->column() == kColumnCheck) {
            StoreRowKey(cell->row());
        }
    });
    connect(m_pList, &CMyListCtrl::listNotify, this, &CDlg_OperationSettingEx::OnListNotify);
}

CDlg_OperationSettingEx::~CDlg_OperationSettingEx() = default;

void CDlg_OperationSettingEx::SetDialogRunner(DialogRunnerFunction runner) {
    m_fnRunDialog = std::move(runner);
}

// An empty chooser makes EditFile return without doing anything, so pass one only to replace the
// default.
void CDlg_OperationSettingEx::SetFileChooser(FileChooserFunction chooser) {
    m_fnChooseFile = std::move(chooser);
}

void CDlg_OperationSettingEx::BuildControls() {
    m_pOptionsGroup = new QGroupBox(QStringLiteral("Test Setting "), this);
    m_pOptionsGroup->setObjectName(QStringLiteral("optionsGroup"));

    // Each entry ties a member pointer for the box to the configuration key it drives, so one loop
    // can create and connect all five.
    struct Option {
        QCheckBox** box;
        const char* caption;
        const char* name;
        int TestConfig::*key;
    };
    const Option options[5] = {
        {&m_pAutoStart, " Auto Test Start", "autoStartBox", &TestConfig::nAUTOSTART},
        {&m_pAutoClose, " Auto Close", "autoCloseBox", &TestConfig::nAUTOCLOSE},
        {&m_pBarcode, " Barcode Check", "barcodeBox", &TestConfig::nBARCODE},
        {&m_pFwReset, " FW Reset", "fwResetBox", &TestConfig::nFWRESET},
        {&m_pSaveLog, "Save Log", "saveLogBox", &TestConfig::nLOG},
    };
    for (const Option& option : options) {
        auto* box = new QCheckBox(QString::fromLatin1(option.caption), this);
        box->setObjectName(QLatin1String(option.name));
        // Copied out of the entry because the options array is gone when this method returns,
        // while the connected lambda lives on.
        const auto key = option.key;
        // clicked fires for the operator's action only; setChecked in RefreshSettingsList does not
        // come back here.
        connect(box, &QCheckBox::clicked, this,
                [this, key](bool ticked) { m_config.*key = ticked ? 1 : 0; });
        *option.box = box;
    }

    m_pListGroup = new QGroupBox(QStringLiteral("Test List"), this);
    m_pListGroup->setObjectName(QStringLiteral("listGroup"));
    m_pList = new CMyListCtrl(this, kListControlId);
    m_pList->setObjectName(QStringLiteral("testList"));
    m_pList->SetGridLines(true);
    m_pList->SetCheckBoxes(true);
    m_pList->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_pList->verticalHeader()->setDefaultSectionSize(m_units.Y(12));
    // The list is the delegate's parent and deletes it; the view itself does not take ownership of
    // a delegate.
    m_pList->setItemDelegateForColumn(kColumnSpec, new SpecTextDelegate(m_pList));

    m_pApply = new QPushButton(QStringLiteral("Apply and Save"), this);
    m_pApply->setObjectName(QStringLiteral("applyButton"));
    m_pApply->setDefault(true);
    m_pCancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_pCancel->setObjectName(QStringLiteral("cancelButton"));
    // Stops Cancel from becoming the default button when focused, so Enter still applies.
    m_pCancel->setAutoDefault(false);
    connect(m_pApply, &QPushButton::clicked, this, &CDlg_OperationSettingEx::accept);
    connect(m_pCancel, &QPushButton::clicked, this, &CDlg_OperationSettingEx::reject);

    // The group boxes are drawn under the controls they frame.
    m_pOptionsGroup->lower();
    // The frames are siblings of the controls, so their place at the bottom of the stacking order
    // is what keeps the controls visible.
    m_pListGroup->lower();
}

// Runs once while the dialog is built and again on each resize. The positions are computed from
// the template each time, so repeated resizes add up no rounding error.
void CDlg_OperationSettingEx::LayoutControls() {
    // The template's layout; a larger window gives the extra room to the test list.
    const int extraW = std::max(0, width() - m_units.X(kTemplateWidth));
    // Never negative, so no control shrinks below its template size. A window 40 pixels wider than
    // the template gives the list and both frames 40 more and moves the two buttons right by 40,
    // while the check boxes stay.
    const int extraH = std::max(0, height() - m_units.Y(kTemplateHeight));
    const auto place = [this](QWidget* widget, const DluRect& r, int growW, int growH, int shiftX,
                              int shiftY) {
        QRect rect = m_units.Rect(r.x, r.y, r.w, r.h);
        // adjust moves the left and top edges by the shift, and the right and bottom edges by
        // shift plus growth, so a control can move, grow or do both.
        rect.adjust(shiftX, shiftY, shiftX + growW, shiftY + growH);
        widget->setGeometry(rect);
    };
    place(m_pOptionsGroup, kOptionsGroupRect, extraW, 0, 0, 0);
    QCheckBox* const boxes[5] = {m_pAutoStart, m_pAutoClose, m_pBarcode, m_pFwReset, m_pSaveLog};
    for (int i = 0; i < 5; ++i) {
        place(boxes[i], kOptionBoxRects[i], 0, 0, 0, 0);
    }
    place(m_pListGroup, kListGroupRect, extraW, extraH, 0, 0);
    place(m_pList, kListRect, extraW, extraH, 0, 0);
    place(m_pApply, kApplyRect, 0, 0, extraW, extraH);
    place(m_pCancel, kCancelRect, 0, 0, extraW, extraH);
}

// Rebuilds the list from nothing. Rows are added in table order, which makes the list row number
// equal to the kRow constant used everywhere else.
void CDlg_OperationSettingEx::FillSettingsList() {
    m_bRefreshing = true;
    m_pList->clear();
    m_pList->setRowCount(0);
    m_pList->setColumnCount(3);
    m_pList->setHorizontalHeaderLabels(
        {QStringLiteral("Chk"), QStringLiteral("Test Name"), QStringLiteral("SPEC")});
    for (int row = 0; row < kRowCount; ++row) {
        m_pList->AppendRow({QString(), QString::fromLatin1(kRowNames[row]), QString()});
    }
    const int clientWidth = m_pList->width() - 2 * m_pList->frameWidth();
    // The width beside the tick column is split 1 to 2 between name and SPEC. A client width of
    // 485 leaves 450, so the columns get 150 and 300.
    const int rest = std::max(0, clientWidth - kCheckColumnWidth);
    m_pList->setColumnWidth(kColumnCheck, kCheckColumnWidth);
    m_pList->setColumnWidth(kColumnName, rest / 3);
    m_pList->setColumnWidth(kColumnSpec, rest * 2 / 3);
    m_bRefreshing = false;
    // The flag was cleared just above, but the refresh sets it again for its own changes, so
    // filling the list stores nothing in the configuration.
    RefreshSettingsList();
}

// Brings list and check boxes in line with the working copy. It may also write to the copy, when
// empty reference paths get their defaults.
void CDlg_OperationSettingEx::RefreshSettingsList() {
    m_bRefreshing = true;
    TestConfig& c = m_config;
    const auto tickWhen = [this](int row, bool scheduled) {
        if (scheduled) {
            m_pList->SetRowChecked(row, true);
        }
    };
    tickWhen(kRowBootVersion, c.nCHECKBOOTVER != 0);
    tickWhen(kRowBootUpgrade, c.nBOOTUPDATE != 0);
    tickWhen(kRowFwVersion, c.nCHECKFWVER != 0);
    tickWhen(kRowFwUpgrade, c.nFWUPDATE != 0);
    // Bit 0 is the single test and bit 1 the diff test, so the value 2 ticks OS-Diff only.
    // nSENSING and nDRAWING_SHORT_EX are split in the same way, the latter into RX and TX.
    tickWhen(kRowOsSingle, (c.nSENSING_OS & 1) != 0);
    tickWhen(kRowOsDiff, (c.nSENSING_OS & 2) != 0);
    tickWhen(kRowOsTdm, c.nCHECK_TDM != 0);
    tickWhen(kRowRefSingle, (c.nSENSING & 1) != 0);
    tickWhen(kRowRefDiff, (c.nSENSING & 2) != 0);
    tickWhen(kRowCellSingle, c.nCELL_TEST_LIMIT_SINGLE_CHK != 0);
    tickWhen(kRowCellDiff, c.nCELL_TEST_LIMIT_DIFF_CHK != 0);
    tickWhen(kRowRangeSingle, c.nRANGECHK_SINGLE != 0);
    tickWhen(kRowRangeDiff, c.nRANGECHK_DIFF != 0);
    tickWhen(kRowDrawingRx, (c.nDRAWING_SHORT_EX & 1) != 0);
    tickWhen(kRowDrawingTx, (c.nDRAWING_SHORT_EX & 2) != 0);

    // Taken from the live configuration; the signature is not something this dialog edits.
    const int signature = ext_stConfig.nSIGNATURE;
    if (signature != 0) {
        // Both open/short tests default to the OS Test 1 reference files.
        const std::string folder = GetReferenceFolder(m_strProgramFolder);
        for (std::string* path : {&c.strSENSING1_OS_MAX_Path, &c.strSENSING2_OS_MAX_Path}) {
            // Only empty paths are filled, so a file chosen earlier stays. The defaults land in
            // the working copy and are kept if the dialog is accepted.
            if (path->empty()) {
                *path = folder + "/OS_Single_Max_Ref.csv";
            }
        }
        for (std::string* path : {&c.strSENSING1_OS_MIN_Path, &c.strSENSING2_OS_MIN_Path}) {
            if (path->empty()) {
                *path = folder + "/OS_Single_Min_Ref.csv";
            }
        }
    }

    for (int row = 0; row < kRowCount; ++row) {
        if (QTableWidgetItem* cell = m_pList->item(row, kColumnSpec)) {
            cell->setText(QString::fromStdString(SpecText(row, c, signature)));
        }
    }

    // Setting these from code emits no clicked signal, so the keys are not written back; a value
    // other than 0 or 1 stays as it is until accept.
    m_pAutoStart->setChecked(c.nAUTOSTART != 0);
    m_pAutoClose->setChecked(c.nAUTOCLOSE != 0);
    m_pBarcode->setChecked(c.nBARCODE != 0);
    m_pFwReset->setChecked(c.nFWRESET != 0);
    m_pSaveLog->setChecked(c.nLOG != 0);
    m_bRefreshing = false;
}

bool CDlg_OperationSettingEx::Ticked(int row) const {
    return m_pList->IsRowChecked(row);
}

// Writes the key behind one row from the ticks as they are now. It can run more than once for the
// same click, since the result depends on the ticks alone and not on the key's earlier value.
void CDlg_OperationSettingEx::StoreRowKey(int row) {
    TestConfig& c = m_config;
    // Builds a two-bit key from both rows, so it does not matter which of the two changed. First
    // unticked and second ticked gives 0 | 2 = 2.
    const auto pair = [this](int first, int second) {
        return (Ticked(first) ? 1 : 0) | (Ticked(second) ? 2 : 0);
    };
    switch (row) {
    case kRowBootVersion:
        c.nCHECKBOOTVER = Ticked(row) ? 1 : 0;
        break;
    case kRowBootUpgrade:
        c.nBOOTUPDATE = Ticked(row) ? 1 : 0;
        break;
    case kRowFwVersion:
        c.nCHECKFWVER = Ticked(row) ? 1 : 0;
        break;
    case kRowFwUpgrade:
        c.nFWUPDATE = Ticked(row) ? 1 : 0;
        break;
    case kRowOsSingle:
    case kRowOsDiff:
        c.nSENSING_OS = pair(kRowOsSingle, kRowOsDiff);
        break;
    case kRowOsTdm:
        c.nCHECK_TDM = Ticked(row) ? 1 : 0;
        break;
    case kRowRefSingle:
    case kRowRefDiff:
        c.nSENSING = pair(kRowRefSingle, kRowRefDiff);
        break;
    case kRowCellSingle:
        c.nCELL_TEST_LIMIT_SINGLE_CHK = Ticked(row) ? 1 : 0;
        break;
    case kRowCellDiff:
        c.nCELL_TEST_LIMIT_DIFF_CHK = Ticked(row) ? 1 : 0;
        break;
    case kRowRangeSingle:
    case kRowRangeDiff:
        // Ticked: this range check and not the other. The other row's own untick (the list
        // keeps the two exclusive) reaches its key through the tick-change handler.
        if (Ticked(row)) {
            // Both keys are set here, so the order of the two tick notifications does not matter:
            // going from single to diff ends with 0 and 1 either way.
            c.nRANGECHK_SINGLE = row == kRowRangeSingle ? 1 : 0;
            c.nRANGECHK_DIFF = row == kRowRangeDiff ? 1 : 0;
        } else {
            (row == kRowRangeSingle ? c.nRANGECHK_SINGLE : c.nRANGECHK_DIFF) = 0;
        }
        break;
    case kRowDrawingRx:
    case kRowDrawingTx:
        c.nDRAWING_SHORT_EX = pair(kRowDrawingRx, kRowDrawingTx);
        break;
    default:
        break;
    }
}

// Handles the list's mouse messages: a press stores the key of the row under the pointer, and a
// double click opens the editor of the clicked test.
void CDlg_OperationSettingEx::OnListNotify(int controlId, int mouseMessage, QPoint point) {
    if (controlId != kListControlId) {
        return;
    }
    if (mouseMessage == WM_LBUTTONDOWN_CODE) {
        const int row = m_pList->HitTestRow(point);
        // A negative row means the press hit no row, and there is no key to store.
        if (row >= 0) {
            StoreRowKey(row);
        }
    } else if (mouseMessage == WM_LBUTTONDBLCLK_CODE) {
        EditTestSpec(m_pList->ClickedItemName());
    }
}

// The editors opened from this dialog run through here, so a runner that was set replaces the
// modal loop for them. Its result is compared with QDialog::Accepted just as that of exec is.
int CDlg_OperationSettingEx::RunDialog(QDialog& dialog) {
    return m_fnRunDialog ? m_fnRunDialog(dialog) : dialog.exec();
}

// Used for both upgrade rows; the flag selects the file filter and the pair of keys.
void CDlg_OperationSettingEx::EditFile(bool bootloader) {
    if (!m_fnChooseFile) {
        return;
    }
    const QString chosen =
        m_fnChooseFile(this, QString::fromLatin1(bootloader ? kBootFileFilter : kFwFileFilter));
    // Cancelled: path and name both keep their former values.
    if (chosen.isEmpty()) {
        return;
    }
    // The full path and the bare name are always set together. The list shows only the name, so it
    // would not reveal a path that no longer matches.
    const std::string path = chosen.toStdString();
    (bootloader ? m_config.strBOOTFILEPATH : m_config.strFWFILEPATH) = path;
    (bootloader ? m_config.strBOOTFILE : m_config.strFWFILE) = FileNamePart(path);
    RefreshSettingsList();
}

// Each case fills an editor from the working copy, runs it and copies the members back only if it
// was accepted. Cases that end in break reach the refresh at the bottom; a cancelled editor
// returns before it.
void CDlg_OperationSettingEx::EditTestSpec(const QString& testName) {
    // A name that matches no row leaves -1, which falls to the default case, so nothing opens.
    int row = -1;
    for (int i = 0; i < kRowCount; ++i) {
        if (testName == QLatin1String(kRowNames[i])) {
            row = i;
        }
    }
    TestConfig& c = m_config;
    const bool signature = ext_stConfig.nSIGNATURE != 0;
    const auto accepted = [this](QDialog& dialog) {
        return RunDialog(dialog) == QDialog::Accepted;
    };

    switch (row) {
    case kRowBootVersion:
    case kRowFwVersion: {
        std::string& target = row == kRowBootVersion ? c.strTARGETBOOTVER : c.strTARGETFWVER;
        CDlgSpecInputType9 dialog(this);
        dialog.m_strText = target;
        if (accepted(dialog)) {
            target = dialog.m_strText;
        }
        RefreshSettingsList();
        return;
    }
    case kRowBootUpgrade:
    case kRowFwUpgrade:
        EditFile(row == kRowBootUpgrade);
        return;
    case kRowOsSingle:
    case kRowOsDiff:
        // The same condition as in OsSpecText, so the editor offers the values that the list is
        // showing.
        if (signature) {
            const bool first = row == kRowOsSingle;
            CDlgSpecInputType8 dialog(this);
            // Hands on this dialog's chooser, so that the browse buttons of the editor use a
            // replaced one too.
            dialog.SetFileChooser(m_fnChooseFile);
            dialog.m_nFrameCount = first ? c.nSENSING1_OS_FRAME_CNT : c.nSENSING2_OS_FRAME_CNT;
            dialog.m_nThreshold = first ? c.nSENSING1_OS_TH : c.nSENSING2_OS_TH;
            // With a signature these paths are no longer empty at this point, because the refresh
            // in the constructor has put in the defaults.
            dialog.m_strMinPath = first ? c.strSENSING1_OS_MIN_Path : c.strSENSING2_OS_MIN_Path;
            dialog.m_strMaxPath = first ? c.strSENSING1_OS_MAX_Path : c.strSENSING2_OS_MAX_Path;
            if (!accepted(dialog)) {
                return;
            }
            (first ? c.nSENSING1_OS_FRAME_CNT : c.nSENSING2_OS_FRAME_CNT) = dialog.m_nFrameCount;
            (first ? c.nSENSING1_OS_TH : c.nSENSING2_OS_TH) = dialog.m_nThreshold;
            (first ? c.strSENSING1_OS_MIN_Path : c.strSENSING2_OS_MIN_Path) = dialog.m_strMinPath;
            (first ? c.strSENSING1_OS_MAX_Path : c.strSENSING2_OS_MAX_Path) = dialog.m_strMaxPath;
        } else if (row == kRowOsSingle) {
            // The type 5 editor adds the deviation check and its limits. They are stored with the
            // rest but do not appear in the SPEC text.
            CDlgSpecInputType5 dialog(this);
            dialog.m_nRef = c.nSENSING1_REF;
            dialog.m_nRxLimit = c.nSENSING1_OS_LIMIT_RX;
            dialog.m_nTxLimit = c.nSENSING1_OS_LIMIT_TX;
            dialog.m_nStdCheck = c.nSENSING1_OS_STD_CHK;
            dialog.m_nRxStdLimit = c.nSENSING1_OS_LIMIT_RX_STD;
            dialog.m_nTxStdLimit = c.nSENSING1_OS_LIMIT_TX_STD;
            if (!accepted(dialog)) {
                return;
            }
            c.nSENSING1_REF = dialog.m_nRef;
            c.nSENSING1_OS_LIMIT_RX = dialog.m_nRxLimit;
            c.nSENSING1_OS_LIMIT_TX = dialog.m_nTxLimit;
            c.nSENSING1_OS_STD_CHK = dialog.m_nStdCheck;
            c.nSENSING1_OS_LIMIT_RX_STD = dialog.m_nRxStdLimit;
            c.nSENSING1_OS_LIMIT_TX_STD = dialog.m_nTxStdLimit;
        } else {
            // OS-Diff has no deviation keys here, hence the smaller type 1 editor.
            CDlgSpecInputType1 dialog(this);
            dialog.m_nRef = c.nSENSING2_REF;
            dialog.m_nRxLimit = c.nSENSING2_OS_LIMIT_RX;
            dialog.m_nTxLimit = c.nSENSING2_OS_LIMIT_TX;
            if (!accepted(dialog)) {
                return;
            }
            c.nSENSING2_REF = dialog.m_nRef;
            c.nSENSING2_OS_LIMIT_RX = dialog.m_nRxLimit;
            c.nSENSING2_OS_LIMIT_TX = dialog.m_nTxLimit;
        }
        break;
    case kRowOsTdm: {
        CDlgSpecInputType5 dialog(this);
        dialog.m_nRef = c.nSENSING1_OS_TDM_Ref;
        dialog.m_nRxLimit = c.nSENSING1_OS_TDM_RX;
        dialog.m_nTxLimit = c.nSENSING1_OS_TDM_TX;
        dialog.m_nStdCheck = c.nSENSING1_OS_TDM_STD_CHK;
        dialog.m_nRxStdLimit = c.nSENSING1_OS_TDM_RX_STD;
        dialog.m_nTxStdLimit = c.nSENSING1_OS_TDM_TX_STD;
        if (!accepted(dialog)) {
            return;
        }
        c.nSENSING1_OS_TDM_Ref = dialog.m_nRef;
        c.nSENSING1_OS_TDM_RX = dialog.m_nRxLimit;
        c.nSENSING1_OS_TDM_TX = dialog.m_nTxLimit;
        c.nSENSING1_OS_TDM_STD_CHK = dialog.m_nStdCheck;
        c.nSENSING1_OS_TDM_RX_STD = dialog.m_nRxStdLimit;
        c.nSENSING1_OS_TDM_TX_STD = dialog.m_nTxStdLimit;
        break;
    }
    case kRowRefSingle:
    case kRowRefDiff: {
        // A reference into the working copy, so the assignment after the editor reaches the right
        // key without choosing the row again.
        int& limit = row == kRowRefSingle ? c.nSENSING1_LIMIT : c.nSENSING2_LIMIT;
        CDlgSpecInputType2 dialog(this);
        dialog.m_nLimit = limit;
        if (!accepted(dialog)) {
            return;
        }
        limit = dialog.m_nLimit;
        break;
    }
    case kRowCellSingle:
    case kRowCellDiff: {
        const bool single = row == kRowCellSingle;
        int& rx = single ? c.nCELL_TEST_LIMIT_SINGLE_RX : c.nCELL_TEST_LIMIT_DIFF_RX;
        int& tx = single ? c.nCELL_TEST_LIMIT_SINGLE_TX : c.nCELL_TEST_LIMIT_DIFF_TX;
        CDlgSpecInputType3 dialog(this);
        dialog.m_nRxLimit = rx;
        dialog.m_nTxLimit = tx;
        if (!accepted(dialog)) {
            return;
        }
        rx = dialog.m_nRxLimit;
        tx = dialog.m_nTxLimit;
        break;
    }
    case kRowRangeSingle:
    case kRowRangeDiff: {
        // One pair of values serves both range rows, so the row clicked makes no difference here.
        CDlgSpecInputType4 dialog(this);
        dialog.m_nStrength = c.nRANGECHK_STRENGTH;
        dialog.m_nMaximum = c.nRANGECHK_MAXIMUM;
        if (!accepted(dialog)) {
            return;
        }
        c.nRANGECHK_STRENGTH = dialog.m_nStrength;
        c.nRANGECHK_MAXIMUM = dialog.m_nMaximum;
        break;
    }
    case kRowDrawingRx:
    case kRowDrawingTx: {
        // Selects the RX or TX set of keys once; the references below then serve for loading and
        // for storing.
        const bool rxRow = row == kRowDrawingRx;
        int& count = rxRow ? c.nDRAWING_COUNT_RX : c.nDRAWING_COUNT_TX;
        int& normal = rxRow ? c.nDRAWING_SHORT_RX_NORMAL_TH : c.nDRAWING_SHORT_TX_NORMAL_TH;
        int& first = rxRow ? c.nDRAWING_SHORT_RX_FIRST_TH : c.nDRAWING_SHORT_TX_FIRST_TH;
        int& last = rxRow ? c.nDRAWING_SHORT_RX_LAST_TH : c.nDRAWING_SHORT_TX_LAST_TH;
        // The count is brought into range before the editor opens and stays so even when
        // the editor is cancelled.
        count = std::clamp(count, 1, 10);
        CDlgSpecInputType6 dialog(this);
        dialog.m_nCount = count;
        dialog.m_nNormal = normal;
        dialog.m_nFirst = first;
        dialog.m_nLast = last;
        if (!accepted(dialog)) {
            return;
        }
        // Needed because the spin ranges bind only the arrows, not typed text. A typed count of 25
        // is stored as 10, a threshold of 95 as 90, and a box without digits reads as 0 and
        // becomes 10 for a threshold or 1 for the count.
        count = std::clamp(dialog.m_nCount, 1, 10);
        normal = std::clamp(dialog.m_nNormal, 10, 90);
        first = std::clamp(dialog.m_nFirst, 10, 90);
        last = std::clamp(dialog.m_nLast, 10, 90);
        break;
    }
    default:
        return;
    }
    RefreshSettingsList();
}

// Reads all ticks and check boxes again instead of relying on the notifications having kept the
// keys current. The limits need no such step, as the editors have already stored them.
void CDlg_OperationSettingEx::accept() {
    TestConfig& c = m_config;
    const auto tick = [this](int row) { return Ticked(row) ? 1 : 0; };

    c.nCHECKBOOTVER = tick(kRowBootVersion);
    c.nBOOTUPDATE = tick(kRowBootUpgrade);
    c.nCHECKFWVER = tick(kRowFwVersion);
    c.nFWUPDATE = tick(kRowFwUpgrade);

    // These flags have to be cleared first, because the helpers below only ever set them;
    // otherwise a flag from an earlier setting would survive after its tests were unticked.
    c.nIsSINGLE = 0;
    c.nIsDIFF = 0;
    c.nIsTDM = 0;
    // One ticked test of the group is enough. With OS-Single off and Ref-Single on, the second
    // call sets nIsSINGLE to 1 and the first leaves it alone.
    const auto markSingle = [&c](int on) {
        if (on != 0) {
            c.nIsSINGLE = 1;
        }
    };
    const auto markDiff = [&c](int on) {
        if (on != 0) {
            c.nIsDIFF = 1;
        }
    };

    // The same two-bit form that StoreRowKey writes: OS-Diff alone gives 0 | (1 << 1) = 2, and
    // both tests give 3.
    c.nSENSING_OS = tick(kRowOsSingle) | (tick(kRowOsDiff) << 1);
    markSingle(tick(kRowOsSingle));
    markDiff(tick(kRowOsDiff));

    c.nCHECK_TDM = tick(kRowOsTdm);
    if (c.nCHECK_TDM != 0) {
        c.nIsTDM = 1;
    }

    c.nSENSING = tick(kRowRefSingle) | (tick(kRowRefDiff) << 1);
    markSingle(tick(kRowRefSingle));
    markDiff(tick(kRowRefDiff));

    c.nCELL_TEST_LIMIT_SINGLE_CHK = tick(kRowCellSingle);
    c.nRANGECHK_SINGLE = tick(kRowRangeSingle);
    markSingle(c.nCELL_TEST_LIMIT_SINGLE_CHK);
    markSingle(c.nRANGECHK_SINGLE);
    c.nCELL_TEST_LIMIT_DIFF_CHK = tick(kRowCellDiff);
    c.nRANGECHK_DIFF = tick(kRowRangeDiff);
    markDiff(c.nCELL_TEST_LIMIT_DIFF_CHK);
    markDiff(c.nRANGECHK_DIFF);

    // The drawing tests need no preprocessed frame.
    c.nDRAWING_SHORT_EX = tick(kRowDrawingRx) | (tick(kRowDrawingTx) << 1);

    c.nLOG = m_pSaveLog->isChecked() ? 1 : 0;
    // Saving the log switches nFORM on as well. Unticking the log leaves nFORM as it was.
    if (c.nLOG != 0) {
        c.nFORM = 1;
    }
    c.nFWRESET = m_pFwReset->isChecked() ? 1 : 0;
    c.nAUTOCLOSE = m_pAutoClose->isChecked() ? 1 : 0;
    c.nAUTOSTART = m_pAutoStart->isChecked() ? 1 : 0;
    c.nBARCODE = m_pBarcode->isChecked() ? 1 : 0;

    // Comes last, since it ends the modal loop and the caller then takes over the working copy.
    QDialog::accept();
}

// From here on a change of width counts as the operator's and may replace the opening column
// widths.
void CDlg_OperationSettingEx::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    m_bShown = true;
}

void CDlg_OperationSettingEx::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // A resize event that arrives before BuildControls has made the list finds nothing to lay out.
    if (m_pList == nullptr) {
        return;
    }
    // Has to come before the column widths, which are computed from the list's new size.
    LayoutControls();
    // The opening widths stay until the operator resizes the window; from then on the
    // columns share the list's client width W as 25, (W - 25) / 3 and (2W - 50) / 3.
    if (!m_bShown || !event->oldSize().isValid() ||
        event->oldSize().width() == event->size().width()) {
        // Changes of height alone also end here, so they leave the column widths untouched.
        return;
    }
    // The viewport width already excludes the frame and a visible vertical scroll bar. At 625 the
    // columns get 25, 200 and 400, which fill it exactly.
    const int clientWidth = m_pList->viewport()->width();
    m_pList->setColumnWidth(kColumnCheck, kCheckColumnWidthResized);
    m_pList->setColumnWidth(kColumnName, (clientWidth - 25) / 3);
    m_pList->setColumnWidth(kColumnSpec, (2 * clientWidth - 50) / 3);
}

// Returns true only when the settings were accepted. On false the working copy may already hold
// edits, so the caller must not use it.
bool RunOperationSettings(QWidget* parent, TestConfig& workingCopy,
                          const std::string& programFolder, const OperationSettingsHooks& hooks) {
    // Runs both the password dialog and the settings dialog. It holds hooks by reference and is
    // used only inside this function.
    const auto run = [&hooks](QDialog& dialog) {
        return hooks.runDialog ? hooks.runDialog(dialog) : dialog.exec();
    };
    // The prompt is left out when the live configuration holds the "no password" value. Cancelling
    // it ends the call before the settings dialog is even built.
    if (ext_stConfig.strPASSWORD != kNoPassword) {
        CDlg_Password password([](const std::string& typed) { return VerifyPassword(typed); },
                               parent);
        if (run(password) != QDialog::Accepted) {
            return false;
        }
    }
    CDlg_OperationSettingEx dialog(workingCopy, programFolder, parent);
    if (hooks.runDialog) {
        dialog.SetDialogRunner(hooks.runDialog);
    }
    // Checked first because an empty hook would replace the default file chooser and leave the two
    // upgrade rows without an editor.
    if (hooks.chooseFile) {
        dialog.SetFileChooser(hooks.chooseFile);
    }
    return run(dialog) == QDialog::Accepted;
}

bool OperationSettingsButton(QWidget* parent, const std::string& programFolder,
                             const OperationSettingsHooks& hooks) {
    // While a test run is active the settings stay closed, so the live configuration is not
    // replaced under the run.
    if (ext_stTestPara.bTestStart) {
        return false;
    }
    // A full copy, so cancelling needs no undo: the edited copy is simply dropped.
    TestConfig workingCopy = ext_stConfig;
    if (!RunOperationSettings(parent, workingCopy, programFolder, hooks)) {
        return false;
    }
    // The only place here where the live configuration changes, in one assignment after everything
    // was accepted.
    ext_stConfig = workingCopy;
    ext_stTestPara.nSettingState = 0;
    DebugTrace("ext_stConfig->nSENSING_OS:%d\n", ext_stConfig.nSENSING_OS);
    std::fflush(stdout);
    return true;
}
