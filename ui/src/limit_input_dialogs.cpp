#include "ui/limit_input_dialogs.h"

#include "config/test_config.h"
#include "ui/label.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>

#include <algorithm>
#include <array>
#include <span>

// What one row of a dialog's table puts on the window.
enum class SpecControl {
    kGroup,       // a group box framing the rows after it
    kNumber,      // a number field with its spin range and step
    kNoReference, // the caption-less box of a number field: ticked means -1
    kCheck,       // a check box: 1 ticked, 0 not
    kChoice,      // a drop-down list of numbers
    kText,        // a text field
    kBrowse,      // a "..." button that chooses a file for a text field
};

struct SpinRange {
    int minimum = 0;
    int maximum = 0;
    int step = 1;
};

// One row of a dialog's table. A caption with a caption place is a label standing before
// the control; without one it is the control's own text (groups, check boxes, buttons).
// The value member is the dialog type's, held as a member of the frame: a type's table is
// only ever built by that type. The box of a reference and a "..." button name the value of
// the field they serve.
struct SpecField {
    SpecControl control;
    const char* caption;
    DluRect captionRect;
    const char* name; // the control's object name
    DluRect rect;
    int CDlgSpecInput::*number = nullptr;
    std::string CDlgSpecInput::*text = nullptr;
    SpinRange range;
    std::span<const int> entries; // a drop-down list's numbers
    const char* filter = nullptr; // a "..." button's file filter
};

// A dialog type: its size, where "OK" stands ("Cancel" follows 56 units to its right), and
// its table.
struct SpecForm {
    int widthDlu;
    int heightDlu;
    int okX;
    int okY;
    bool withCancel;
    std::span<const SpecField> fields;
};

namespace {

QString Decimal(int value) {
    return QString::number(value);
}

bool OwnsValue(SpecControl control) {
    return control == SpecControl::kNumber || control == SpecControl::kCheck ||
           control == SpecControl::kChoice || control == SpecControl::kText;
}

// --- the table rows ---

template <typename Dialog> constexpr int CDlgSpecInput::*NumberKey(int Dialog::*value) {
    return static_cast<int CDlgSpecInput::*>(value);
}

template <typename Dialog>
constexpr std::string CDlgSpecInput::*TextKey(std::string Dialog::*value) {
    return static_cast<std::string CDlgSpecInput::*>(value);
}

constexpr SpecField Group(const char* title, DluRect rect) {
    return {SpecControl::kGroup, title, {}, "", rect};
}

template <typename Dialog>
constexpr SpecField Number(const char* caption, DluRect captionRect, const char* name, DluRect rect,
                           int Dialog::*value, SpinRange range) {
    return {SpecControl::kNumber, caption, captionRect, name, rect,
            NumberKey(value),     nullptr, range};
}

template <typename Dialog>
constexpr SpecField Number(const char* name, DluRect rect, int Dialog::*value, SpinRange range) {
    return Number(nullptr, {}, name, rect, value, range);
}

template <typename Dialog> constexpr SpecField NoReferenceBox(DluRect rect, int Dialog::*value) {
    return {SpecControl::kNoReference, nullptr, {}, "noReferenceBox", rect, NumberKey(value)};
}

template <typename Dialog>
constexpr SpecField CheckBox(const char* caption, const char* name, DluRect rect,
                             int Dialog::*value) {
    return {SpecControl::kCheck, caption, {}, name, rect, NumberKey(value)};
}

template <typename Dialog>
constexpr SpecField Choice(const char* name, DluRect rect, int Dialog::*value,
                           std::span<const int> entries) {
    return {SpecControl::kChoice, nullptr, {}, name, rect, NumberKey(value), nullptr, {}, entries};
}

template <typename Dialog>
constexpr SpecField Text(const char* caption, DluRect captionRect, const char* name, DluRect rect,
                         std::string Dialog::*value) {
    return {SpecControl::kText, caption, captionRect, name, rect, nullptr, TextKey(value)};
}

template <typename Dialog>
constexpr SpecField Text(const char* name, DluRect rect, std::string Dialog::*value) {
    return Text(nullptr, {}, name, rect, value);
}

template <typename Dialog>
constexpr SpecField Browse(const char* name, DluRect rect, std::string Dialog::*value,
                           const char* filter) {
    return {SpecControl::kBrowse, "...", {}, name, rect, nullptr, TextKey(value), {}, {}, filter};
}

template <std::size_t A, std::size_t B>
constexpr std::array<SpecField, A + B> Join(const std::array<SpecField, A>& first,
                                            const std::array<SpecField, B>& second) {
    std::array<SpecField, A + B> all{};
    std::copy(first.begin(), first.end(), all.begin());
    std::copy(second.begin(), second.end(), all.begin() + A);
    return all;
}

// --- the tables ---

using T1 = CDlgSpecInputType1;
using T2 = CDlgSpecInputType2;
using T3 = CDlgSpecInputType3;
using T4 = CDlgSpecInputType4;
using T5 = CDlgSpecInputType5;
using T6 = CDlgSpecInputType6;
using T8 = CDlgSpecInputType8;
using T9 = CDlgSpecInputType9;

// Types 1 and 5 open alike.
template <typename Dialog> constexpr std::array<SpecField, 6> ReferenceAndLimitFields() {
    return {{
        Group("Ref.", {7, 4, 156, 30}),
        NoReferenceBox({16, 17, 10, 10}, &Dialog::m_nRef),
        Number("refField", {30, 15, 60, 14}, &Dialog::m_nRef, {0, 10000, 1}),
        Group("Limit", {7, 38, 156, 32}),
        Number("RX", {16, 52, 12, 8}, "rxField", {30, 50, 50, 14}, &Dialog::m_nRxLimit,
               {0, 10000, 1}),
        Number("TX", {90, 52, 12, 8}, "txField", {104, 50, 50, 14}, &Dialog::m_nTxLimit,
               {0, 10000, 1}),
    }};
}

constexpr std::array kType1Fields = ReferenceAndLimitFields<T1>();

constexpr SpecField kType2Fields[] = {
    Group("Limit", {7, 4, 106, 30}),
    Number("limitField", {16, 15, 88, 14}, &T2::m_nLimit, {1, 10000, 1}),
};

constexpr SpecField kType3Fields[] = {
    Group("Limit", {7, 4, 156, 32}),
    Number("RX", {16, 18, 12, 8}, "rxField", {30, 16, 50, 14}, &T3::m_nRxLimit, {1, 10000, 1}),
    Number("TX", {90, 18, 12, 8}, "txField", {104, 16, 50, 14}, &T3::m_nTxLimit, {1, 10000, 1}),
};

constexpr SpecField kType4Fields[] = {
    Group("Strength", {7, 4, 156, 30}),
    Number("Value", {16, 18, 26, 8}, "strengthField", {46, 15, 60, 14}, &T4::m_nStrength,
           {0, 9999, 5}),
    Group("Maximum", {7, 38, 156, 32}),
    Choice("maximumList", {16, 50, 90, 14}, &T4::m_nMaximum, T4::kMaximumEntries),
};

constexpr std::array kType5Fields =
    Join(ReferenceAndLimitFields<T5>(),
         std::array{
             Group("Stdevp Limit", {7, 74, 156, 48}),
             CheckBox("Use STD Chk", "stdCheckBox", {16, 86, 80, 10}, &T5::m_nStdCheck),
             Number("RX", {16, 103, 12, 8}, "rxStdField", {30, 101, 50, 14}, &T5::m_nRxStdLimit,
                    {0, 10000, 1}),
             Number("TX", {90, 103, 12, 8}, "txStdField", {104, 101, 50, 14}, &T5::m_nTxStdLimit,
                    {0, 10000, 1}),
         });

constexpr SpecField kType6Fields[] = {
    Number("Line Count", {9, 9, 44, 8}, "countField", {56, 6, 44, 14}, &T6::m_nCount, {1, 10, 1}),
    Group("ThresHold", {7, 26, 162, 46}),
    Number("Normal", {16, 38, 44, 8}, "normalField", {16, 50, 44, 14}, &T6::m_nNormal, {10, 90, 1}),
    Number("First", {66, 38, 44, 8}, "firstField", {66, 50, 44, 14}, &T6::m_nFirst, {10, 90, 1}),
    Number("Last", {116, 38, 44, 8}, "lastField", {116, 50, 44, 14}, &T6::m_nLast, {10, 90, 1}),
};

constexpr SpecField kType8Fields[] = {
    Number("Frame Count", {9, 9, 46, 8}, "frameCountField", {58, 6, 50, 14}, &T8::m_nFrameCount,
           {1, 1000, 1}),
    Number("TH", {122, 9, 14, 8}, "thresholdField", {138, 6, 50, 14}, &T8::m_nThreshold,
           {1, 100, 1}),
    Group("Ref.", {7, 26, 206, 52}),
    Text("Min", {16, 41, 18, 8}, "minPathField", {36, 38, 148, 14}, &T8::m_strMinPath),
    Browse("minBrowseButton", {187, 38, 18, 14}, &T8::m_strMinPath, T8::kCsvFilter),
    Text("Max", {16, 59, 18, 8}, "maxPathField", {36, 56, 148, 14}, &T8::m_strMaxPath),
    Browse("maxBrowseButton", {187, 56, 18, 14}, &T8::m_strMaxPath, T8::kCsvFilter),
};

constexpr SpecField kType9Fields[] = {
    Text("textField", {7, 7, 160, 14}, &T9::m_strText),
};

// Width, height, where "OK" stands (x, y), whether "Cancel" follows it, the fields.
constexpr SpecForm kType1Form{170, 96, 57, 76, true, kType1Fields};
constexpr SpecForm kType2Form{120, 58, 7, 38, true, kType2Fields};
constexpr SpecForm kType3Form{170, 62, 57, 42, true, kType3Fields};
constexpr SpecForm kType4Form{170, 94, 57, 76, true, kType4Fields};
constexpr SpecForm kType5Form{170, 144, 57, 126, true, kType5Fields};
constexpr SpecForm kType6Form{176, 98, 63, 78, true, kType6Fields};
constexpr SpecForm kType8Form{220, 104, 107, 84, true, kType8Fields};
constexpr SpecForm kType9Form{220, 28, 171, 7, false, kType9Fields};

} // namespace

// --- CSpinEdit ---

CSpinEdit::CSpinEdit(int minimum, int maximum, int step, QWidget* parent)
    : QAbstractSpinBox(parent), m_nMinimum(minimum), m_nMaximum(maximum), m_nStep(step) {
    setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
    setKeyboardTracking(true);
}

void CSpinEdit::SetValue(int value) {
    SetText(Decimal(value));
}

int CSpinEdit::Value() const {
    return LeadingDecimal(text().toStdString());
}

void CSpinEdit::SetText(const QString& text) {
    lineEdit()->setText(text);
}

void CSpinEdit::stepBy(int steps) {
    // The arrows start from the number in the box, brought into the range first, as an
    // up-down control attached to an edit box does.
    const long long current = std::clamp<long long>(Value(), m_nMinimum, m_nMaximum);
    const long long next = std::clamp<long long>(current + static_cast<long long>(steps) * m_nStep,
                                                 m_nMinimum, m_nMaximum);
    SetValue(static_cast<int>(next));
    lineEdit()->selectAll();
}

QValidator::State CSpinEdit::validate(QString&, int&) const {
    // Whatever is typed stays as typed; it is read as a leading decimal integer.
    return QValidator::Acceptable;
}

void CSpinEdit::fixup(QString&) const {}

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

QString ChooseFileToOpen(QWidget* parent, const QString& filter) {
    return QFileDialog::getOpenFileName(parent, QString(), QString(), filter);
}

// --- CDlgSpecInput ---

CDlgSpecInput::CDlgSpecInput(const SpecForm& form, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      m_form(form), m_fnChooseFile(&ChooseFileToOpen) {
    setWindowTitle(QStringLiteral("Input"));
    // Laid out in the template's dialog units; limits and versions in a face whose periods
    // read as periods.
    m_units = DialogUnits::ForFont(DialogFont());
    setFont(WithReadablePeriod(DialogFont()));
    setFixedSize(m_units.X(form.widthDlu), m_units.Y(form.heightDlu));
    // Created in table order, which is the tab order.
    for (std::size_t row = 0; row < form.fields.size(); ++row) {
        m_controls.push_back(AddControl(form.fields[row]));
        if (OwnsValue(form.fields[row].control)) {
            m_valueRows.push_back(static_cast<int>(row));
        }
    }
    AddOkCancel(form.okX, form.okY, form.withCancel);
    LinkCompanions();
}

QWidget* CDlgSpecInput::AddControl(const SpecField& field) {
    const bool labelled = field.caption != nullptr && field.captionRect.w > 0;
    if (labelled) {
        auto* label = new QLabel(QLatin1String(field.caption), this);
        const DluRect& r = field.captionRect;
        label->setGeometry(m_units.Rect(r.x, r.y, r.w, r.h));
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    }
    const QString caption =
        field.caption != nullptr && !labelled ? QString::fromLatin1(field.caption) : QString();
    QWidget* control = nullptr;
    switch (field.control) {
    case SpecControl::kGroup:
        control = new QGroupBox(caption, this);
        break;
    case SpecControl::kNumber:
        control = new CSpinEdit(field.range.minimum, field.range.maximum, field.range.step, this);
        break;
    case SpecControl::kNoReference:
    case SpecControl::kCheck:
        control = new QCheckBox(caption, this);
        break;
    case SpecControl::kChoice: {
        auto* list = new QComboBox(this);
        for (int entry : field.entries) {
            list->addItem(Decimal(entry));
        }
        control = list;
        break;
    }
    case SpecControl::kText:
        control = new QLineEdit(this);
        break;
    case SpecControl::kBrowse: {
        auto* button = new QPushButton(caption, this);
        button->setAutoDefault(false);
        control = button;
        break;
    }
    }
    if (field.name[0] != '\0') {
        control->setObjectName(QLatin1String(field.name));
    }
    const DluRect& r = field.rect;
    control->setGeometry(m_units.Rect(r.x, r.y, r.w, r.h));
    if (field.control == SpecControl::kGroup) {
        control->lower(); // drawn under the controls it frames
    }
    return control;
}

void CDlgSpecInput::AddOkCancel(int okX, int y, bool withCancel) {
    m_pOk = new QPushButton(QStringLiteral("OK"), this);
    m_pOk->setObjectName(QStringLiteral("okButton"));
    m_pOk->setDefault(true);
    connect(m_pOk, &QPushButton::clicked, this, &CDlgSpecInput::accept);
    if (withCancel) {
        m_pOk->setGeometry(m_units.Rect(okX, y, 50, 14));
        m_pCancel = new QPushButton(QStringLiteral("Cancel"), this);
        m_pCancel->setObjectName(QStringLiteral("cancelButton"));
        m_pCancel->setAutoDefault(false);
        m_pCancel->setGeometry(m_units.Rect(okX + 56, y, 50, 14));
        connect(m_pCancel, &QPushButton::clicked, this, &CDlgSpecInput::reject);
    } else {
        m_pOk->setGeometry(m_units.Rect(okX, y, 42, 14));
    }
}

QWidget* CDlgSpecInput::CompanionOf(std::size_t row) const {
    const SpecField& companion = m_form.fields[row];
    const SpecControl served =
        companion.control == SpecControl::kNoReference ? SpecControl::kNumber : SpecControl::kText;
    for (std::size_t other = 0; other < m_form.fields.size(); ++other) {
        const SpecField& field = m_form.fields[other];
        if (field.control == served && field.number == companion.number &&
            field.text == companion.text) {
            return m_controls[other];
        }
    }
    return nullptr;
}

void CDlgSpecInput::LinkCompanions() {
    for (std::size_t row = 0; row < m_form.fields.size(); ++row) {
        const SpecField& field = m_form.fields[row];
        if (field.control == SpecControl::kNoReference) {
            auto* box = qobject_cast<QCheckBox*>(m_controls[row]);
            auto* spin = qobject_cast<CSpinEdit*>(CompanionOf(row));
            connect(box, &QCheckBox::clicked, this, [spin](bool ticked) {
                spin->SetText(ticked ? QStringLiteral("-1") : QStringLiteral("10"));
                spin->setEnabled(!ticked);
            });
        } else if (field.control == SpecControl::kBrowse) {
            auto* button = qobject_cast<QPushButton*>(m_controls[row]);
            auto* edit = qobject_cast<QLineEdit*>(CompanionOf(row));
            const QString filter = QString::fromLatin1(field.filter);
            connect(button, &QPushButton::clicked, this, [this, edit, filter] {
                if (!m_fnChooseFile) {
                    return;
                }
                const QString path = m_fnChooseFile(this, filter);
                if (!path.isEmpty()) {
                    edit->setText(path);
                }
            });
        }
    }
}

void CDlgSpecInput::showEvent(QShowEvent* event) {
    if (!event->spontaneous()) {
        MoveValues(false);
    }
    QDialog::showEvent(event);
}

void CDlgSpecInput::accept() {
    MoveValues(true);
    QDialog::accept();
}

void CDlgSpecInput::MoveValues(bool intoMembers) {
    for (std::size_t row = 0; row < m_form.fields.size(); ++row) {
        const SpecField& field = m_form.fields[row];
        QWidget* control = m_controls[row];
        switch (field.control) {
        case SpecControl::kNumber: {
            auto* spin = qobject_cast<CSpinEdit*>(control);
            if (intoMembers) {
                this->*field.number = spin->Value();
            } else {
                spin->SetValue(this->*field.number);
            }
            break;
        }
        case SpecControl::kNoReference:
            // Shows whether the reference is -1; the number field it serves is what is read.
            if (!intoMembers) {
                const bool none = this->*field.number == -1;
                qobject_cast<QCheckBox*>(control)->setChecked(none);
                CompanionOf(row)->setEnabled(!none);
            }
            break;
        case SpecControl::kCheck: {
            auto* box = qobject_cast<QCheckBox*>(control);
            if (intoMembers) {
                this->*field.number = box->isChecked() ? 1 : 0;
            } else {
                box->setChecked(this->*field.number == 1);
            }
            break;
        }
        case SpecControl::kChoice: {
            auto* list = qobject_cast<QComboBox*>(control);
            if (intoMembers) {
                const int index = std::max(0, list->currentIndex());
                const int last = static_cast<int>(field.entries.size()) - 1;
                this->*field.number =
                    field.entries[static_cast<std::size_t>(std::min(index, last))];
            } else {
                const int index = list->findText(Decimal(this->*field.number));
                list->setCurrentIndex(index >= 0 ? index : 0);
            }
            break;
        }
        case SpecControl::kText: {
            auto* edit = qobject_cast<QLineEdit*>(control);
            if (intoMembers) {
                this->*field.text = edit->text().toStdString();
            } else {
                edit->setText(QString::fromStdString(this->*field.text));
            }
            break;
        }
        case SpecControl::kGroup:
        case SpecControl::kBrowse:
            break;
        }
    }
}

int CDlgSpecInput::ValueCount() const {
    return static_cast<int>(m_valueRows.size());
}

int* CDlgSpecInput::NumberValue(int index) {
    if (index < 0 || index >= ValueCount()) {
        return nullptr;
    }
    const SpecField& field = m_form.fields[static_cast<std::size_t>(m_valueRows[index])];
    return field.number != nullptr ? &(this->*field.number) : nullptr;
}

std::string* CDlgSpecInput::TextValue(int index) {
    if (index < 0 || index >= ValueCount()) {
        return nullptr;
    }
    const SpecField& field = m_form.fields[static_cast<std::size_t>(m_valueRows[index])];
    return field.text != nullptr ? &(this->*field.text) : nullptr;
}

QWidget* CDlgSpecInput::ControlOf(SpecControl control, const void* value) const {
    for (std::size_t row = 0; row < m_form.fields.size(); ++row) {
        const SpecField& field = m_form.fields[row];
        if (field.control != control) {
            continue;
        }
        const void* shown = nullptr;
        if (field.number != nullptr) {
            shown = &(this->*field.number);
        } else if (field.text != nullptr) {
            shown = &(this->*field.text);
        }
        if (shown == value) {
            return m_controls[row];
        }
    }
    return nullptr;
}

CSpinEdit* CDlgSpecInput::SpinOf(const int& value) const {
    return qobject_cast<CSpinEdit*>(ControlOf(SpecControl::kNumber, &value));
}

QCheckBox* CDlgSpecInput::CheckBoxOf(const int& value) const {
    return qobject_cast<QCheckBox*>(ControlOf(SpecControl::kCheck, &value));
}

QCheckBox* CDlgSpecInput::NoReferenceBoxOf(const int& value) const {
    return qobject_cast<QCheckBox*>(ControlOf(SpecControl::kNoReference, &value));
}

QComboBox* CDlgSpecInput::ListOf(const int& value) const {
    return qobject_cast<QComboBox*>(ControlOf(SpecControl::kChoice, &value));
}

QLineEdit* CDlgSpecInput::TextOf(const std::string& value) const {
    return qobject_cast<QLineEdit*>(ControlOf(SpecControl::kText, &value));
}

QPushButton* CDlgSpecInput::BrowseButtonOf(const std::string& value) const {
    return qobject_cast<QPushButton*>(ControlOf(SpecControl::kBrowse, &value));
}

// --- the types ---

CDlgSpecInputType1::CDlgSpecInputType1(QWidget* parent) : CDlgSpecInput(kType1Form, parent) {}
CDlgSpecInputType2::CDlgSpecInputType2(QWidget* parent) : CDlgSpecInput(kType2Form, parent) {}
CDlgSpecInputType3::CDlgSpecInputType3(QWidget* parent) : CDlgSpecInput(kType3Form, parent) {}
CDlgSpecInputType4::CDlgSpecInputType4(QWidget* parent) : CDlgSpecInput(kType4Form, parent) {}
CDlgSpecInputType5::CDlgSpecInputType5(QWidget* parent) : CDlgSpecInput(kType5Form, parent) {}
CDlgSpecInputType6::CDlgSpecInputType6(QWidget* parent) : CDlgSpecInput(kType6Form, parent) {}
CDlgSpecInputType8::CDlgSpecInputType8(QWidget* parent) : CDlgSpecInput(kType8Form, parent) {}
CDlgSpecInputType9::CDlgSpecInputType9(QWidget* parent) : CDlgSpecInput(kType9Form, parent) {}
