// The control panel's "Line DB: N waiting" line: shown while the line database's backlog is
// above 0, above the status label, clear of every other control; gone at 0.
#include "ui/control_panel.h"
#include "ui/label.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>

#include <cstdlib>

#include <gtest/gtest.h>

namespace {

TEST(LineDbLine, ShownWhileRunsWaitAndGoneWhenNone) {
    CDlg_Control panel;
    panel.resize(panel.Units().X(CDlg_Control::kTemplateWidth),
                 panel.Units().Y(CDlg_Control::kTemplateHeight));
    panel.show();
    EXPECT_EQ(panel.LineDbText(), QString());
    panel.SetLineDbWaiting(3);
    EXPECT_EQ(panel.LineDbText(), QStringLiteral("Line DB: 3 waiting"));
    auto* label = panel.findChild<QLabel*>(QStringLiteral("lineDbLabel"));
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->isVisible());
    // Above the status label, overlapping none of the panel's controls.
    const QRect line = label->geometry();
    EXPECT_LE(line.bottom(), panel.StatusLabel()->geometry().top());
    for (QWidget* child : panel.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (child != label && child->isVisible() && child->objectName() != "legendPicture") {
            EXPECT_FALSE(child->geometry().intersects(line))
                << child->metaObject()->className() << " " << child->objectName().toStdString();
        }
    }
    EXPECT_GE(label->fontMetrics().horizontalAdvance(QStringLiteral("Line DB: 99999 waiting")), 0);
    EXPECT_LE(label->fontMetrics().horizontalAdvance(QStringLiteral("Line DB: 99999 waiting")),
              line.width())
        << "a large backlog still fits";
    // Kept where it can be looked at.
    const QString kept = QString::fromUtf8(std::getenv("KOV_BINARY_DIR")) + "/test-output";
    QDir().mkpath(kept);
    panel.grab().save(kept + "/line-db-label.png");
    panel.SetLineDbWaiting(1);
    EXPECT_EQ(panel.LineDbText(), QStringLiteral("Line DB: 1 waiting"));
    panel.SetLineDbWaiting(0);
    EXPECT_EQ(panel.LineDbText(), QString());
    EXPECT_FALSE(label->isVisible());
    panel.SetLineDbWaiting(-1); // not known
    EXPECT_EQ(panel.LineDbText(), QString());
}

} // namespace
