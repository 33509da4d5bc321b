// CAboutDlg: the About box of the system menu.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);

    QLabel* VersionLabel() const { return m_pVersion; }
    QPushButton* OkButton() const { return m_pOk; }

private:
    QLabel* m_pVersion = nullptr;
    QPushButton* m_pOk = nullptr;
};
