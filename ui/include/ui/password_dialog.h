// CDlg_Password: the number that guards the Operation Settings. Digits only, masked; OK
// checks the typed text with the verify function it is given (the configuration keeps a
// salted digest, never the number) and stays open after "Pass Word Error!!" as often as
// the operator likes; Cancel or Esc gives up.
//
// Threading: window thread only.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <string>

class QLineEdit;
class QPushButton;

class CDlg_Password : public QDialog {
    Q_OBJECT
public:
    // verify: true when the typed text is the configured password (it converts the text as
    // a leading decimal integer, so "007" is 7 and an empty box is 0).
    using VerifyFunction = std::function<bool(const std::string& typed)>;

    explicit CDlg_Password(VerifyFunction verify, QWidget* parent = nullptr);

    // Shows a message box with one OK button; QMessageBox unless replaced.
    void SetMessageBoxFunction(std::function<void(QWidget*, const QString&)> fn);

    QLineEdit* PasswordBox() const { return m_pBox; }
    QPushButton* OkButton() const { return m_pOk; }
    QPushButton* CancelButton() const { return m_pCancel; }

public slots:
    void accept() override;

private:
    VerifyFunction m_fnVerify;
    std::function<void(QWidget*, const QString&)> m_fnMessageBox;
    QLineEdit* m_pBox = nullptr;
    QPushButton* m_pOk = nullptr;
    QPushButton* m_pCancel = nullptr;
};
