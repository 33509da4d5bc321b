// The operator interfaces of the station window: every call from the steps, the timers and
// the flash programming thread is carried out on the window thread while the caller
// waits (directly when the caller is the window thread), so calls keep their order and no
// widget is touched off its thread.
#pragma once

#include "station_model/operator_iface.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class CDlg_Barcode;
class CDlg_Control;
class QDialog;
class QObject;
class QThread;
class QWidget;

// Carries calls to the thread of one object (the window thread). After Shutdown, or once
// the object is destroyed, calls that have not started are dropped and new ones return at
// once, so the window thread can join a run thread that was waiting on it.
class WindowThreadInvoker {
public:
    explicit WindowThreadInvoker(QObject* windowObject);
    ~WindowThreadInvoker();
    WindowThreadInvoker(const WindowThreadInvoker&) = delete;
    WindowThreadInvoker& operator=(const WindowThreadInvoker&) = delete;

    // Runs fn on the window thread and returns when it has run: true. False when it was
    // dropped (shut down, or the window object is gone); fn has then not run and never will.
    bool Call(const std::function<void()>& fn);
    // Queues fn to the window thread without waiting (dropped after Shutdown).
    void Post(std::function<void()> fn);
    void Shutdown();
    bool IsShutDown() const;
    bool OnWindowThread() const;

private:
    struct Shared;
    QThread* m_thread = nullptr; // the window thread
    std::shared_ptr<Shared> m_shared;
};

class WidgetOperatorPanel final : public OperatorPanel {
public:
    explicit WidgetOperatorPanel(CDlg_Control& panel);
    ~WidgetOperatorPanel() override;

    void SetStatusLabel(const std::string& text, Rgb colour, int pointSize) override;
    void AppendMessage(const std::string& text) override;
    void ShowStepResults() override;
    void FillTestList() override;
    void SetDeviceIds(const std::string& text) override;
    void SetDeviceSize(int x, int y) override;
    void SetFwVersionText(const std::string& text) override;
    void SetBootVersionText(const std::string& text) override;
    void SetFwFileText(const std::string& text) override;
    void SetProgress(int percent) override;
    void SetBarcodeText(const std::string& text) override;
    void SetUpdateProgressText(const std::string& text) override;
    // A repaint request: queued to the window thread, not waited for (requests still
    // pending are merged into one).
    void RepaintRawDataView() override;

    // What RepaintRawDataView does on the window thread (the raw data view's update()).
    // Set it on the window thread.
    void SetRawDataViewRepaint(std::function<void()> repaint);
    // The raw data view's keeping and clearing of the last run's picture, carried to the
    // window thread while the caller waits (so the picture is taken before the run's end
    // resets anything). Set them on the window thread.
    void KeepRunPicture(int step) override;
    void ClearRunPicture() override;
    void SetRunPictureKeeper(std::function<void(int step)> keep, std::function<void()> clear);

    // Before the window thread joins the run thread or the panel goes: calls not yet
    // started are dropped and later calls do nothing.
    void Shutdown();

private:
    struct RepaintState;
    CDlg_Control& m_panel;
    WindowThreadInvoker m_invoker;
    std::shared_ptr<RepaintState> m_repaint;
    std::function<void(int)> m_fnKeepPicture;
    std::function<void()> m_fnClearPicture;
};

class WidgetOperatorDialogs final : public OperatorDialogs {
public:
    // owner: the window the boxes are centred on. barcodeDialog: the main window's barcode
    // dialog; with nullptr the adapter makes its own on first use.
    WidgetOperatorDialogs(QWidget& owner, CDlg_Barcode* barcodeDialog);
    ~WidgetOperatorDialogs() override;

    // A box with one OK button; the caption is "KovAutoTool" when empty.
    void MessageBox(const std::string& text, const std::string& caption = "") override;
    // Shows the barcode dialog; true with its barcode once accepted, false when it was
    // closed by Shutdown.
    bool AskBarcode(std::string& barcode) override;
    // Shows a new password dialog; true once verify accepted a typed text, false on Cancel.
    bool AskPassword(bool (*verify)(const std::string& typed, void* context),
                     void* context) override;

    // Closes the box or dialog that is open (as cancelled) and drops calls not yet
    // started; later calls return at once (AskBarcode and AskPassword with false).
    void Shutdown();

    // Called on the window thread whenever the last open box or dialog of this adapter has
    // closed: puts the keyboard focus back where the window's shortcuts reach it.
    void SetFocusHome(std::function<void()> home) { m_fnFocusHome = std::move(home); }

private:
    int RunModal(QDialog& dialog);

    QWidget& m_owner;
    QPointer<CDlg_Barcode> m_pBarcode;
    std::unique_ptr<CDlg_Barcode> m_ownBarcode;
    WindowThreadInvoker m_invoker;
    QPointer<QDialog> m_pActive;
    std::function<void()> m_fnFocusHome;
};
