// CDlg_Barcode: the strip that takes the panel's barcode at the start of a run. Apply (or
// Enter) takes the text; Default (or Esc) on an empty box takes "DEFAULTBARCODE999999999";
// a text reaching 25 characters is refused while it is typed. Closes only with a barcode.
//
// Threading: a window-thread dialog; the run thread asks for it through
// WidgetOperatorDialogs::AskBarcode, which shows it on the window thread and waits.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>

class QLineEdit;
class QPushButton;
class QTimer;

class CDlg_Barcode : public QDialog {
    Q_OBJECT
public:
    static constexpr int kMaxBarcodeLength = 24;
    static constexpr int kDefaultPauseMs = 100;
    static const char* const kDefaultBarcode; // "DEFAULTBARCODE999999999"

    // barcode: the text the dialog starts with (the main window passes an empty one).
    explicit CDlg_Barcode(QWidget* parent = nullptr, const QString& barcode = QString());

    // The barcode of the last accepted showing.
    QString Barcode() const { return m_strBarcode; }

    // Shows a message box with one OK button and returns when it is closed; QMessageBox
    // unless replaced (tests record the texts instead).
    void SetMessageBoxFunction(std::function<void(QWidget*, const QString&)> fn);
    // The pause between filling in the default barcode and taking it.
    void SetDefaultPauseMs(int ms) { m_nDefaultPauseMs = ms; }

    QLineEdit* BarcodeBox() const { return m_pBox; }
    QPushButton* ApplyButton() const { return m_pApply; }
    QPushButton* DefaultButton() const { return m_pDefault; }

    // Apply / Enter.
    void OnApply();
    // Default / Esc / a close request.
    void OnDefault();

public slots:
    void reject() override;

    // Raises and activates the dialog and puts the keyboard focus into the barcode box
    // (while it is shown).
    void TakeKeyboardFocus();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void OnTextChanged(const QString& text);
    void ShowMessage(const QString& text);

    QString m_strBarcode;
    QLineEdit* m_pBox = nullptr;
    QPushButton* m_pApply = nullptr;
    QPushButton* m_pDefault = nullptr;
    QTimer* m_pDefaultPause = nullptr;
    int m_nDefaultPauseMs = kDefaultPauseMs;
    std::function<void(QWidget*, const QString&)> m_fnMessageBox;
    QMetaObject::Connection m_focusWatch;
};
