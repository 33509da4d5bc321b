/*
 * Builds small fixed-size modal editors for test limits and moves numbers and texts between their
 * public members and their controls. The base class drives the round trip: showEvent calls the
 * subclass's LoadFields, and the OK button runs accept, which calls StoreFields before the dialog
 * closes, so the caller can read the members afterwards. Subclasses place their controls with the
 * Add helpers, in dialog units derived from the font, and supply those two methods. A number box
 * holds plain text rather than a checked value, so a caller that needs a range has to clamp what
 * it gets back.
 */
#include "ui/limit_input_dialogs.h"

#include "config/test_config.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>

#include <algorithm>

namespace {

// One number format for the spin boxes and for the entries of the maximum list. Type 4 finds its
// entry by comparing these texts, so both sides have to be made here.
QString Decimal(int value) {
    return QString::number(value);
}

} // namespace

// --- CSpinEdit ---

CSpinEdit::CSpinEdit(int minimum, int maximum, int step, QWidget* parent)
    : QAbstractSpinBox(parent), m_nMinimum(minimum), m_nMaximum(maximum), m_nStep(step) {
    setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
    setKeyboardTracking(true);
}

// Writes the number without looking at the range: a reference of -1 shows as "-1" even though that
// box has a minimum of 0.
void CSpinEdit::SetValue(int value) {
    SetText(Decimal(value));
}

// No number is kept beside the text; each call parses what the box shows at that moment.
int CSpinEdit::Value() const {
    return LeadingDecimal(text().toStdString());
}

void CSpinEdit::SetText(const QString& text) {
    lineEdit()->setText(text);
}

// Example with range 0 to 10000 and step 1: "12000" is first brought to 10000, so Down gives 9999
// and Up stays at 10000.
void CSpinEdit::stepBy(int steps) {
    // The arrows start from the number in the box, brought into the range first, as an
    // up-down control attached to an edit box does.
    const long long current = std::clamp<long long>(Value(), m_nMinimum, m_nMaximum);
    // The product is formed in 64 bits, so a large step count cannot overflow before the clamp.
    // The clamped result fits an int again because both bounds are ints.
    const long long next = std::clamp<long long>(current + static_cast<long long>(steps) * m_nStep,
                                                 m_nMinimum, m_nMaximum);
    SetValue(static_cast<int>(next));
    lineEdit()->selectAll();
}

// As each text is acceptable, the base class never refuses a key, and with fixup empty nothing
// rewrites the text when editing ends.
QValidator::State CSpinEdit::validate(QString&, int&) const {
    // Whatever is typed stays as typed; it is read as a leading decimal integer.
    return QValidator::Acceptable;
}

void CSpinEdit::fixup(QString&) const {}

// Tells the base class which arrows and keys may act, judged from the parsed text. With range 0 to
// 10000, "12000" allows only Down, "-1" only Up, and 10000 only Down.
QAbstractSpinBox::StepEnabled CSpinEdit::stepEnabled() const {
    if (!isEnabled()) {
        return StepNone;
    }
    const int value = Value();
    StepEnabled enabled = StepNone;
    if (value < m_nMaximum) {
        enabled |= StepUpEnabled;
    }
    if (value > m_nMinimum) {
        enabled |= StepDownEnabled;
    }
    return enabled;
}

// Returns an empty string when the operator cancels, which the callers take as "keep the present
// file".
QString ChooseFileToOpen(QWidget* parent, const QString& filter) {
    return QFileDialog::getOpenFileName(parent, QString(), QString(), filter);
}

// --- CDlgSpecInput ---

CDlgSpecInput::CDlgSpecInput(int widthDlu, int heightDlu, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint) {
    // The font has to be set first: the dialog units are measured from it, and the window size and
    // each control's place are computed from those units.
    setWindowTitle(QStringLiteral("Input"));
    setFont(DialogFont());
    m_units = DialogUnits::ForFont(font());
    setFixedSize(m_units.X(widthDlu), m_units.Y(heightDlu));
}

// A spontaneous show event comes from the window system, for example when a minimised window is
// restored. Loading then would overwrite what the operator has typed, so the fields are filled
// only when the program shows the dialog. The members must therefore be set before that.
void CDlgSpecInput::showEvent(QShowEvent* event) {
    if (!event->spontaneous()) {
        LoadFields();
    }
    QDialog::showEvent(event);
}

// The fields are stored before the base class ends the modal loop, so the members are complete
// when exec returns. reject is not overridden and so leaves the members as they were.
void CDlgSpecInput::accept() {
    StoreFields();
    QDialog::accept();
}

QGroupBox* CDlgSpecInput::AddGroup(const QString& title, int x, int y, int w, int h) {
    auto* group = new QGroupBox(title, this);
    group->setGeometry(m_units.Rect(x, y, w, h));
    // The frame and the controls inside it are siblings, all children of the dialog. Sending the
    // frame to the bottom keeps it from covering controls made before it.
    group->lower();
    return group;
}

QLabel* CDlgSpecInput::AddLabel(const QString& text, int x, int y, int w, int h) {
    auto* label = new QLabel(text, this);
    label->setGeometry(m_units.Rect(x, y, w, h));
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

// x, y, w and h are dialog units, while minimum, maximum and step go to the arrows only. The box
// starts empty and gets its number from LoadFields.
CSpinEdit* CDlgSpecInput::AddSpin(const char* name, int minimum, int maximum, int step, int x,
                                  int y, int w, int h) {
    auto* spin = new CSpinEdit(minimum, maximum, step, this);
    spin->setObjectName(QLatin1String(name));
    spin->setGeometry(m_units.Rect(x, y, w, h));
    return spin;
}

QLineEdit* CDlgSpecInput::AddText(const char* name, int x, int y, int w, int h) {
    auto* text = new QLineEdit(this);
    text->setObjectName(QLatin1String(name));
    text->setGeometry(m_units.Rect(x, y, w, h));
    return text;
}

// okX is the left edge of OK in dialog units. Without Cancel the button is 42 wide instead of 50,
// and m_pCancel stays null.
void CDlgSpecInput::AddOkCancel(int okX, int y, bool withCancel) {
    m_pOk = new QPushButton(QStringLiteral("OK"), this);
    m_pOk->setObjectName(QStringLiteral("okButton"));
    m_pOk->setDefault(true);
    connect(m_pOk, &QPushButton::clicked, this, &CDlgSpecInput::accept);
    if (withCancel) {
        m_pOk->setGeometry(m_units.Rect(okX, y, 50, 14));
        m_pCancel = new QPushButton(QStringLiteral("Cancel"), this);
        m_pCancel->setObjectName(QStringLiteral("cancelButton"));
        // Without this, Cancel would become the default button when it has the focus, and Enter
        // would cancel instead of confirming.
        m_pCancel->setAutoDefault(false);
        // Cancel starts 56 units after OK: 50 for the button and a gap of 6. With okX 57 it runs
        // from 113 to 163, level with the right edge of a group at 7 that is 156 wide.
        m_pCancel->setGeometry(m_units.Rect(okX + 56, y, 50, 14));
        connect(m_pCancel, &QPushButton::clicked, this, &CDlgSpecInput::reject);
    } else {
        m_pOk->setGeometry(m_units.Rect(okX, y, 42, 14));
    }
}

// --- reference field of types 1 and 5 ---

void SpecReferenceField::Load(int reference) {
    // Only exactly -1 means "no reference". setChecked does not emit clicked, so OnBoxClicked does
    // not run here and the loaded number is not replaced by 10.
    const bool none = reference == -1;
    pNoReference->setChecked(none);
    pValue->SetValue(reference);
    pValue->setEnabled(!none);
}

// Runs on the operator's click only. Unticking puts in 10, not the number that stood there before.
// StoreFields reads the number box and not the tick, so the text has to change together with the
// tick.
void SpecReferenceField::OnBoxClicked(bool ticked) {
    pValue->SetText(ticked ? QStringLiteral("-1") : QStringLiteral("10"));
    pValue->setEnabled(!ticked);
}

// --- Type 1 ---

CDlgSpecInputType1::CDlgSpecInputType1(QWidget* parent) : CDlgSpecInput(170, 96, parent) {
    AddGroup(QStringLiteral("Ref."), 7, 4, 156, 30);
    m_ref.pNoReference = new QCheckBox(this);
    m_ref.pNoReference->setObjectName(QStringLiteral("noReferenceBox"));
    m_ref.pNoReference->setGeometry(m_units.Rect(16, 17, 10, 10));
    m_ref.pValue = AddSpin("refField", 0, 10000, 1, 30, 15, 60, 14);
    AddGroup(QStringLiteral("Limit"), 7, 38, 156, 32);
    AddLabel(QStringLiteral("RX"), 16, 52, 12, 8);
    m_pRx = AddSpin("rxField", 0, 10000, 1, 30, 50, 50, 14);
    AddLabel(QStringLiteral("TX"), 90, 52, 12, 8);
    m_pTx = AddSpin("txField", 0, 10000, 1, 104, 50, 50, 14);
    AddOkCancel(57, 76);
    // clicked is used rather than toggled because Load ticks the box from code and must not
    // trigger the "-1" or "10" text.
    connect(m_ref.pNoReference, &QCheckBox::clicked, this,
            [this](bool ticked) { m_ref.OnBoxClicked(ticked); });
}

void CDlgSpecInputType1::LoadFields() {
    m_ref.Load(m_nRef);
    m_pRx->SetValue(m_nRxLimit);
    m_pTx->SetValue(m_nTxLimit);
}

void CDlgSpecInputType1::StoreFields() {
    // Also right for a ticked box: the disabled field still holds its "-1" text, and reading it
    // needs no look at the check box.
    m_nRef = m_ref.pValue->Value();
    m_nRxLimit = m_pRx->Value();
    m_nTxLimit = m_pTx->Value();
}

// --- Type 2 ---

CDlgSpecInputType2::CDlgSpecInputType2(QWidget* parent) : CDlgSpecInput(120, 58, parent) {
    AddGroup(QStringLiteral("Limit"), 7, 4, 106, 30);
    m_pLimit = AddSpin("limitField", 1, 10000, 1, 16, 15, 88, 14);
    AddOkCancel(7, 38);
}

void CDlgSpecInputType2::LoadFields() {
    m_pLimit->SetValue(m_nLimit);
}

void CDlgSpecInputType2::StoreFields() {
    m_nLimit = m_pLimit->Value();
}

// --- Type 3 ---

CDlgSpecInputType3::CDlgSpecInputType3(QWidget* parent) : CDlgSpecInput(170, 62, parent) {
    AddGroup(QStringLiteral("Limit"), 7, 4, 156, 32);
    AddLabel(QStringLiteral("RX"), 16, 18, 12, 8);
    m_pRx = AddSpin("rxField", 1, 10000, 1, 30, 16, 50, 14);
    AddLabel(QStringLiteral("TX"), 90, 18, 12, 8);
    m_pTx = AddSpin("txField", 1, 10000, 1, 104, 16, 50, 14);
    AddOkCancel(57, 42);
}

void CDlgSpecInputType3::LoadFields() {
    m_pRx->SetValue(m_nRxLimit);
    m_pTx->SetValue(m_nTxLimit);
}

void CDlgSpecInputType3::StoreFields() {
    m_nRxLimit = m_pRx->Value();
    m_nTxLimit = m_pTx->Value();
}

// --- Type 4 ---

CDlgSpecInputType4::CDlgSpecInputType4(QWidget* parent) : CDlgSpecInput(170, 94, parent) {
    AddGroup(QStringLiteral("Strength"), 7, 4, 156, 30);
    AddLabel(QStringLiteral("Value"), 16, 18, 26, 8);
    m_pStrength = AddSpin("strengthField", 0, 9999, 5, 46, 15, 60, 14);
    AddGroup(QStringLiteral("Maximum"), 7, 38, 156, 32);
    m_pMaximum = new QComboBox(this);
    m_pMaximum->setObjectName(QStringLiteral("maximumList"));
    m_pMaximum->setGeometry(m_units.Rect(16, 50, 90, 14));
    // Entries are added in table order, so a list index is also the index into kMaximumEntries
    // that StoreFields uses.
    for (int entry : kMaximumEntries) {
        m_pMaximum->addItem(Decimal(entry));
    }
    AddOkCancel(57, 76);
}

void CDlgSpecInputType4::LoadFields() {
    m_pStrength->SetValue(m_nStrength);
    // A maximum that is not in the list selects the first entry. Opening with 5000 shows 4096, and
    // OK then stores 4096.
    const int index = m_pMaximum->findText(Decimal(m_nMaximum));
    m_pMaximum->setCurrentIndex(index >= 0 ? index : 0);
}

void CDlgSpecInputType4::StoreFields() {
    m_nStrength = m_pStrength->Value();
    // The index is held within 0 to 2, the table's three entries; "no selection" (-1) counts as
    // the first. A fourth entry would need the 2 changed as well.
    const int index = std::max(0, m_pMaximum->currentIndex());
    m_nMaximum = kMaximumEntries[std::min(index, 2)];
}

// --- Type 5 ---

CDlgSpecInputType5::CDlgSpecInputType5(QWidget* parent) : CDlgSpecInput(170, 144, parent) {
    AddGroup(QStringLiteral("Ref."), 7, 4, 156, 30);
    m_ref.pNoReference = new QCheckBox(this);
    m_ref.pNoReference->setObjectName(QStringLiteral("noReferenceBox"));
    m_ref.pNoReference->setGeometry(m_units.Rect(16, 17, 10, 10));
    m_ref.pValue = AddSpin("refField", 0, 10000, 1, 30, 15, 60, 14);
    AddGroup(QStringLiteral("Limit"), 7, 38, 156, 32);
    AddLabel(QStringLiteral("RX"), 16, 52, 12, 8);
    m_pRx = AddSpin("rxField", 0, 10000, 1, 30, 50, 50, 14);
    AddLabel(QStringLiteral("TX"), 90, 52, 12, 8);
    m_pTx = AddSpin("txField", 0, 10000, 1, 104, 50, 50, 14);
    AddGroup(QStringLiteral("Stdevp Limit"), 7, 74, 156, 48);
    m_pStdCheck = new QCheckBox(QStringLiteral("Use STD Chk"), this);
    m_pStdCheck->setObjectName(QStringLiteral("stdCheckBox"));
    m_pStdCheck->setGeometry(m_units.Rect(16, 86, 80, 10));
    AddLabel(QStringLiteral("RX"), 16, 103, 12, 8);
    m_pRxStd = AddSpin("rxStdField", 0, 10000, 1, 30, 101, 50, 14);
    AddLabel(QStringLiteral("TX"), 90, 103, 12, 8);
    m_pTxStd = AddSpin("txStdField", 0, 10000, 1, 104, 101, 50, 14);
    AddOkCancel(57, 126);
    connect(m_ref.pNoReference, &QCheckBox::clicked, this,
            [this](bool ticked) { m_ref.OnBoxClicked(ticked); });
}

void CDlgSpecInputType5::LoadFields() {
    m_ref.Load(m_nRef);
    m_pRx->SetValue(m_nRxLimit);
    m_pTx->SetValue(m_nTxLimit);
    // Only the value 1 shows as ticked. Any other value opens unticked and is stored as 0 on OK.
    m_pStdCheck->setChecked(m_nStdCheck == 1);
    m_pRxStd->SetValue(m_nRxStdLimit);
    m_pTxStd->SetValue(m_nTxStdLimit);
}

void CDlgSpecInputType5::StoreFields() {
    m_nRef = m_ref.pValue->Value();
    m_nRxLimit = m_pRx->Value();
    m_nTxLimit = m_pTx->Value();
    m_nStdCheck = m_pStdCheck->isChecked() ? 1 : 0;
    // Both deviation limits are stored whether or not the check is ticked, so switching the check
    // off does not lose them.
    m_nRxStdLimit = m_pRxStd->Value();
    m_nTxStdLimit = m_pTxStd->Value();
}

// --- Type 6 ---

CDlgSpecInputType6::CDlgSpecInputType6(QWidget* parent) : CDlgSpecInput(176, 98, parent) {
    AddLabel(QStringLiteral("Line Count"), 9, 9, 44, 8);
    // The ranges here, 1 to 10 and 10 to 90, bind the arrows alone. The settings dialog clamps to
    // the same numbers after OK, so a change of range has to be made in both places.
    m_pCount = AddSpin("countField", 1, 10, 1, 56, 6, 44, 14);
    AddGroup(QStringLiteral("ThresHold"), 7, 26, 162, 46);
    AddLabel(QStringLiteral("Normal"), 16, 38, 44, 8);
    m_pNormal = AddSpin("normalField", 10, 90, 1, 16, 50, 44, 14);
    AddLabel(QStringLiteral("First"), 66, 38, 44, 8);
    m_pFirst = AddSpin("firstField", 10, 90, 1, 66, 50, 44, 14);
    AddLabel(QStringLiteral("Last"), 116, 38, 44, 8);
    m_pLast = AddSpin("lastField", 10, 90, 1, 116, 50, 44, 14);
    AddOkCancel(63, 78);
}

void CDlgSpecInputType6::LoadFields() {
    m_pCount->SetValue(m_nCount);
    m_pNormal->SetValue(m_nNormal);
    m_pFirst->SetValue(m_nFirst);
    m_pLast->SetValue(m_nLast);
}

void CDlgSpecInputType6::StoreFields() {
    m_nCount = m_pCount->Value();
    m_nNormal = m_pNormal->Value();
    m_nFirst = m_pFirst->Value();
    m_nLast = m_pLast->Value();
}

// --- Type 8 ---

CDlgSpecInputType8::CDlgSpecInputType8(QWidget* parent)
    : CDlgSpecInput(220, 104, parent), m_fnChooseFile(&ChooseFileToOpen) {
    AddLabel(QStringLiteral("Frame Count"), 9, 9, 46, 8);
    m_pFrameCount = AddSpin("frameCountField", 1, 1000, 1, 58, 6, 50, 14);
    AddLabel(QStringLiteral("TH"), 122, 9, 14, 8);
    m_pThreshold = AddSpin("thresholdField", 1, 100, 1, 138, 6, 50, 14);
    AddGroup(QStringLiteral("Ref."), 7, 26, 206, 52);
    AddLabel(QStringLiteral("Min"), 16, 41, 18, 8);
    m_pMinPath = AddText("minPathField", 36, 38, 148, 14);
    m_pMinBrowse = new QPushButton(QStringLiteral("..."), this);
    m_pMinBrowse->setObjectName(QStringLiteral("minBrowseButton"));
    // Keeps OK as the button that Enter presses, even while a browse button has the focus.
    m_pMinBrowse->setAutoDefault(false);
    m_pMinBrowse->setGeometry(m_units.Rect(187, 38, 18, 14));
    AddLabel(QStringLiteral("Max"), 16, 59, 18, 8);
    m_pMaxPath = AddText("maxPathField", 36, 56, 148, 14);
    m_pMaxBrowse = new QPushButton(QStringLiteral("..."), this);
    m_pMaxBrowse->setObjectName(QStringLiteral("maxBrowseButton"));
    m_pMaxBrowse->setAutoDefault(false);
    m_pMaxBrowse->setGeometry(m_units.Rect(187, 56, 18, 14));
    AddOkCancel(107, 84);
    connect(m_pMinBrowse, &QPushButton::clicked, this, [this] { Browse(m_pMinPath); });
    connect(m_pMaxBrowse, &QPushButton::clicked, this, [this] { Browse(m_pMaxPath); });
}

// Shared by both browse buttons. The chosen path goes into the text field only; the member changes
// when OK stores the fields.
void CDlgSpecInputType8::Browse(QLineEdit* field) {
    if (!m_fnChooseFile) {
        return;
    }
    const QString path = m_fnChooseFile(this, QString::fromLatin1(kCsvFilter));
    // An empty path means the choice was cancelled, so the path already in the field stays.
    if (!path.isEmpty()) {
        field->setText(path);
    }
}

void CDlgSpecInputType8::LoadFields() {
    m_pFrameCount->SetValue(m_nFrameCount);
    m_pThreshold->SetValue(m_nThreshold);
    m_pMinPath->setText(QString::fromStdString(m_strMinPath));
    m_pMaxPath->setText(QString::fromStdString(m_strMaxPath));
}

void CDlgSpecInputType8::StoreFields() {
    m_nFrameCount = m_pFrameCount->Value();
    m_nThreshold = m_pThreshold->Value();
    m_strMinPath = m_pMinPath->text().toStdString();
    m_strMaxPath = m_pMaxPath->text().toStdString();
}

// --- Type 9 ---

CDlgSpecInputType9::CDlgSpecInputType9(QWidget* parent) : CDlgSpecInput(220, 28, parent) {
    m_pText = AddText("textField", 7, 7, 160, 14);
    // OK stands beside the text at 171 and is 42 wide, ending at 213 of the 220 units. Without a
    // Cancel button, closing the window is the way to leave without storing.
    AddOkCancel(171, 7, false);
}

void CDlgSpecInputType9::LoadFields() {
    m_pText->setText(QString::fromStdString(m_strText));
}

void CDlgSpecInputType9::StoreFields() {
    m_strText = m_pText->text().toStdString();
}
