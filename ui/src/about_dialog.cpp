/*
 * Lays out a small fixed-size information dialog once, in its constructor, from positions given in
 * dialog units; its button closes it through accept.
 */
#include "ui/about_dialog.h"

#include "ui/control_panel.h"

#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

CAboutDlg::CAboutDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setWindowTitle(QString::fromUtf8("KovAutoTool 정보"));
    setFont(DialogFont());
    // Measured after setFont, because the base units follow the dialog's own font.
    const DialogUnits units = DialogUnits::ForFont(font());
    setFixedSize(units.X(170), units.Y(62));

    QIcon icon = QApplication::windowIcon();
    // Without an application icon the style's standard computer icon stands in, so there is still
    // a picture beside the texts.
    if (icon.isNull()) {
        icon = style()->standardIcon(QStyle::SP_ComputerIcon);
    }
    auto* picture = new QLabel(this);
    picture->setGeometry(units.Rect(14, 14, 21, 20));
    picture->setPixmap(icon.pixmap(32, 32));

    m_pVersion = new QLabel(QString::fromUtf8("KovAutoTool, 버전 1.0"), this);
    m_pVersion->setGeometry(units.Rect(42, 14, 114, 8));
    auto* rights = new QLabel(QString::fromUtf8("Copyright (C) 2026"), this);
    rights->setGeometry(units.Rect(42, 26, 114, 8));

    m_pOk = new QPushButton(QString::fromUtf8("확인"), this);
    m_pOk->setGeometry(units.Rect(113, 41, 50, 14));
    m_pOk->setDefault(true);
    connect(m_pOk, &QPushButton::clicked, this, &QDialog::accept);
}
