#include "ui/barcode_dialog.h"

#include "ui/control_panel.h"
#include "ui/label.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

const char* const CDlg_Barcode::kDefaultBarcode = "DEFAULTBARCODE999999999";

CDlg_Barcode::CDlg_Barcode(QWidget* parent, const QString& barcode)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), m_strBarcode(barcode) {
    setFont(DialogFont());
    setModal(true);
    const DialogUnits units = DialogUnits::ForFont(font());
    setFixedSize(units.X(316), units.Y(27));
    // The thin border of a strip without a title bar.
    setObjectName(QStringLiteral("barcodeDialog"));
    setStyleSheet(QStringLiteral("QDialog#barcodeDialog { border: 1px solid #808080; }"));

    m_pBox = new QLineEdit(this);
    m_pBox->setGeometry(units.Rect(7, 7, 199, 14));
    m_pBox->setAlignment(Qt::AlignCenter);
    m_pBox->setObjectName(QStringLiteral("barcodeBox"));

    m_pApply = new QPushButton(QStringLiteral("Apply"), this);
    m_pApply->setGeometry(units.Rect(208, 7, 50, 14));
    m_pApply->setDefault(true);
    m_pApply->setAutoDefault(true);

    m_pDefault = new QPushButton(QStringLiteral("Default"), this);
    m_pDefault->setGeometry(units.Rect(259, 7, 50, 14));
    m_pDefault->setAutoDefault(false);

    m_pDefaultPause = new QTimer(this);
    m_pDefaultPause->setSingleShot(true);
    connect(m_pDefaultPause, &QTimer::timeout, this, &CDlg_Barcode::OnApply);

    connect(m_pApply, &QPushButton::clicked, this, &CDlg_Barcode::OnApply);
    connect(m_pDefault, &QPushButton::clicked, this, &CDlg_Barcode::OnDefault);
    connect(m_pBox, &QLineEdit::textChanged, this, &CDlg_Barcode::OnTextChanged);

    m_fnMessageBox = [](QWidget* owner, const QString& text) {
        QMessageBox box(QMessageBox::Information, QStringLiteral("KovAutoTool"), text,
                        QMessageBox::Ok, owner);
        WidenForTitle(box);
        box.exec();
    };
}

void CDlg_Barcode::SetMessageBoxFunction(std::function<void(QWidget*, const QString&)> fn) {
    m_fnMessageBox = std::move(fn);
}

void CDlg_Barcode::ShowMessage(const QString& text) {
    if (m_fnMessageBox) {
        m_fnMessageBox(this, text);
    }
    // The scanner types on after the box: into the barcode box again.
    TakeKeyboardFocus();
}

void CDlg_Barcode::TakeKeyboardFocus() {
    if (!isVisible()) {
        return;
    }
    // The offscreen platform has no stacking order (and says so on every raise).
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
        raise();
    }
    activateWindow();
    m_pBox->setFocus(Qt::OtherFocusReason);
}

void CDlg_Barcode::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Every showing starts empty; the last run's barcode does not come back.
    m_pDefaultPause->stop();
    m_pBox->setReadOnly(false);
    m_pBox->clear();
    m_pBox->setFocus(Qt::OtherFocusReason);
    // A keyboard-wedge scanner types into whatever has the focus: the dialog takes it from
    // the window manager once it is mapped, and takes it back whenever another window of
    // the station gets it while the dialog is the one waiting for input.
    QTimer::singleShot(0, this, &CDlg_Barcode::TakeKeyboardFocus);
    if (!m_focusWatch) {
        m_focusWatch =
            connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* focused) {
                if (focused != nullptr && isVisible() &&
                    QApplication::activeModalWidget() == this && focused != windowHandle()) {
                    QTimer::singleShot(0, this, &CDlg_Barcode::TakeKeyboardFocus);
                }
            });
    }
}

void CDlg_Barcode::hideEvent(QHideEvent* event) {
    QObject::disconnect(m_focusWatch);
    m_focusWatch = {};
    QDialog::hideEvent(event);
}

void CDlg_Barcode::OnTextChanged(const QString& text) {
    // A blank before the first character is not the barcode's: a second Space of a double
    // TEST press arrives here before the scan.
    qsizetype blanks = 0;
    while (blanks < text.size() && text.at(blanks).isSpace()) {
        ++blanks;
    }
    if (blanks > 0) {
        m_pBox->setText(text.mid(blanks)); // comes back here with the rest
        return;
    }
    // The whole barcode stays readable in the box.
    FitTextToBox(*m_pBox, font());
    if (text.size() <= kMaxBarcodeLength) {
        return;
    }
    ShowMessage(QStringLiteral("Barcode Length(%1) Over!!").arg(kMaxBarcodeLength + 1));
    m_pBox->clear();
}

void CDlg_Barcode::OnApply() {
    m_pDefaultPause->stop();
    m_pBox->setReadOnly(false);
    if (!isVisible()) {
        return;
    }
    // Blanks after the scan are not the barcode's either.
    const QString text = m_pBox->text().trimmed();
    if (text.isEmpty()) {
        ShowMessage(QStringLiteral("Barcode Empty"));
        return;
    }
    m_strBarcode = text;
    accept();
}

void CDlg_Barcode::OnDefault() {
    if (!m_pBox->text().isEmpty() || m_pDefaultPause->isActive()) {
        return;
    }
    m_pBox->setText(QString::fromLatin1(kDefaultBarcode));
    // Nothing typed during the pause changes the barcode that is then taken.
    m_pBox->setReadOnly(true);
    m_pDefaultPause->start(m_nDefaultPauseMs);
}

void CDlg_Barcode::reject() {
    // Esc and close requests are the Default button; the dialog never closes without a
    // barcode.
    OnDefault();
}

void CDlg_Barcode::closeEvent(QCloseEvent* event) {
    event->ignore();
    OnDefault();
}
