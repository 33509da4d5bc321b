/*
 * Lets worker threads drive Qt widgets by carrying their calls over to the window's thread.
 * WindowThreadInvoker does the carrying: Call queues a function and blocks until it has run or
 * been dropped, while Post queues and returns at once. The panel and dialog classes each own an
 * invoker and wrap their widget work in it, so arguments can be captured by reference under Call.
 * State shared with queued calls sits behind shared pointers and can outlive its owner. After
 * Shutdown, or once the window object is destroyed, new calls are refused and callers whose job
 * has not started are released.
 */
#include "ui/widget_operator.h"

#include "ui/barcode_dialog.h"
#include "ui/control_panel.h"
#include "ui/label.h"
#include "ui/password_dialog.h"

#include <QMessageBox>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

QColor ToColour(Rgb colour) {
    // Out-of-range channels are pulled to the nearest limit, since QColor treats them as an
    // invalid colour: {300, -5, 128} becomes 255, 0, 128.
    auto channel = [](int value) { return std::clamp(value, 0, 255); };
    return QColor(channel(colour.r), channel(colour.g), channel(colour.b));
}

QString FromUtf8(const std::string& text) {
    // The explicit length keeps text after an embedded zero byte, which a plain C string
    // conversion would cut off.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

// --- WindowThreadInvoker ---

namespace {

// A job goes Pending, Running, Done, or else Pending, Dropped. Once Running it is never dropped,
// because its function may be using the waiting caller's variables.
enum class JobState { Pending, Running, Done, Dropped };

struct Job {
    std::function<void()> fn;
    JobState state = JobState::Pending;
};

} // namespace

struct WindowThreadInvoker::Shared {
    // Recursive: a queued call that Qt discards while the caller still holds the lock
    // (posting failed) releases its job on the same thread.
    std::recursive_mutex mutex; //!< Protects context, closing and every job's state
    std::condition_variable_any changed;
    QObject* context = nullptr; // cleared when the window object is destroyed
    bool closing = false;
};

// With a null window object the context stays null, so Call returns false and Post does nothing.
WindowThreadInvoker::WindowThreadInvoker(QObject* windowObject)
    : m_thread(windowObject != nullptr ? windowObject->thread() : nullptr),
      m_shared(std::make_shared<Shared>()) {
    m_shared->context = windowObject;
    if (windowObject != nullptr) {
        std::shared_ptr<Shared> shared = m_shared;
        // The handler captures the shared state and not this, so it may still fire after the
        // invoker itself is gone.
        QObject::connect(windowObject, &QObject::destroyed, [shared] {
            {
                std::lock_guard<std::recursive_mutex> lock(shared->mutex);
                shared->context = nullptr;
                shared->closing = true;
            }
            shared->changed.notify_all();
        });
    }
}

WindowThreadInvoker::~WindowThreadInvoker() {
    Shutdown();
}

bool WindowThreadInvoker::OnWindowThread() const {
    return m_thread != nullptr && QThread::currentThread() == m_thread;
}

bool WindowThreadInvoker::IsShutDown() const {
    std::lock_guard<std::recursive_mutex> lock(m_shared->mutex);
    return m_shared->closing;
}

void WindowThreadInvoker::Shutdown() {
    {
        std::lock_guard<std::recursive_mutex> lock(m_shared->mutex);
        m_shared->closing = true;
    }
    m_shared->changed.notify_all();
}

// Returns true only if fn ran to its end. False means it was refused or dropped without starting,
// so nothing fn would have set has changed.
bool WindowThreadInvoker::Call(const std::function<void()>& fn) {
    std::shared_ptr<Shared> shared = m_shared;
    std::unique_lock<std::recursive_mutex> lock(shared->mutex);
    if (shared->closing || shared->context == nullptr) {
        return false;
    }
    if (OnWindowThread()) {
        // Waiting for the queue here would deadlock, as this is the thread that empties it, so fn
        // runs directly. The lock is released first so that other threads can still queue calls or
        // shut down while fn runs, for instance during a modal box.
        lock.unlock();
        fn();
        return true;
    }

    auto job = std::make_shared<Job>();
    job->fn = fn;

    // Whatever happens to the queued call (run, or discarded with its object), the waiting
    // caller is released: the releaser marks a call that never started as dropped.
    struct Releaser {
        Releaser(std::shared_ptr<Job> queuedJob, std::shared_ptr<Shared> state)
            : job(std::move(queuedJob)), shared(std::move(state)) {}
        Releaser(const Releaser&) = delete;
        Releaser& operator=(const Releaser&) = delete;
        ~Releaser() {
            {
                std::lock_guard<std::recursive_mutex> guard(shared->mutex);
                if (job->state == JobState::Pending) {
                    job->state = JobState::Dropped;
                }
            }
            shared->changed.notify_all();
        }
        std::shared_ptr<Job> job;
        std::shared_ptr<Shared> shared;
    };
    auto releaser = std::make_shared<Releaser>(job, shared);

    // Posted under the lock, so the window object cannot be destroyed in between.
    const bool queued = QMetaObject::invokeMethod(
        shared->context,
        [releaser]() {
            const std::shared_ptr<Job>& queuedJob = releaser->job;
            {
                std::lock_guard<std::recursive_mutex> guard(releaser->shared->mutex);
                if (queuedJob->state != JobState::Pending) {
                    return; // the caller gave up before it started
                }
                queuedJob->state = JobState::Running;
            }
            queuedJob->fn();
            {
                std::lock_guard<std::recursive_mutex> guard(releaser->shared->mutex);
                queuedJob->state = JobState::Done;
            }
            releaser->shared->changed.notify_all();
        },
        Qt::QueuedConnection);
    // Leaves the queued call as the only owner of the releaser. If the caller kept its reference
    // while waiting, a call discarded by Qt would not run the destructor and the caller would not
    // wake.
    releaser.reset();
    if (!queued) {
        job->state = JobState::Dropped;
        return false;
    }

    // Shutdown ends the wait only for a job still Pending. A Running job is waited for even then,
    // since returning would destroy the variables its function refers to.
    shared->changed.wait(lock, [&] {
        return job->state == JobState::Done || job->state == JobState::Dropped ||
               (shared->closing && job->state == JobState::Pending);
    });
    // Tells the call still sitting in the queue to return without touching fn, whose captured
    // references are dead once this frame is left.
    if (job->state == JobState::Pending) {
        job->state = JobState::Dropped;
    }
    return job->state == JobState::Done;
}

// The function runs after the caller has moved on, so it must own what it uses and not capture the
// caller's locals by reference.
void WindowThreadInvoker::Post(std::function<void()> fn) {
    std::shared_ptr<Shared> shared = m_shared;
    std::lock_guard<std::recursive_mutex> lock(shared->mutex);
    if (shared->closing || shared->context == nullptr) {
        return;
    }
    QMetaObject::invokeMethod(
        shared->context,
        [shared, fn = std::move(fn)]() {
            {
                std::lock_guard<std::recursive_mutex> guard(shared->mutex);
                // Checked again because Shutdown may have come between queueing and running.
                if (shared->closing) {
                    return;
                }
            }
            fn();
        },
        Qt::QueuedConnection);
}

// --- WidgetOperatorPanel ---

struct WidgetOperatorPanel::RepaintState {
    std::atomic<bool> bPending{false};
    std::function<void()> fnRepaint; // read and written on the window thread only
};

WidgetOperatorPanel::WidgetOperatorPanel(CDlg_Control& panel)
    : m_panel(panel), m_invoker(&panel), m_repaint(std::make_shared<RepaintState>()) {}

WidgetOperatorPanel::~WidgetOperatorPanel() {
    Shutdown();
}

void WidgetOperatorPanel::Shutdown() {
    m_invoker.Shutdown();
}

void WidgetOperatorPanel::SetStatusLabel(const std::string& text, Rgb colour, int pointSize) {
    m_invoker.Call([&] { m_panel.SetStatusLabel(FromUtf8(text), ToColour(colour), pointSize); });
}

void WidgetOperatorPanel::AppendMessage(const std::string& text) {
    m_invoker.Call([&] { m_panel.AppendMessage(FromUtf8(text)); });
}

void WidgetOperatorPanel::ShowStepResults() {
    m_invoker.Call([&] { m_panel.ShowStepResults(); });
}

void WidgetOperatorPanel::FillTestList() {
    m_invoker.Call([&] { m_panel.FillTestList(); });
}

void WidgetOperatorPanel::SetDeviceIds(const std::string& text) {
    m_invoker.Call([&] { m_panel.SetDeviceIds(text); });
}

void WidgetOperatorPanel::SetDeviceSize(int x, int y) {
    m_invoker.Call([&] { m_panel.SetDeviceSize(x, y); });
}

void WidgetOperatorPanel::SetFwVersionText(const std::string& text) {
    m_invoker.Call([&] { m_panel.SetFwVersionText(FromUtf8(text)); });
}

void WidgetOperatorPanel::SetBootVersionText(const std::string& text) {
    m_invoker.Call([&] { m_panel.SetBootVersionText(FromUtf8(text)); });
}

void WidgetOperatorPanel::SetFwFileText(const std::string& text) {
    m_invoker.Call([&] { m_panel.SetFwFileText(FromUtf8(text)); });
}

void WidgetOperatorPanel::SetProgress(int percent) {
    m_invoker.Call([&] { m_panel.SetProgress(percent); });
}

void WidgetOperatorPanel::SetBarcodeText(const std::string& text) {
    m_invoker.Call([&] { m_panel.SetBarcodeText(FromUtf8(text)); });
}

void WidgetOperatorPanel::SetUpdateProgressText(const std::string& text) {
    m_invoker.Call([&] { m_panel.SetUpdateProgressText(FromUtf8(text)); });
}

// Takes no lock, so it has to be called on the window thread, where the function is also read. An
// empty function turns repainting off.
void WidgetOperatorPanel::SetRawDataViewRepaint(std::function<void()> repaint) {
    m_repaint->fnRepaint = std::move(repaint);
}

void WidgetOperatorPanel::SetRunPictureKeeper(std::function<void(int)> keep,
                                              std::function<void()> clear) {
    m_fnKeepPicture = std::move(keep);
    m_fnClearPicture = std::move(clear);
}

// Blocks until the keeper has run, so the caller cannot move on to later work before the picture
// for this step is handled.
void WidgetOperatorPanel::KeepRunPicture(int step) {
    m_invoker.Call([&] {
        if (m_fnKeepPicture) {
            m_fnKeepPicture(step);
        }
    });
}

void WidgetOperatorPanel::ClearRunPicture() {
    m_invoker.Call([&] {
        if (m_fnClearPicture) {
            m_fnClearPicture();
        }
    });
}

void WidgetOperatorPanel::RepaintRawDataView() {
    if (m_invoker.OnWindowThread()) {
        if (m_repaint->fnRepaint && !m_invoker.IsShutDown()) {
            m_repaint->fnRepaint();
        }
        return;
    }
    // The drawing step asks many times a second; one queued request stands for all that
    // arrive before it runs.
    if (m_repaint->bPending.exchange(true)) {
        return;
    }
    std::shared_ptr<RepaintState> state = m_repaint;
    m_invoker.Post([state] {
        // Cleared before painting, so that a request arriving during the repaint queues another
        // one. Clearing it afterwards would swallow that request and leave old data on screen.
        state->bPending = false;
        if (state->fnRepaint) {
            state->fnRepaint();
        }
    });
}

// --- WidgetOperatorDialogs ---

WidgetOperatorDialogs::WidgetOperatorDialogs(QWidget& owner, CDlg_Barcode* barcodeDialog)
    : m_owner(owner), m_pBarcode(barcodeDialog), m_invoker(&owner) {}

WidgetOperatorDialogs::~WidgetOperatorDialogs() {
    m_invoker.Shutdown();
}

int WidgetOperatorDialogs::RunModal(QDialog& dialog) {
    // exec runs its own event loop, so a queued call can open a second box inside the first. The
    // outer box is remembered here and becomes the active one again afterwards.
    QPointer<QDialog> previous = m_pActive;
    m_pActive = &dialog;
    const int result = dialog.exec();
    m_pActive = previous;
    // The focus would go back to the widget that had it before the box, which may be one
    // whose Space and Esc never reach the window.
    if (previous.isNull() && m_fnFocusHome && !m_invoker.IsShutDown()) {
        m_fnFocusHome();
    }
    return result;
}

void WidgetOperatorDialogs::MessageBox(const std::string& text, const std::string& caption) {
    m_invoker.Call([&] {
        QMessageBox box(QMessageBox::NoIcon,
                        caption.empty() ? QStringLiteral("KovAutoTool") : FromUtf8(caption),
                        FromUtf8(text), QMessageBox::Ok, &m_owner);
        WidenForTitle(box);
        RunModal(box);
    });
}

// barcode is written only when the box is accepted. On cancel or shutdown it keeps its old value
// and the result is false.
bool WidgetOperatorDialogs::AskBarcode(std::string& barcode) {
    bool accepted = false;
    m_invoker.Call([&] {
        // A dialog is created when none was supplied or the supplied one has been destroyed, then
        // reused for later questions.
        if (m_pBarcode.isNull()) {
            m_ownBarcode = std::make_unique<CDlg_Barcode>(&m_owner);
            m_pBarcode = m_ownBarcode.get();
        }
        if (RunModal(*m_pBarcode) == QDialog::Accepted) {
            barcode = m_pBarcode->Barcode().toStdString();
            accepted = true;
        }
    });
    return accepted;
}

// A null verify is refused before a box appears. Otherwise context is handed back to verify
// unchanged, and the caller stays blocked until the box closes.
bool WidgetOperatorDialogs::AskPassword(bool (*verify)(const std::string& typed, void* context),
                                        void* context) {
    if (verify == nullptr) {
        return false;
    }
    bool accepted = false;
    m_invoker.Call([&] {
        CDlg_Password dialog(
            [verify, context](const std::string& typed) { return verify(typed, context); },
            &m_owner);
        accepted = RunModal(dialog) == QDialog::Accepted;
    });
    return accepted;
}

void WidgetOperatorDialogs::Shutdown() {
    // Closed first, so no further box can be opened by a call and RunModal skips its focus step
    // when the active box ends.
    m_invoker.Shutdown();
    // Only the window thread may touch the box. Ending it as Rejected makes exec return, and the
    // caller waiting in AskBarcode or AskPassword gets false.
    if (m_invoker.OnWindowThread() && !m_pActive.isNull()) {
        m_pActive->done(QDialog::Rejected);
    }
}
