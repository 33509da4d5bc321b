#include "ui/settings_dialog.h"
#include "station_model/trace.h"

#include "paneltests/reference_files.h"
#include "station_model/run_state.h"
#include "ui/label.h"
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
#include <initializer_list>
#include <iterator>
#include <memory>

namespace {

using C = TestConfig;
using Dlg = CDlg_OperationSettingEx;

// --- the rows of the test list ---

// What a row's tick schedules: its own key (1 ticked, 0 not), or its bit of the key a pair
// of rows shares; and the preprocessing a ticked row asks for at "Apply and Save".
struct RowTick {
    int C::*key;
    int bit = 0;
    int C::*scope = nullptr;
    bool exclusive = false; // the range rows: ticking one clears the other's key
};

// A row's "SPEC" text: a text key as it is, or a pattern whose "%d"s take the numbers in
// turn, in decimal.
struct RowSpec {
    std::string C::*text = nullptr;
    const char* pattern = nullptr;
    std::array<int C::*, 4> numbers{};
};

// A key of the working copy that a limit input dialog's value shows and takes back. The
// drawing values are brought into their range after "OK"; a count also before the editor
// opens, and it stays so when the editor is cancelled.
struct EditedKey {
    int C::*number = nullptr;
    std::string C::*text = nullptr;
    int low = 0;
    int high = 0; // low < high: clamped
    bool clampedOnOpening = false;

    constexpr EditedKey() = default;
    constexpr EditedKey(int C::*key) : number(key) {}
    constexpr EditedKey(std::string C::*key) : text(key) {}
};

// A row's editor: a limit input dialog whose values show the keys, in the dialog's order
// of values; or a file chooser that sets a path key and a name key.
struct RowEditor {
    std::unique_ptr<CDlgSpecInput> (*open)(QWidget* parent) = nullptr;
    std::array<EditedKey, 6> keys{};
    bool refreshWhenCancelled = false;
    const char* fileFilter = nullptr;
    std::string C::*pathKey = nullptr;
    std::string C::*nameKey = nullptr;

    bool IsSet() const { return open != nullptr || fileFilter != nullptr; }
};

// One row of the list. The open/short rows show another text and open another editor when
// [SIGNATURE] is set.
struct SettingsRow {
    const char* name;
    RowTick tick;
    RowSpec spec;
    RowEditor editor;
    RowSpec signatureSpec;
    RowEditor signatureEditor;
};

constexpr RowSpec Shown(std::string C::*key) {
    return {key};
}

constexpr RowSpec Pattern(const char* pattern, std::initializer_list<int C::*> numbers) {
    RowSpec spec{nullptr, pattern};
    std::copy(numbers.begin(), numbers.end(), spec.numbers.begin());
    return spec;
}

constexpr RowSpec OsLimitSpec(int C::*ref, int C::*rx, int C::*tx) {
    return Pattern("Ref = %d,\tRX_LIMIT = %d,\tTX_Limit = %d", {ref, rx, tx});
}

constexpr EditedKey Clamped(int C::*key, int low, int high, bool onOpening = false) {
    EditedKey edited(key);
    edited.low = low;
    edited.high = high;
    edited.clampedOnOpening = onOpening;
    return edited;
}

template <typename Dialog> std::unique_ptr<CDlgSpecInput> OpenDialog(QWidget* parent) {
    return std::make_unique<Dialog>(parent);
}

template <typename Dialog>
constexpr RowEditor Editor(std::initializer_list<EditedKey> keys,
                           bool refreshWhenCancelled = false) {
    RowEditor editor{&OpenDialog<Dialog>};
    std::copy(keys.begin(), keys.end(), editor.keys.begin());
    editor.refreshWhenCancelled = refreshWhenCancelled;
    return editor;
}

constexpr RowEditor FileChooser(const char* filter, std::string C::*path, std::string C::*name) {
    RowEditor editor;
    editor.fileFilter = filter;
    editor.pathKey = path;
    editor.nameKey = name;
    return editor;
}

// The type 9 editor refreshes the list also when it is closed without "OK".
constexpr RowEditor TargetVersionEditor(std::string C::*key) {
    return Editor<CDlgSpecInputType9>({key}, true);
}

constexpr RowEditor DrawingEditor(int C::*count, int C::*normal, int C::*first, int C::*last) {
    return Editor<CDlgSpecInputType6>({Clamped(count, 1, 10, true), Clamped(normal, 10, 90),
                                       Clamped(first, 10, 90), Clamped(last, 10, 90)});
}

constexpr RowSpec DrawingSpec(int C::*count, int C::*first, int C::*normal, int C::*last) {
    return Pattern("COUNT = %d, FIRST = %d, NORMAL = %d, LAST = %d", {count, first, normal, last});
}

constexpr RowEditor OsFrameEditor(int C::*frameCount, int C::*threshold, std::string C::*minPath,
                                  std::string C::*maxPath) {
    return Editor<CDlgSpecInputType8>({frameCount, threshold, minPath, maxPath});
}

constexpr RowSpec OsFrameSpec(int C::*frameCount, int C::*threshold) {
    return Pattern("FrameCnt = %d, Node Threshold = %d", {frameCount, threshold});
}

constexpr RowSpec kCellSpecSingle =
    Pattern("RX_LIMIT = %d, TX_LIMIT = %d",
            {&C::nCELL_TEST_LIMIT_SINGLE_RX, &C::nCELL_TEST_LIMIT_SINGLE_TX});
constexpr RowSpec kCellSpecDiff = Pattern(
    "RX_LIMIT = %d, TX_LIMIT = %d", {&C::nCELL_TEST_LIMIT_DIFF_RX, &C::nCELL_TEST_LIMIT_DIFF_TX});
constexpr RowSpec kRangeSpec =
    Pattern("STRENGTH = %d, MAXIMUM = %d", {&C::nRANGECHK_STRENGTH, &C::nRANGECHK_MAXIMUM});
// Both range rows edit the same two keys.
constexpr RowEditor kRangeEditor =
    Editor<CDlgSpecInputType4>({&C::nRANGECHK_STRENGTH, &C::nRANGECHK_MAXIMUM});

// The list's rows in list order. The drawing tests need no preprocessed frame.
constexpr SettingsRow kRows[] = {
    {"Bootloader Version Check",
     {&C::nCHECKBOOTVER},
     Shown(&C::strTARGETBOOTVER),
     TargetVersionEditor(&C::strTARGETBOOTVER)},
    {"Bootloader Upgrade",
     {&C::nBOOTUPDATE},
     Shown(&C::strBOOTFILE),
     FileChooser(Dlg::kBootFileFilter, &C::strBOOTFILEPATH, &C::strBOOTFILE)},
    {"FW Version Check",
     {&C::nCHECKFWVER},
     Shown(&C::strTARGETFWVER),
     TargetVersionEditor(&C::strTARGETFWVER)},
    {"FW Upgrade",
     {&C::nFWUPDATE},
     Shown(&C::strFWFILE),
     FileChooser(Dlg::kFwFileFilter, &C::strFWFILEPATH, &C::strFWFILE)},
    {"OS-Single",
     {&C::nSENSING_OS, 1, &C::nIsSINGLE},
     OsLimitSpec(&C::nSENSING1_REF, &C::nSENSING1_OS_LIMIT_RX, &C::nSENSING1_OS_LIMIT_TX),
     Editor<CDlgSpecInputType5>({&C::nSENSING1_REF, &C::nSENSING1_OS_LIMIT_RX,
                                 &C::nSENSING1_OS_LIMIT_TX, &C::nSENSING1_OS_STD_CHK,
                                 &C::nSENSING1_OS_LIMIT_RX_STD, &C::nSENSING1_OS_LIMIT_TX_STD}),
     OsFrameSpec(&C::nSENSING1_OS_FRAME_CNT, &C::nSENSING1_OS_TH),
     OsFrameEditor(&C::nSENSING1_OS_FRAME_CNT, &C::nSENSING1_OS_TH, &C::strSENSING1_OS_MIN_Path,
                   &C::strSENSING1_OS_MAX_Path)},
    {"OS-Diff",
     {&C::nSENSING_OS, 2, &C::nIsDIFF},
     OsLimitSpec(&C::nSENSING2_REF, &C::nSENSING2_OS_LIMIT_RX, &C::nSENSING2_OS_LIMIT_TX),
     Editor<CDlgSpecInputType1>(
         {&C::nSENSING2_REF, &C::nSENSING2_OS_LIMIT_RX, &C::nSENSING2_OS_LIMIT_TX}),
     OsFrameSpec(&C::nSENSING2_OS_FRAME_CNT, &C::nSENSING2_OS_TH),
     OsFrameEditor(&C::nSENSING2_OS_FRAME_CNT, &C::nSENSING2_OS_TH, &C::strSENSING2_OS_MIN_Path,
                   &C::strSENSING2_OS_MAX_Path)},
    {"OS-Single(TDM)",
     {&C::nCHECK_TDM, 0, &C::nIsTDM},
     OsLimitSpec(&C::nSENSING1_OS_TDM_Ref, &C::nSENSING1_OS_TDM_RX, &C::nSENSING1_OS_TDM_TX),
     Editor<CDlgSpecInputType5>({&C::nSENSING1_OS_TDM_Ref, &C::nSENSING1_OS_TDM_RX,
                                 &C::nSENSING1_OS_TDM_TX, &C::nSENSING1_OS_TDM_STD_CHK,
                                 &C::nSENSING1_OS_TDM_RX_STD, &C::nSENSING1_OS_TDM_TX_STD})},
    {"Ref-Single",
     {&C::nSENSING, 1, &C::nIsSINGLE},
     Pattern("LIMIT = %d", {&C::nSENSING1_LIMIT}),
     Editor<CDlgSpecInputType2>({&C::nSENSING1_LIMIT})},
    {"Ref-Diff",
     {&C::nSENSING, 2, &C::nIsDIFF},
     Pattern("LIMIT = %d", {&C::nSENSING2_LIMIT}),
     Editor<CDlgSpecInputType2>({&C::nSENSING2_LIMIT})},
    {"CellPassFail-Single",
     {&C::nCELL_TEST_LIMIT_SINGLE_CHK, 0, &C::nIsSINGLE},
     kCellSpecSingle,
     Editor<CDlgSpecInputType3>({&C::nCELL_TEST_LIMIT_SINGLE_RX, &C::nCELL_TEST_LIMIT_SINGLE_TX})},
    {"CellPassFail-Diff",
     {&C::nCELL_TEST_LIMIT_DIFF_CHK, 0, &C::nIsDIFF},
     kCellSpecDiff,
     Editor<CDlgSpecInputType3>({&C::nCELL_TEST_LIMIT_DIFF_RX, &C::nCELL_TEST_LIMIT_DIFF_TX})},
    {"RangeChk-Single", {&C::nRANGECHK_SINGLE, 0, &C::nIsSINGLE, true}, kRangeSpec, kRangeEditor},
    {"RangeChk-Diff", {&C::nRANGECHK_DIFF, 0, &C::nIsDIFF, true}, kRangeSpec, kRangeEditor},
    {"DrawingTest_RX",
     {&C::nDRAWING_SHORT_EX, 1},
     DrawingSpec(&C::nDRAWING_COUNT_RX, &C::nDRAWING_SHORT_RX_FIRST_TH,
                 &C::nDRAWING_SHORT_RX_NORMAL_TH, &C::nDRAWING_SHORT_RX_LAST_TH),
     DrawingEditor(&C::nDRAWING_COUNT_RX, &C::nDRAWING_SHORT_RX_NORMAL_TH,
                   &C::nDRAWING_SHORT_RX_FIRST_TH, &C::nDRAWING_SHORT_RX_LAST_TH)},
    {"DrawingTest_TX",
     {&C::nDRAWING_SHORT_EX, 2},
     DrawingSpec(&C::nDRAWING_COUNT_TX, &C::nDRAWING_SHORT_TX_FIRST_TH,
                 &C::nDRAWING_SHORT_TX_NORMAL_TH, &C::nDRAWING_SHORT_TX_LAST_TH),
     DrawingEditor(&C::nDRAWING_COUNT_TX, &C::nDRAWING_SHORT_TX_NORMAL_TH,
                   &C::nDRAWING_SHORT_TX_FIRST_TH, &C::nDRAWING_SHORT_TX_LAST_TH)},
};
constexpr int kRowCount = static_cast<int>(std::size(kRows));

// --- the option boxes ---

// An option box: its caption, the key it shows and sets at once, and its place.
struct OptionBox {
    const char* caption;
    const char* name;
    int C::*key;
    DluRect rect;
};
// In the order of Dlg::Option.
constexpr OptionBox kOptions[] = {
    {" Auto Test Start", "autoStartBox", &C::nAUTOSTART, {14, 15, 72, 10}},
    {" Auto Close", "autoCloseBox", &C::nAUTOCLOSE, {90, 15, 56, 10}},
    {" Barcode Check", "barcodeBox", &C::nBARCODE, {150, 15, 72, 10}},
    {" FW Reset", "fwResetBox", &C::nFWRESET, {226, 15, 54, 10}},
    {"Save Log", "saveLogBox", &C::nLOG, {284, 15, 54, 10}},
};

// Geometry of the template, dialog units.
constexpr DluRect kOptionsGroupRect{7, 4, 337, 28};
constexpr DluRect kListGroupRect{7, 36, 337, 240};
constexpr DluRect kListRect{13, 48, 325, 222};
constexpr DluRect kApplyRect{224, 282, 64, 14};
constexpr DluRect kCancelRect{294, 282, 50, 14};

// The initial width of "Chk", and the width it takes when the dialog is resized.
constexpr int kCheckColumnWidth = 35;
constexpr int kCheckColumnWidthResized = 25;

bool Scheduled(const RowTick& tick, const TestConfig& c) {
    return tick.bit != 0 ? (c.*tick.key & tick.bit) != 0 : c.*tick.key != 0;
}

std::string FillPattern(const RowSpec& spec, const TestConfig& c) {
    std::string text;
    std::size_t next = 0;
    for (const char* p = spec.pattern; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] == 'd' && next < spec.numbers.size() &&
            spec.numbers[next] != nullptr) {
            text += std::to_string(c.*spec.numbers[next++]);
            ++p;
        } else {
            text += *p;
        }
    }
    return text;
}

// The "SPEC" texts of the open/short rows hold tabs; the list shows each as a short gap
// instead of expanding it to a wide tab stop that pushes the limits out of the cell.
class SpecTextDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        option->text.replace(QLatin1Char('\t'), QStringLiteral("   "));
    }
};

// The part of a path after its last separator ('/' or '\').
std::string FileNamePart(const std::string& path) {
    const std::size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The working copy's keys into the dialog's values or (intoKeys) the values back into the
// keys, clamped where the key says so.
void MoveKeys(CDlgSpecInput& dialog, TestConfig& c, const RowEditor& editor, bool intoKeys) {
    const int count = std::min(dialog.ValueCount(), static_cast<int>(editor.keys.size()));
    for (int i = 0; i < count; ++i) {
        const EditedKey& key = editor.keys[static_cast<std::size_t>(i)];
        if (int* value = dialog.NumberValue(i); value != nullptr && key.number != nullptr) {
            if (intoKeys) {
                c.*key.number = key.low < key.high ? std::clamp(*value, key.low, key.high) : *value;
            } else {
                *value = c.*key.number;
            }
        } else if (std::string* text = dialog.TextValue(i);
                   text != nullptr && key.text != nullptr) {
            if (intoKeys) {
                c.*key.text = *text;
            } else {
                *text = c.*key.text;
            }
        }
    }
}

} // namespace

const char* CDlg_OperationSettingEx::RowName(int row) {
    return row >= 0 && row < kRowCount ? kRows[row].name : "";
}

std::string CDlg_OperationSettingEx::SpecText(int row, const TestConfig& c, int signature) {
    if (row < 0 || row >= kRowCount) {
        return {};
    }
    const SettingsRow& r = kRows[row];
    const RowSpec& spec =
        signature != 0 && r.signatureSpec.pattern != nullptr ? r.signatureSpec : r.spec;
    return spec.text != nullptr ? c.*spec.text : FillPattern(spec, c);
}

CDlg_OperationSettingEx::CDlg_OperationSettingEx(TestConfig& workingCopy, std::string programFolder,
                                                 QWidget* parent)
    : QDialog(parent), m_config(workingCopy), m_strProgramFolder(std::move(programFolder)),
      m_fnChooseFile(&ChooseFileToOpen) {
    setWindowTitle(QStringLiteral("Operation Setting"));
    // Laid out in the template's dialog units; limits and versions in a face whose periods
    // read as periods.
    m_units = DialogUnits::ForFont(DialogFont());
    setFont(WithReadablePeriod(DialogFont()));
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

void CDlg_OperationSettingEx::SetFileChooser(FileChooserFunction chooser) {
    m_fnChooseFile = std::move(chooser);
}

void CDlg_OperationSettingEx::BuildControls() {
    m_pOptionsGroup = new QGroupBox(QStringLiteral("Test Setting "), this);
    m_pOptionsGroup->setObjectName(QStringLiteral("optionsGroup"));
    static_assert(std::size(kOptions) == kOptionCount);
    for (int i = 0; i < kOptionCount; ++i) {
        auto* box = new QCheckBox(QString::fromLatin1(kOptions[i].caption), this);
        box->setObjectName(QLatin1String(kOptions[i].name));
        const auto key = kOptions[i].key;
        connect(box, &QCheckBox::clicked, this,
                [this, key](bool ticked) { m_config.*key = ticked ? 1 : 0; });
        m_optionBoxes[static_cast<std::size_t>(i)] = box;
    }

    m_pListGroup = new QGroupBox(QStringLiteral("Test List"), this);
    m_pListGroup->setObjectName(QStringLiteral("listGroup"));
    m_pList = new CMyListCtrl(this, kListControlId);
    m_pList->setObjectName(QStringLiteral("testList"));
    m_pList->SetGridLines(true);
    m_pList->SetCheckBoxes(true);
    m_pList->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_pList->verticalHeader()->setDefaultSectionSize(m_units.Y(12));
    m_pList->setItemDelegateForColumn(kColumnSpec, new SpecTextDelegate(m_pList));

    m_pApply = new QPushButton(QStringLiteral("Apply and Save"), this);
    m_pApply->setObjectName(QStringLiteral("applyButton"));
    m_pApply->setDefault(true);
    m_pCancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_pCancel->setObjectName(QStringLiteral("cancelButton"));
    m_pCancel->setAutoDefault(false);
    connect(m_pApply, &QPushButton::clicked, this, &CDlg_OperationSettingEx::accept);
    connect(m_pCancel, &QPushButton::clicked, this, &CDlg_OperationSettingEx::reject);

    // The group boxes are drawn under the controls they frame.
    m_pOptionsGroup->lower();
    m_pListGroup->lower();
}

void CDlg_OperationSettingEx::LayoutControls() {
    // The template's layout; a larger window gives the extra room to the test list.
    const int extraW = std::max(0, width() - m_units.X(kTemplateWidth));
    const int extraH = std::max(0, height() - m_units.Y(kTemplateHeight));
    const auto place = [this](QWidget* widget, const DluRect& r, int growW, int growH, int shiftX,
                              int shiftY) {
        QRect rect = m_units.Rect(r.x, r.y, r.w, r.h);
        rect.adjust(shiftX, shiftY, shiftX + growW, shiftY + growH);
        widget->setGeometry(rect);
    };
    place(m_pOptionsGroup, kOptionsGroupRect, extraW, 0, 0, 0);
    for (int i = 0; i < kOptionCount; ++i) {
        place(m_optionBoxes[static_cast<std::size_t>(i)], kOptions[i].rect, 0, 0, 0, 0);
    }
    place(m_pListGroup, kListGroupRect, extraW, extraH, 0, 0);
    place(m_pList, kListRect, extraW, extraH, 0, 0);
    place(m_pApply, kApplyRect, 0, 0, extraW, extraH);
    place(m_pCancel, kCancelRect, 0, 0, extraW, extraH);
}

void CDlg_OperationSettingEx::FillSettingsList() {
    m_bRefreshing = true;
    m_pList->clear();
    m_pList->setRowCount(0);
    m_pList->setColumnCount(3);
    m_pList->setHorizontalHeaderLabels(
        {QStringLiteral("Chk"), QStringLiteral("Test Name"), QStringLiteral("SPEC")});
    for (const SettingsRow& row : kRows) {
        m_pList->AppendRow({QString(), QString::fromLatin1(row.name), QString()});
    }
    const int clientWidth = m_pList->width() - 2 * m_pList->frameWidth();
    const int rest = std::max(0, clientWidth - kCheckColumnWidth);
    m_pList->setColumnWidth(kColumnCheck, kCheckColumnWidth);
    m_pList->setColumnWidth(kColumnName, rest / 3);
    m_pList->setColumnWidth(kColumnSpec, rest * 2 / 3);
    m_bRefreshing = false;
    RefreshSettingsList();
}

void CDlg_OperationSettingEx::RefreshSettingsList() {
    m_bRefreshing = true;
    TestConfig& c = m_config;
    for (int row = 0; row < kRowCount; ++row) {
        if (Scheduled(kRows[row].tick, c)) {
            m_pList->SetRowChecked(row, true);
        }
    }

    const int signature = ext_stConfig.nSIGNATURE;
    if (signature != 0) {
        // Both open/short tests default to the OS Test 1 reference files.
        const std::string folder = GetReferenceFolder(m_strProgramFolder);
        for (std::string* path : {&c.strSENSING1_OS_MAX_Path, &c.strSENSING2_OS_MAX_Path}) {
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

    for (int i = 0; i < kOptionCount; ++i) {
        m_optionBoxes[static_cast<std::size_t>(i)]->setChecked(c.*kOptions[i].key != 0);
    }
    m_bRefreshing = false;
}

bool CDlg_OperationSettingEx::Ticked(int row) const {
    return m_pList->IsRowChecked(row);
}

int CDlg_OperationSettingEx::KeyFromTicks(int TestConfig::*key) const {
    int value = 0;
    for (int row = 0; row < kRowCount; ++row) {
        const RowTick& tick = kRows[row].tick;
        if (tick.key == key && Ticked(row)) {
            value |= tick.bit != 0 ? tick.bit : 1;
        }
    }
    return value;
}

void CDlg_OperationSettingEx::StoreRowKey(int row) {
    if (row < 0 || row >= kRowCount) {
        return;
    }
    const RowTick& tick = kRows[row].tick;
    m_config.*tick.key = KeyFromTicks(tick.key);
    // A ticked range row clears the other's key. The other row's own untick (the list keeps
    // the two exclusive) reaches its key through the tick-change handler too.
    if (tick.exclusive && Ticked(row)) {
        for (int other = 0; other < kRowCount; ++other) {
            if (other != row && kRows[other].tick.exclusive) {
                m_config.*kRows[other].tick.key = 0;
            }
        }
    }
}

void CDlg_OperationSettingEx::OnListNotify(int controlId, int mouseMessage, QPoint point) {
    if (controlId != kListControlId) {
        return;
    }
    if (mouseMessage == WM_LBUTTONDOWN_CODE) {
        const int row = m_pList->HitTestRow(point);
        if (row >= 0) {
            StoreRowKey(row);
        }
    } else if (mouseMessage == WM_LBUTTONDBLCLK_CODE) {
        EditTestSpec(m_pList->ClickedItemName());
    }
}

int CDlg_OperationSettingEx::RunDialog(QDialog& dialog) {
    return m_fnRunDialog ? m_fnRunDialog(dialog) : dialog.exec();
}

void CDlg_OperationSettingEx::EditTestSpec(const QString& testName) {
    const SettingsRow* row = nullptr;
    for (const SettingsRow& candidate : kRows) {
        if (testName == QLatin1String(candidate.name)) {
            row = &candidate;
        }
    }
    if (row == nullptr) {
        return;
    }
    const bool signature = ext_stConfig.nSIGNATURE != 0;
    const RowEditor& editor =
        signature && row->signatureEditor.IsSet() ? row->signatureEditor : row->editor;
    TestConfig& c = m_config;

    if (editor.fileFilter != nullptr) {
        if (!m_fnChooseFile) {
            return;
        }
        const QString chosen = m_fnChooseFile(this, QString::fromLatin1(editor.fileFilter));
        if (chosen.isEmpty()) {
            return;
        }
        c.*editor.pathKey = chosen.toStdString();
        c.*editor.nameKey = FileNamePart(c.*editor.pathKey);
        RefreshSettingsList();
        return;
    }
    if (editor.open == nullptr) {
        return;
    }

    for (const EditedKey& key : editor.keys) {
        if (key.clampedOnOpening) {
            c.*key.number = std::clamp(c.*key.number, key.low, key.high);
        }
    }
    const std::unique_ptr<CDlgSpecInput> dialog = editor.open(this);
    dialog->SetFileChooser(m_fnChooseFile);
    MoveKeys(*dialog, c, editor, false);
    if (RunDialog(*dialog) != QDialog::Accepted) {
        if (editor.refreshWhenCancelled) {
            RefreshSettingsList();
        }
        return;
    }
    MoveKeys(*dialog, c, editor, true);
    RefreshSettingsList();
}

void CDlg_OperationSettingEx::accept() {
    TestConfig& c = m_config;
    // "Apply and Save" recomputes every scheduling key from the ticks; the preprocessing
    // scopes start cleared and each ticked row adds its own.
    for (const SettingsRow& row : kRows) {
        if (row.tick.scope != nullptr) {
            c.*row.tick.scope = 0;
        }
    }
    for (int row = 0; row < kRowCount; ++row) {
        const RowTick& tick = kRows[row].tick;
        c.*tick.key = KeyFromTicks(tick.key);
        if (tick.scope != nullptr && Ticked(row)) {
            c.*tick.scope = 1;
        }
    }
    for (int i = 0; i < kOptionCount; ++i) {
        c.*kOptions[i].key = m_optionBoxes[static_cast<std::size_t>(i)]->isChecked() ? 1 : 0;
    }
    if (c.nLOG != 0) {
        c.nFORM = 1;
    }
    QDialog::accept();
}

void CDlg_OperationSettingEx::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    m_bShown = true;
}

void CDlg_OperationSettingEx::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    if (m_pList == nullptr) {
        return;
    }
    LayoutControls();
    // The opening widths stay until the operator resizes the window; from then on the
    // columns share the list's client width W as 25, (W - 25) / 3 and (2W - 50) / 3.
    if (!m_bShown || !event->oldSize().isValid() ||
        event->oldSize().width() == event->size().width()) {
        return;
    }
    const int clientWidth = m_pList->viewport()->width();
    m_pList->setColumnWidth(kColumnCheck, kCheckColumnWidthResized);
    m_pList->setColumnWidth(kColumnName, (clientWidth - 25) / 3);
    m_pList->setColumnWidth(kColumnSpec, (2 * clientWidth - 50) / 3);
}

bool RunOperationSettings(QWidget* parent, TestConfig& workingCopy,
                          const std::string& programFolder, const OperationSettingsHooks& hooks) {
    const auto run = [&hooks](QDialog& dialog) {
        return hooks.runDialog ? hooks.runDialog(dialog) : dialog.exec();
    };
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
    if (hooks.chooseFile) {
        dialog.SetFileChooser(hooks.chooseFile);
    }
    return run(dialog) == QDialog::Accepted;
}

bool OperationSettingsButton(QWidget* parent, const std::string& programFolder,
                             const OperationSettingsHooks& hooks) {
    if (ext_stTestPara.bTestStart) {
        return false;
    }
    TestConfig workingCopy = ext_stConfig;
    if (!RunOperationSettings(parent, workingCopy, programFolder, hooks)) {
        return false;
    }
    ext_stConfig = workingCopy;
    ext_stTestPara.nSettingState = 0;
    DebugTrace("ext_stConfig->nSENSING_OS:%d\n", ext_stConfig.nSENSING_OS);
    std::fflush(stdout);
    return true;
}
