/*
 * Tests the adapters through which a worker thread drives the control panel and the dialogs. A
 * call from a worker is queued to the window thread and its caller waits for it to finish; a call
 * made on the window thread runs at once. Raw data repaints differ: the worker does not wait, and
 * pending requests merge into one. The window thread therefore has to serve events while a worker
 * calls, as RunOnWorker does. Shutting an adapter down or destroying the panel releases callers
 * that still wait.
 */
#include "link/records.h"
#include "station_model/run_state.h"
#include "ui/barcode_dialog.h"
#include "ui/control_panel.h"
#include "ui/label.h"
#include "ui/password_dialog.h"
#include "ui/widget_operator.h"
#include "ui_test_support.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Runs body on a worker thread while the window thread keeps its event loop; true when
// the worker finished in time.
bool RunOnWorker(const std::function<void()>& body, int timeoutMs = 10000) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        // body must not throw: an exception that leaves a std::thread function ends the whole
        // program.
        body();
        done = true;
    });
    // Serving events here is what lets blocking calls in body finish. A plain join would leave
    // both threads waiting for each other.
    const bool finished = ProcessUntil([&] { return done.load(); }, timeoutMs);
    if (!finished) {
        worker.detach(); // the test fails; do not hang the binary on join
        return false;
    }
    worker.join();
    return true;
}

TEST(WidgetOperatorPanel, CallsFromAWorkerKeepTheirOrder) {
    CDlg_Control panel;
    WidgetOperatorPanel adapter(panel);
    std::atomic<bool> offThread{false};
    ASSERT_TRUE(RunOnWorker([&] {
        offThread = QThread::currentThread() != panel.thread();
        // Two kinds of call alternate, so the numbered text shows a lost or reordered message. i %
        // 101 keeps the progress within 0 to 100, and the last value is 199 % 101 = 98.
        for (int i = 0; i < 200; ++i) {
            adapter.AppendMessage(std::to_string(i) + ",");
            adapter.SetProgress(i % 101);
        }
        adapter.SetStatusLabel("Test Start!!", Rgb{70, 70, 70}, 30);
        adapter.SetDeviceIds("VID_2B4C&PID_0102");
        adapter.SetDeviceSize(20, 30);
        adapter.SetFwVersionText("");
        adapter.SetBootVersionText("B 1");
        adapter.SetFwFileText("fw.bin");
        adapter.SetBarcodeText("");
        adapter.SetUpdateProgressText("12.50%");
    }));
    EXPECT_TRUE(offThread);
    QString expected;
    for (int i = 0; i < 200; ++i) {
        expected += QString::number(i) + QLatin1Char(',');
    }
    EXPECT_EQ(panel.MessageText(), expected);
    EXPECT_EQ(panel.Progress(), 199 % 101);
    EXPECT_EQ(panel.StatusLabel()->Caption(), QStringLiteral("Test Start!!"));
    EXPECT_EQ(panel.StatusLabel()->ForeColor(), QColor(70, 70, 70));
    // Only the part after "PID_" is shown.
    EXPECT_EQ(panel.PidText(), QStringLiteral("0102"));
    // The height is the second argument of SetDeviceSize.
    EXPECT_EQ(panel.HeightBox()->text(), QStringLiteral("30"));
    // An empty version text appears as "Device Empty", so the box is not left blank.
    EXPECT_EQ(panel.FwVersionBox()->text(), QStringLiteral("Device Empty"));
    EXPECT_EQ(panel.UpdateProgressBox()->text(), QStringLiteral("12.50%"));
}

TEST(WidgetOperatorPanel, StepListCallsReadTheRunTables) {
    // The step list, results and comments are global tables shared with other tests, so the list
    // is saved here and all three are reset at the end.
    const std::vector<int> saved = TestStepList;
    CDlg_Control panel;
    WidgetOperatorPanel adapter(panel);
    TestStepList = {0, 7, 23};
    TestResults.Fill(-1);
    TestResults[7] = 1;
    TestComments.Set(7, "Tx 2 Short");
    ASSERT_TRUE(RunOnWorker([&] {
        adapter.FillTestList();
        adapter.ShowStepResults();
    }));
    // Three steps give two rows. Step 7 is at index 1 of the list and lands in row 1, where its
    // result of 1 reads "NG".
    ASSERT_EQ(panel.ResultList()->rowCount(), 2);
    EXPECT_EQ(panel.ResultList()->item(1, 2)->text(), QStringLiteral("NG"));
    EXPECT_EQ(panel.ResultList()->item(1, 3)->text(), QStringLiteral("Tx 2 Short"));
    TestStepList = saved;
    TestResults.Fill(-1);
    TestComments.Clear();
}

TEST(WidgetOperatorPanel, CallsOnTheWindowThreadRunAtOnce) {
    CDlg_Control panel;
    WidgetOperatorPanel adapter(panel);
    adapter.AppendMessage("now\r\n");
    // The message box holds "\r\n" as a single "\n".
    EXPECT_EQ(panel.MessageText(), QStringLiteral("now\n"));
    int repaints = 0;
    adapter.SetRawDataViewRepaint([&] { ++repaints; });
    adapter.RepaintRawDataView();
    EXPECT_EQ(repaints, 1);
}

TEST(WidgetOperatorPanel, RepaintRequestsFromAWorkerAreMergedAndNotWaitedFor) {
    CDlg_Control panel;
    WidgetOperatorPanel adapter(panel);
    std::atomic<int> repaints{0};
    adapter.SetRawDataViewRepaint([&] { ++repaints; });
    std::thread worker([&] {
        for (int i = 0; i < 500; ++i) {
            adapter.RepaintRawDataView(); // the window thread is not serving: must not block
        }
    });
    worker.join();
    // The worker has ended although no event was served, so none of its 500 calls waited. The
    // repaint itself is still queued.
    EXPECT_EQ(repaints.load(), 0);
    QApplication::processEvents();
    EXPECT_EQ(repaints.load(), 1);
}

// The pause gives the worker time to start waiting. If it calls only after Shutdown the outcome is
// the same, because late calls return without doing anything.
TEST(WidgetOperatorPanel, ShutdownReleasesAWaitingCaller) {
    CDlg_Control panel;
    WidgetOperatorPanel adapter(panel);
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        adapter.AppendMessage("never shown");
        returned = true;
    });
    // The window thread does not serve events; it shuts the adapter down and joins.
    QThread::msleep(20);
    adapter.Shutdown();
    worker.join();
    EXPECT_TRUE(returned);
    // Gives the dropped call a chance to run, so the empty text shows that it was really
    // discarded.
    QApplication::processEvents();
    EXPECT_EQ(panel.MessageText(), QString()); // the dropped call never runs
    adapter.AppendMessage("after");            // and later calls do nothing
    EXPECT_EQ(panel.MessageText(), QString());
}

TEST(WidgetOperatorPanel, APanelDestroyedWithCallsQueuedReleasesTheCallers) {
    // Held by pointer so that the panel can be destroyed before the adapter that refers to it, the
    // reverse of normal scope order.
    auto panel = std::make_unique<CDlg_Control>();
    WidgetOperatorPanel adapter(*panel);
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        adapter.SetProgress(50);
        returned = true;
    });
    QThread::msleep(20);
    panel.reset(); // discards the queued call
    worker.join();
    EXPECT_TRUE(returned);
}

// Closes the next modal window that appears with act(), from the window thread.
void WhenModalAppears(const std::function<void(QWidget*)>& act) {
    // Call this before opening the dialog. A modal dialog blocks its caller but runs its own event
    // loop, so the timer still fires there. act is captured by copy because the timer outlives
    // this function.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, act] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            // Stops before act runs, so a tick during act cannot call it a second time.
            poll->stop();
            poll->deleteLater();
            act(modal);
        }
    });
    poll->start(10);
}

TEST(WidgetOperatorDialogs, MessageBoxFromAWorkerWaitsForOk) {
    QWidget owner;
    WidgetOperatorDialogs dialogs(owner, nullptr);
    QString shownText;
    QString shownCaption;
    WhenModalAppears([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        shownText = box->text();
        shownCaption = box->windowTitle();
        ASSERT_EQ(box->buttons().size(), 1);
        box->buttons().front()->click();
    });
    // The worker returns only after the button click has closed the box, so the captured texts are
    // complete when they are compared.
    ASSERT_TRUE(RunOnWorker([&] { dialogs.MessageBox("Test Fail!!"); }));
    EXPECT_EQ(shownText, QStringLiteral("Test Fail!!"));
    EXPECT_EQ(shownCaption, QStringLiteral("KovAutoTool"));
}

TEST(WidgetOperatorDialogs, BarcodeFromAWorker) {
    QWidget owner;
    CDlg_Barcode barcodeDialog(&owner);
    WidgetOperatorDialogs dialogs(owner, &barcodeDialog);
    WhenModalAppears([&](QWidget* modal) {
        auto* dialog = qobject_cast<CDlg_Barcode*>(modal);
        ASSERT_NE(dialog, nullptr);
        QTest::keyClicks(dialog->BarcodeBox(), QStringLiteral("SN-0042"));
        // Return accepts the dialog, as a scanner that ends its code with Return would.
        QTest::keyClick(dialog->BarcodeBox(), Qt::Key_Return);
    });
    std::string barcode;
    bool accepted = false;
    ASSERT_TRUE(RunOnWorker([&] { accepted = dialogs.AskBarcode(barcode); }));
    EXPECT_TRUE(accepted);
    EXPECT_EQ(barcode, "SN-0042");
}

// Matches the plain function pointer that AskPassword takes. A function pointer cannot capture
// anything, so the call count travels through context, which must point to an int.
bool AcceptsSeven(const std::string& typed, void* context) {
    ++*static_cast<int*>(context);
    return typed == "7";
}

TEST(WidgetOperatorDialogs, PasswordUsesTheVerifyFunction) {
    QWidget owner;
    WidgetOperatorDialogs dialogs(owner, nullptr);
    int checks = 0;
    WhenModalAppears([&](QWidget* modal) {
        auto* dialog = qobject_cast<CDlg_Password*>(modal);
        ASSERT_NE(dialog, nullptr);
        QTest::keyClicks(dialog->PasswordBox(), QStringLiteral("7"));
        dialog->OkButton()->click();
    });
    EXPECT_TRUE(dialogs.AskPassword(&AcceptsSeven, &checks)); // on the window thread
    EXPECT_EQ(checks, 1);
    // Without a verify function the answer is false. Nothing is set up to close a dialog here, so
    // an open one would leave the test waiting.
    EXPECT_FALSE(dialogs.AskPassword(nullptr, nullptr));
}

TEST(WidgetOperatorDialogs, ShutdownClosesTheOpenDialog) {
    QWidget owner;
    CDlg_Barcode barcodeDialog(&owner);
    WidgetOperatorDialogs dialogs(owner, &barcodeDialog);
    // Shutdown runs from the dialog's own event loop, while AskBarcode is still on the stack below
    // it.
    WhenModalAppears([&](QWidget*) { dialogs.Shutdown(); });
    std::string barcode = "unchanged";
    EXPECT_FALSE(dialogs.AskBarcode(barcode));
    // A refused request leaves the caller's string as it was.
    EXPECT_EQ(barcode, "unchanged");
    // Starts as true, so the false checked below can only come from the call. After Shutdown the
    // worker gets its answer without a dialog to close.
    std::atomic<bool> result{true};
    ASSERT_TRUE(RunOnWorker([&] { result = dialogs.AskBarcode(barcode); }));
    EXPECT_FALSE(result);
}

} // namespace
