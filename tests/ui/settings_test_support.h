// Helpers of the settings dialog tests: a shown Operation Setting dialog on a working copy,
// whose limit dialogs and file choosers are driven by the test with real events.
#pragma once

#include "config/test_config.h"
#include "station_model/run_state.h"
#include "ui/limit_input_dialogs.h"
#include "ui/my_list_ctrl.h"
#include "ui/settings_dialog.h"
#include "ui_test_support.h"

#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// Types into a box the way an operator does: select all, then type.
inline void TypeInto(QWidget* box, const QString& text) {
    box->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(box, Qt::Key_Delete);
    QTest::keyClicks(box, text);
}

inline void ClickOk(CDlgSpecInput& dialog) {
    QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
}

inline void ClickCancel(CDlgSpecInput& dialog) {
    QTest::mouseClick(dialog.CancelButton(), Qt::LeftButton);
}

inline QString SpinText(const CSpinEdit* spin) {
    return spin->text();
}

class SettingsDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        SetConfigDefaults();
        working = ext_stConfig;
        ext_stTestPara.bTestStart = false;
        ext_stTestPara.nSettingState = -1;
    }
    void TearDown() override {
        dialog.reset();
        SetConfigDefaults();
    }

    // Opens the dialog on the working copy (configure working and ext_stConfig first).
    void Open() {
        dialog = std::make_unique<CDlg_OperationSettingEx>(working, ProgramFolder());
        dialog->SetDialogRunner([this](QDialog& shown) { return Drive(shown); });
        dialog->SetFileChooser([this](QWidget*, const QString& filter) {
            filters.push_back(filter);
            return chosenFile;
        });
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    }

    // Shows a limit dialog, lets the current script act on it, and gives up (closes the
    // window) when the script left it open.
    int Drive(QDialog& shown) {
        shown.show();
        ++specDialogsShown;
        if (script) {
            script(shown);
        }
        if (shown.isVisible()) {
            shown.reject();
        }
        return shown.result();
    }

    template <typename Dialog> void OnSpecDialog(std::function<void(Dialog&)> act) {
        script = [act](QDialog& shown) {
            auto* typed = dynamic_cast<Dialog*>(&shown);
            ASSERT_NE(typed, nullptr) << "another limit dialog opened";
            act(*typed);
        };
    }

    std::string ProgramFolder() const { return folder.path().toStdString(); }

    CMyListCtrl& List() { return *dialog->List(); }

    QPoint TickPoint(int row) {
        List().scrollToItem(List().item(row, 0));
        return List().SubItemRect(row, CMyListCtrl::PartCheckBox).center();
    }
    QPoint NamePoint(int row) {
        List().scrollToItem(List().item(row, 0));
        return List().visualRect(List().model()->index(row, 1)).center();
    }
    void ClickTick(int row) {
        QTest::mouseClick(List().viewport(), Qt::LeftButton, {}, TickPoint(row));
        QApplication::processEvents();
    }
    void ClickName(int row) {
        QTest::mouseClick(List().viewport(), Qt::LeftButton, {}, NamePoint(row));
        QApplication::processEvents();
    }
    // A double click on a row's name; true once its editor has been shown.
    bool DoubleClickName(int row) {
        const int before = specDialogsShown;
        QTest::mouseDClick(List().viewport(), Qt::LeftButton, {}, NamePoint(row));
        return ProcessUntil([&] { return specDialogsShown > before; }, 3000);
    }
    // A double click on a row whose editor is a file chooser; true once it was asked.
    bool DoubleClickFileRow(int row) {
        const std::size_t before = filters.size();
        QTest::mouseDClick(List().viewport(), Qt::LeftButton, {}, NamePoint(row));
        return ProcessUntil([&] { return filters.size() > before; }, 3000);
    }
    bool Ticked(int row) { return List().IsRowChecked(row); }
    QString Spec(int row) { return List().item(row, CDlg_OperationSettingEx::kColumnSpec)->text(); }
    void ClickApply() { QTest::mouseClick(dialog->ApplyButton(), Qt::LeftButton); }

    QTemporaryDir folder;
    TestConfig working;
    std::unique_ptr<CDlg_OperationSettingEx> dialog;
    std::function<void(QDialog&)> script;
    int specDialogsShown = 0;
    QString chosenFile;
    std::vector<QString> filters;
};
