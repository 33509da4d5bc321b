/*
 * Modal-style password prompt that closes with success only when the verify function given to the
 * constructor approves the typed digits. OK and Enter both lead to the overridden accept(), which
 * either closes the dialog or shows an error through a replaceable message function.
 */
#include "ui/password_dialog.h"

#include "ui/control_panel.h"
#include "ui/label.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpressionValidator>

// The window hints leave a title bar without a close button.
CDlg_Password::CDlg_Password(VerifyFunction verify, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      m_fnVerify(std::move(verify)) {
    setWindowTitle(QStringLiteral("PASSWORD"));
    setFont(DialogFont());
    const DialogUnits units = DialogUnits::ForFont(font());
    setFixedSize(units.X(153), units.Y(30));

    m_pOk = new QPushButton(QStringLiteral("OK"), this);
    m_pOk->setGeometry(units.Rect(80, 7, 31, 17));
    m_pOk->setDefault(true);
    m_pOk->setAutoDefault(true);

    m_pCancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_pCancel->setGeometry(units.Rect(115, 7, 31, 17));
    // Enter therefore goes to OK even while Cancel has the focus.
    m_pCancel->setAutoDefault(false);

    m_pBox = new QLineEdit(this);
    m_pBox->setGeometry(units.Rect(7, 8, 69, 15));
    m_pBox->setAlignment(Qt::AlignCenter);
    m_pBox->setEchoMode(QLineEdit::Password);
    // Only digits can be entered; an empty box is valid input and still reaches the verify
    // function.
    m_pBox->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), m_pBox));
    m_pBox->setObjectName(QStringLiteral("passwordBox"));
    m_pBox->setFocus(Qt::OtherFocusReason);
    setTabOrder(m_pBox, m_pOk);
    setTabOrder(m_pOk, m_pCancel);

    connect(m_pOk, &QPushButton::clicked, this, &CDlg_Password::accept);
    connect(m_pCancel, &QPushButton::clicked, this, &CDlg_Password::reject);

    m_fnMessageBox = [](QWidget* owner, const QString& text) {
        QMessageBox box(QMessageBox::Information, QStringLiteral("KovAutoTool"), text,
                        QMessageBox::Ok, owner);
        WidenForTitle(box);
        box.exec();
    };
}

// Replaces the modal message box set by the constructor. With an empty function a failed attempt
// shows nothing.
void CDlg_Password::SetMessageBoxFunction(std::function<void(QWidget*, const QString&)> fn) {
    m_fnMessageBox = std::move(fn);
}

// Without a verify function every attempt counts as failed. QDialog::accept() is reached only on
// success, so an accepted result means the password was verified.
void CDlg_Password::accept() {
    const std::string typed = m_pBox->text().toStdString();
    if (m_fnVerify && m_fnVerify(typed)) {
        QDialog::accept();
        return;
    }
    // The box keeps what was typed; the operator may try again.
    if (m_fnMessageBox) {
        m_fnMessageBox(this, QStringLiteral("Pass Word Error!!"));
    }
}
