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

#include "ui/control_panel.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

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
// loading the fields at every showing and storing them on "OK".
class CDlgSpecInput : public QDialog {
    Q_OBJECT
public:
    QPushButton* OkButton() const { return m_pOk; }
    // nullptr for type 9, which has only "OK".
    QPushButton* CancelButton() const { return m_pCancel; }

public slots:
    void accept() override;

protected:
    CDlgSpecInput(int widthDlu, int heightDlu, QWidget* parent);
    void showEvent(QShowEvent* event) override;

    // Members into the fields, and the fields into the members.
    virtual void LoadFields() = 0;
    virtual void StoreFields() = 0;

    // Controls placed by dialog units.
    QGroupBox* AddGroup(const QString& title, int x, int y, int w, int h);
    QLabel* AddLabel(const QString& text, int x, int y, int w, int h);
    CSpinEdit* AddSpin(const char* name, int minimum, int maximum, int step, int x, int y, int w,
                       int h);
    QLineEdit* AddText(const char* name, int x, int y, int w, int h);
    void AddOkCancel(int okX, int y, bool withCancel = true);

    DialogUnits m_units;

private:
    QPushButton* m_pOk = nullptr;
    QPushButton* m_pCancel = nullptr;
};

// A reference number with its caption-less "no reference" box (-1): ticked, the field holds
// "-1" and is disabled; unticked, "10" and enabled. Shared by types 1 and 5.
struct SpecReferenceField {
    QCheckBox* pNoReference = nullptr;
    CSpinEdit* pValue = nullptr;
    void Load(int reference);
    void OnBoxClicked(bool ticked);
};

// Type 1: reference, Rx and Tx limits (OS-Diff without signature).
class CDlgSpecInputType1 : public CDlgSpecInput {
    Q_OBJECT
public:
    explicit CDlgSpecInputType1(QWidget* parent = nullptr);

    int m_nRef = 0;
    int m_nRxLimit = 0;
    int m_nTxLimit = 0;

    QCheckBox* NoReferenceBox() const { return m_ref.pNoReference; }
    CSpinEdit* RefField() const { return m_ref.pValue; }
    CSpinEdit* RxField() const { return m_pRx; }
    CSpinEdit* TxField() const { return m_pTx; }

protected:
    void LoadFields() override;
    void StoreFields() override;

private:
    SpecReferenceField m_ref;
    CSpinEdit* m_pRx = nullptr;
    CSpinEdit* m_pTx = nullptr;
};

// Type 2: one limit (Ref-Single, Ref-Diff).
class CDlgSpecInputType2 : public CDlgSpecInput {
    Q_OBJECT
public:
    explicit CDlgSpecInputType2(QWidget* parent = nullptr);

    int m_nLimit = 0;

    CSpinEdit* LimitField() const { return m_pLimit; }

protected:
    void LoadFields() override;
    void StoreFields() override;

private:
    CSpinEdit* m_pLimit = nullptr;
};

// Type 3: Rx and Tx limits (the cell tests).
class CDlgSpecInputType3 : public CDlgSpecInput {
    Q_OBJECT
public:
    explicit CDlgSpecInputType3(QWidget* parent = nullptr);

    int m_nRxLimit = 0;
    int m_nTxLimit = 0;

    CSpinEdit* RxField() const { return m_pRx; }
    CSpinEdit* TxField() const { return m_pTx; }

protected:
    void LoadFields() override;
    void StoreFields() override;

private:
    CSpinEdit* m_pRx = nullptr;
    CSpinEdit* m_pTx = nullptr;
};

// Type 4: range check strength and maximum (one of 4096, 8192, 16383).
class CDlgSpecInputType4 : public CDlgSpecInput {
    Q_OBJECT
public:
    static constexpr int kMaximumEntries[3] = {4096, 8192, 16383};

    explicit CDlgSpecInputType4(QWidget* parent = nullptr);

    int m_nStrength = 0;
    int m_nMaximum = 0;

    CSpinEdit* StrengthField() const { return m_pStrength; }
    QComboBox* MaximumList() const { return m_pMaximum; }

protected:
    void LoadFields() override;
    void StoreFields() override;

private:
    CSpinEdit* m_pStrength = nullptr;
    QComboBox* m_pMaximum = nullptr;
};

// Type 5: type 1 plus the standard-deviation check and its Rx and Tx limits (OS-Single
// without signature, OS-Single(TDM)).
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

    QCheckBox* NoReferenceBox() const { return m_ref.pNoReference; }
    CSpinEdit* RefField() const { return m_ref.pValue; }
    CSpinEdit* RxField() const { return m_pRx; }
    CSpinEdit* TxField() const { return m_pTx; }
    QCheckBox* StdCheckBox() const { return m_pStdCheck; }
    CSpinEdit* RxStdField() const { return m_pRxStd; }
    CSpinEdit* TxStdField() const { return m_pTxStd; }

protected:
    void LoadFields() override;
    void StoreFields() override;

private:
    SpecReferenceField m_ref;
    CSpinEdit* m_pRx = nullptr;
    CSpinEdit* m_pTx = nullptr;
    QCheckBox* m_pStdCheck = nullptr;
    CSpinEdit* m_pRxStd = nullptr;
    CSpinEdit* m_pTxStd = nullptr;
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

    CSpinEdit* CountField() const { return m_pCount; }
    CSpinEdit* NormalField() const { return m_pNormal; }
    CSpinEdit* FirstField() const { return m_pFirst; }
    CSpinEdit* LastField() const { return m_pLast; }

protected:
    void LoadFields() override;
    void StoreFields() override;

private:
    CSpinEdit* m_pCount = nullptr;
    CSpinEdit* m_pNormal = nullptr;
    CSpinEdit* m_pFirst = nullptr;
    CSpinEdit* m_pLast = nullptr;
};

// Type 8: frame count, node threshold and the minimum and maximum reference files (the
// open/short tests with a signature).
class CDlgSpecInputType8 : public CDlgSpecInput {
    Q_OBJECT
public:
    static constexpr const char* kCsvFilter = "CSV Files (*.csv)";

    explicit CDlgSpecInputType8(QWidget* parent = nullptr);

    int m_nFrameCount = 0;
    int m_nThreshold = 0;
    std::string m_strMinPath;
    std::string m_strMaxPath;

    // The chooser behind the two "..." buttons; ChooseFileToOpen unless replaced.
    void SetFileChooser(FileChooserFunction chooser) { m_fnChooseFile = std::move(chooser); }

    CSpinEdit* FrameCountField() const { return m_pFrameCount; }
    CSpinEdit* ThresholdField() const { return m_pThreshold; }
    QLineEdit* MinPathField() const { return m_pMinPath; }
    QLineEdit* MaxPathField() const { return m_pMaxPath; }
    QPushButton* MinBrowseButton() const { return m_pMinBrowse; }
    QPushButton* MaxBrowseButton() const { return m_pMaxBrowse; }

protected:
    void LoadFields() override;
    void StoreFields() override;

private:
    void Browse(QLineEdit* field);

    FileChooserFunction m_fnChooseFile;
    CSpinEdit* m_pFrameCount = nullptr;
    CSpinEdit* m_pThreshold = nullptr;
    QLineEdit* m_pMinPath = nullptr;
    QLineEdit* m_pMaxPath = nullptr;
    QPushButton* m_pMinBrowse = nullptr;
    QPushButton* m_pMaxBrowse = nullptr;
};

// Type 9: one text (the target version texts).
class CDlgSpecInputType9 : public CDlgSpecInput {
    Q_OBJECT
public:
    explicit CDlgSpecInputType9(QWidget* parent = nullptr);

    std::string m_strText;

    QLineEdit* TextField() const { return m_pText; }

protected:
    void LoadFields() override;
    void StoreFields() override;

private:
    QLineEdit* m_pText = nullptr;
};
