// CDlg_OperationSettingEx: the Operation Setting dialog. The operator ticks which of the
// fifteen configurable tests a run schedules, edits each test's limits in its limit input
// dialog (a double click on the row), and switches the run-wide options. Everything is
// edited in the working copy of TestConfig its opener hands it; only "Apply and Save" puts
// the ticks into the scheduling keys and accepts. [SIGNATURE], which no control edits, is
// read from ext_stConfig itself. The rows and the option boxes are tables in
// settings_dialog.cpp: per row its name, the key its tick sets, its "SPEC" text and its
// editor with the keys that editor shows, in the order of the editor's values.
//
// How the station applies an accepted copy (OperationSettingsButton does all of it): copy
// the whole record back into ext_stConfig and set ext_stTestPara.nSettingState to 0; timer
// 1009 (OnApplySettingsTimer) then resets the device state and the run state, writes the
// configuration file, reads it back (which rebuilds TestStepList), refreshes the firmware
// file box and the step list, and shows "Setting Updated!\nPlease Re Connect Device".
//
// Threading: window thread only, and never while a run is requested or running.
#pragma once

#include <QDialog>
#include <QString>

#include <array>
#include <functional>
#include <string>

#include "config/test_config.h"
#include "ui/control_panel.h"
#include "ui/limit_input_dialogs.h"

class CMyListCtrl;
class QCheckBox;
class QGroupBox;
class QPushButton;

// Shows a dialog modally and returns its result (QDialog::Accepted or Rejected); exec()
// unless a caller (a test) drives the dialog itself.
using DialogRunnerFunction = std::function<int(QDialog& dialog)>;

class CDlg_OperationSettingEx : public QDialog {
    Q_OBJECT
public:
    // Template size in dialog units.
    static constexpr int kTemplateWidth = 351;
    static constexpr int kTemplateHeight = 303;
    // The list's control identifier (the number its notifications carry).
    static constexpr int kListControlId = 1042;

    // The rows of the test list are the dialog's own table (settings_dialog.cpp), in list
    // order; a row is its place in it.
    enum Column : int { kColumnCheck = 0, kColumnName = 1, kColumnSpec = 2 };

    // The "Test Name" text of a row.
    static const char* RowName(int row);
    // The "SPEC" text of a row for a configuration and a [SIGNATURE] value.
    static std::string SpecText(int row, const TestConfig& config, int signature);

    // File-open filters of the update rows (Qt's form of the chooser filters).
    static constexpr const char* kBootFileFilter = "Bootloader Files (*.bin *.kov);;All Files (*)";
    static constexpr const char* kFwFileFilter = "F/W Files (*.bin *.kov);;All Files (*)";

    // workingCopy: the caller's copy of ext_stConfig, edited in place. programFolder: where
    // the Reference folder lies (the default reference paths).
    CDlg_OperationSettingEx(TestConfig& workingCopy, std::string programFolder,
                            QWidget* parent = nullptr);
    ~CDlg_OperationSettingEx() override;

    // How limit input dialogs are shown, and how files are chosen (the update rows and the
    // "..." buttons of type 8). exec() and QFileDialog unless replaced.
    void SetDialogRunner(DialogRunnerFunction runner);
    void SetFileChooser(FileChooserFunction chooser);

    // Inserts the columns and rows, then RefreshSettingsList.
    void FillSettingsList();
    // Ticks the rows the working copy schedules (never unticks), fills the default
    // reference paths when [SIGNATURE] is set, writes the "SPEC" texts and sets the options.
    void RefreshSettingsList();
    // Opens the limit editor of the row with that "Test Name"; any other name opens nothing.
    void EditTestSpec(const QString& testName);

    CMyListCtrl* List() const { return m_pList; }
    QGroupBox* OptionsGroup() const { return m_pOptionsGroup; }
    QGroupBox* ListGroup() const { return m_pListGroup; }
    QCheckBox* AutoStartBox() const { return m_optionBoxes[kOptionAutoStart]; }
    QCheckBox* AutoCloseBox() const { return m_optionBoxes[kOptionAutoClose]; }
    QCheckBox* BarcodeBox() const { return m_optionBoxes[kOptionBarcode]; }
    QCheckBox* FwResetBox() const { return m_optionBoxes[kOptionFwReset]; }
    QCheckBox* SaveLogBox() const { return m_optionBoxes[kOptionSaveLog]; }
    QPushButton* ApplyButton() const { return m_pApply; }
    QPushButton* CancelButton() const { return m_pCancel; }

public slots:
    // "Apply and Save": the scheduling keys from the ticks, then accepted.
    void accept() override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // The option boxes above the list, left to right.
    enum Option : int {
        kOptionAutoStart = 0,
        kOptionAutoClose,
        kOptionBarcode,
        kOptionFwReset,
        kOptionSaveLog,
        kOptionCount
    };

    void BuildControls();
    void LayoutControls();
    void OnListNotify(int controlId, int mouseMessage, QPoint point);
    // The working copy's scheduling key of a row (and its pair) from the current ticks.
    void StoreRowKey(int row);
    bool Ticked(int row) const;
    // A scheduling key as the ticks of the rows that set it give it.
    int KeyFromTicks(int TestConfig::*key) const;
    int RunDialog(QDialog& dialog);

    TestConfig& m_config;
    std::string m_strProgramFolder;
    DialogRunnerFunction m_fnRunDialog;
    FileChooserFunction m_fnChooseFile;
    DialogUnits m_units;
    bool m_bRefreshing = false;
    bool m_bShown = false;

    QGroupBox* m_pOptionsGroup = nullptr;
    std::array<QCheckBox*, kOptionCount> m_optionBoxes{};
    QGroupBox* m_pListGroup = nullptr;
    CMyListCtrl* m_pList = nullptr;
    QPushButton* m_pApply = nullptr;
    QPushButton* m_pCancel = nullptr;
};

// Hooks for the dialogs RunOperationSettings shows (tests drive them; the station leaves
// them empty).
struct OperationSettingsHooks {
    DialogRunnerFunction runDialog; // the password dialog, the settings and limit dialogs
    FileChooserFunction chooseFile;
};

// The Operation Settings button's dialogs: when [PASSWORD] of ext_stConfig is not -1 the
// password dialog first (stop unless it is closed with OK), then the Operation Setting
// dialog on workingCopy. True when it was closed with "Apply and Save"; workingCopy then
// holds the accepted settings (on false it may hold edits and must be discarded).
bool RunOperationSettings(QWidget* parent, TestConfig& workingCopy,
                          const std::string& programFolder,
                          const OperationSettingsHooks& hooks = {});

// The whole Operation Settings button of the control panel: ignored while a run is
// requested or running (bTestStart); otherwise RunOperationSettings on a copy of
// ext_stConfig and, when accepted, the copy back into ext_stConfig, nSettingState 0 (timer
// 1009 writes and re-reads the file) and "ext_stConfig->nSENSING_OS:%d\n" on standard
// output. True when settings were accepted.
bool OperationSettingsButton(QWidget* parent, const std::string& programFolder,
                             const OperationSettingsHooks& hooks = {});
