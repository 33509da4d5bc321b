// The limit input dialogs of the Operation Setting dialog: one small modal "Input" window per
// kind of test limit (types 1 to 6, 8 and 9; there is no type 7). Each is filled through its
// public value members before it is shown, shows them when it opens, and writes every field
// back into them when "OK" closes it; "Cancel" or closing the window writes nothing. They
// know nothing of TestConfig: the settings dialog moves the values in and out.
//
// Number fields are CSpinEdit boxes: the spin range limits only what the arrows produce; a
// typed number is kept as typed and read as a leading decimal integer (no digits gives 0).
//
// Threading: window thread only.
#pragma once

#include <QAbstractSpinBox>
#include <QDialog>
#include <QString>

#include <functional>
#include <string>
#include <vector>

#include "ui/control_panel.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
enum class SpecControl;
struct SpecField;
struct SpecForm;

// A place on a dialog, in dialog units.
struct DluRect {
    int x = 0, y = 0, w = 0, h = 0;
};

// An edit box with an up-down control attached. The arrows (and the Up/Down keys) step the
// box's number by the step and keep it within [minimum, maximum]; anything may be typed.
class CSpinEdit : public QAbstractSpinBox {
    Q_OBJECT
public:
    CSpinEdit(int minimum, int maximum, int step, QWidget* parent = nullptr);

    void SetValue(int value);
    // The box's text as a leading decimal integer.
    int Value() const;
    void SetText(const QString& text);

    int Minimum() const { return m_nMinimum; }
    int Maximum() const { return m_nMaximum; }
    int Step() const { return m_nStep; }

    void stepBy(int steps) override;
    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;

protected:
    StepEnabled stepEnabled() const override;

private:
    int m_nMinimum;
    int m_nMaximum;
    int m_nStep;
};

// Chooses one file to open: the full path, or "" when the operator cancelled. filter is in
// Qt's form ("CSV Files (*.csv)").
using FileChooserFunction = std::function<QString(QWidget* parent, const QString& filter)>;
// QFileDialog::getOpenFileName in the system's default folder.
QString ChooseFileToOpen(QWidget* parent, const QString& filter);

// Common frame of the family: title "Input", the dialog font, a fixed size in dialog units,
// loading the fields at every showing and storing them on "OK". Each type is described by
// one table of fields in limit_input_dialogs.cpp (control, caption, value member, spin
// range and step, place); this frame builds the controls from it in table order, which is
// also the tab order, and moves every value in and out.
class CDlgSpecInput : public QDialog {
    Q_OBJECT
public:
    QPushButton* OkButton() const { return m_pOk; }
    // nullptr for type 9, which has only "OK".
    QPushButton* CancelButton() const { return m_pCancel; }

    // The chooser behind the "..." buttons (type 8); ChooseFileToOpen unless replaced.
    void SetFileChooser(FileChooserFunction chooser) { m_fnChooseFile = std::move(chooser); }

    // The values in the order of the dialog's table (a companion control, such as the
    // reference's box, shares its field's value and is not counted). Each is a number or a
    // text: the other accessor gives nullptr.
    int ValueCount() const;
    int* NumberValue(int index);
    std::string* TextValue(int index);

public slots:
    void accept() override;

protected:
    CDlgSpecInput(const SpecForm& form, QWidget* parent);
    void showEvent(QShowEvent* event) override;

    // The controls that show a value member.
    CSpinEdit* SpinOf(const int& value) const;
    QCheckBox* CheckBoxOf(const int& value) const;
    QCheckBox* NoReferenceBoxOf(const int& value) const;
    QComboBox* ListOf(const int& value) const;
    QLineEdit* TextOf(const std::string& value) const;
    QPushButton* BrowseButtonOf(const std::string& value) const;

private:
    QWidget* ControlOf(SpecControl control, const void* value) const;
    // The field a reference's box or a "..." button serves.
    QWidget* CompanionOf(std::size_t row) const;
    QWidget* AddControl(const SpecField& field);
    void AddOkCancel(int okX, int y, bool withCancel);
    void LinkCompanions();
    // The value members into the fields, or (intoMembers) the fields into the members.
    void MoveValues(bool intoMembers);

    const SpecForm& m_form;
    DialogUnits m_units;
    std::vector<QWidget*> m_controls; // one per table row
    std::vector<int> m_valueRows;     // the rows that own a value, in table order
    FileChooserFunction m_fnChooseFile;
    QPushButton* m_pOk = nullptr;
    QPushButton* m_pCancel = nullptr;
};

// Type 1: reference, Rx and Tx limits (OS-Diff without signature). The reference's
// caption-less "no reference" box (-1): ticked, the field holds "-1" and is disabled;
// unticked, "10" and enabled.
class CDlgSpecInputType1 : public CDlgSpecInput {
    Q_OBJECT
public:
    explicit CDlgSpecInputType1(QWidget* parent = nullptr);

    int m_nRef = 0;
    int m_nRxLimit = 0;
    int m_nTxLimit = 0;

    QCheckBox* NoReferenceBox() const { return NoReferenceBoxOf(m_nRef); }
    CSpinEdit* RefField() const { return SpinOf(m_nRef); }
    CSpinEdit* RxField() const { return SpinOf(m_nRxLimit); }
    CSpinEdit* TxField() const { return SpinOf(m_nTxLimit); }
};

// Type 2: one limit (Ref-Single, Ref-Diff).
class CDlgSpecInputType2 : public CDlgSpecInput {
    Q_OBJECT
public:
    explicit CDlgSpecInputType2(QWidget* parent = nullptr);

    int m_nLimit = 0;

    CSpinEdit* LimitField() const { return SpinOf(m_nLimit); }
};

// Type 3: Rx and Tx limits (the cell tests).
class CDlgSpecInputType3 : public CDlgSpecInput {
    Q_OBJECT
public:
    explicit CDlgSpecInputType3(QWidget* parent = nullptr);

    int m_nRxLimit = 0;
    int m_nTxLimit = 0;

    CSpinEdit* RxField() const { return SpinOf(m_nRxLimit); }
    CSpinEdit* TxField() const { return SpinOf(m_nTxLimit); }
};

// Type 4: range check strength and maximum (one of 4096, 8192, 16383; any other maximum
// shows, and stores, the first).
class CDlgSpecInputType4 : public CDlgSpecInput {
    Q_OBJECT
public:
    static constexpr int kMaximumEntries[3] = {4096, 8192, 16383};

    explicit CDlgSpecInputType4(QWidget* parent = nullptr);

    int m_nStrength = 0;
    int m_nMaximum = 0;

    CSpinEdit* StrengthField() const { return SpinOf(m_nStrength); }
    QComboBox* MaximumList() const { return ListOf(m_nMaximum); }
};

// Type 5: type 1 plus the standard-deviation check (ticked only for 1) and its Rx and Tx
// limits (OS-Single without signature, OS-Single(TDM)).
class CDlgSpecInputType5 : public CDlgSpecInput {
    Q_OBJECT
public:
    explicit CDlgSpecInputType5(QWidget* parent = nullptr);

    int m_nRef = 0;
    int m_nRxLimit = 0;
    int m_nTxLimit = 0;
    int m_nStdCheck = 0;
    int m_nRxStdLimit = 0;
    int m_nTxStdLimit = 0;

    QCheckBox* NoReferenceBox() const { return NoReferenceBoxOf(m_nRef); }
    CSpinEdit* RefField() const { return SpinOf(m_nRef); }
    CSpinEdit* RxField() const { return SpinOf(m_nRxLimit); }
    CSpinEdit* TxField() const { return SpinOf(m_nTxLimit); }
    QCheckBox* StdCheckBox() const { return CheckBoxOf(m_nStdCheck); }
    CSpinEdit* RxStdField() const { return SpinOf(m_nRxStdLimit); }
    CSpinEdit* TxStdField() const { return SpinOf(m_nTxStdLimit); }
};

// Type 6: drawing line (region) count and the normal, first and last thresholds.
class CDlgSpecInputType6 : public CDlgSpecInput {
    Q_OBJECT
public:
    explicit CDlgSpecInputType6(QWidget* parent = nullptr);

    int m_nCount = 0;
    int m_nNormal = 0;
    int m_nFirst = 0;
    int m_nLast = 0;

    CSpinEdit* CountField() const { return SpinOf(m_nCount); }
    CSpinEdit* NormalField() const { return SpinOf(m_nNormal); }
    CSpinEdit* FirstField() const { return SpinOf(m_nFirst); }
    CSpinEdit* LastField() const { return SpinOf(m_nLast); }
};

// Type 8: frame count, node threshold and the minimum and maximum reference files (the
// open/short tests with a signature); each "..." button puts a chosen file into its field.
class CDlgSpecInputType8 : public CDlgSpecInput {
    Q_OBJECT
public:
    static constexpr const char* kCsvFilter = "CSV Files (*.csv)";

    explicit CDlgSpecInputType8(QWidget* parent = nullptr);

    int m_nFrameCount = 0;
    int m_nThreshold = 0;
    std::string m_strMinPath;
    std::string m_strMaxPath;

    CSpinEdit* FrameCountField() const { return SpinOf(m_nFrameCount); }
    CSpinEdit* ThresholdField() const { return SpinOf(m_nThreshold); }
    QLineEdit* MinPathField() const { return TextOf(m_strMinPath); }
    QLineEdit* MaxPathField() const { return TextOf(m_strMaxPath); }
    QPushButton* MinBrowseButton() const { return BrowseButtonOf(m_strMinPath); }
    QPushButton* MaxBrowseButton() const { return BrowseButtonOf(m_strMaxPath); }
};

// Type 9: one text (the target version texts).
class CDlgSpecInputType9 : public CDlgSpecInput {
    Q_OBJECT
public:
    explicit CDlgSpecInputType9(QWidget* parent = nullptr);

    std::string m_strText;

    QLineEdit* TextField() const { return TextOf(m_strText); }
};
