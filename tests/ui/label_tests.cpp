/*
 * Tests the label widget and the plain functions behind it. Gradient bands, text layout flags and
 * link addresses are worked out from arguments alone, so tables of cases check them without a
 * window. The widget tests build a CLabel, call Attach, set its properties, then compare grabbed
 * pixels, the font record, opened addresses or emitted signals. Attach has to come before the
 * setters, because a caption set earlier is not kept. Blink ticks are sent by hand, and the thread
 * test serves events while a worker calls the setters.
 */
#include "ui/label.h"
#include "ui_test_support.h"

#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimerEvent>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// One input row for GradientBands: a horizontal span, its two end colours and the band count
// wanted. right is exclusive, and a right equal to or below left means an empty span.
struct BandCase {
    const char* name;
    int left;
    int right;
    QColor start;
    QColor end;
    // The width, limited to 100, or 0 for an empty span: 53 - 3 gives 50 bands, while 250 - 0
    // gives 100.
    int expectedBands;
};

class GradientBandTest : public ::testing::TestWithParam<BandCase> {};

// Checks the rules that hold for any span: the bands start at left, end at right, and each one
// begins where the one before it ends.
TEST_P(GradientBandTest, BandsCoverTheRectangleWithoutGaps) {
    const BandCase& c = GetParam();
    const std::vector<GradientBand> bands = GradientBands(c.left, c.right, c.start, c.end);
    ASSERT_EQ(static_cast<int>(bands.size()), c.expectedBands);
    // front() and back() are undefined on an empty vector, so the two empty spans stop once the
    // count has matched.
    if (bands.empty()) {
        return;
    }
    EXPECT_EQ(bands.front().left, c.left);
    EXPECT_EQ(bands.back().right, c.right);
    // Only the start colour is met exactly. The stepping ends one step before the end colour, so
    // that one is not compared.
    EXPECT_EQ(bands.front().colour, c.start);
    for (std::size_t i = 1; i < bands.size(); ++i) {
        EXPECT_EQ(bands[i].left, bands[i - 1].right) << "band " << i;
    }
}

// The lambda turns the name field into the test's name, so names must be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Widths, GradientBandTest,
    ::testing::Values(BandCase{"zero", 10, 10, QColor(0, 0, 0), QColor(255, 255, 255), 0},
                      BandCase{"negative", 10, 5, QColor(0, 0, 0), QColor(255, 255, 255), 0},
                      BandCase{"one", 0, 1, QColor(9, 8, 7), QColor(255, 255, 255), 1},
                      BandCase{"narrow", 3, 53, QColor(0, 0, 0), QColor(255, 0, 0), 50},
                      BandCase{"hundred", 0, 100, QColor(255, 0, 0), QColor(0, 0, 255), 100},
                      BandCase{"wide", 0, 250, QColor(0, 0, 0), QColor(0, 255, 0), 100}),
    [](const ::testing::TestParamInfo<BandCase>& p) { return std::string(p.param.name); });

// Colours step in 1/256 units, so fractions add up between bands before they are cut: band 9 is 9
// * 6528 = 58752, and 58752 / 256 = 229.5 gives 229.
TEST(GradientBands, NarrowLabelHasOneBandPerPixel) {
    const auto bands = GradientBands(0, 10, QColor(0, 0, 0), QColor(255, 0, 0));
    ASSERT_EQ(bands.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(bands[i].right - bands[i].left, 1);
        // Step (255 * 256) / 10 = 6528 per band, the colour truncated to whole units.
        EXPECT_EQ(bands[i].colour.red(), (i * 6528) / 256) << i;
    }
    // The last band stops short of the end colour, as the stepping does.
    EXPECT_EQ(bands[9].colour.red(), 229);
}

// A falling channel uses the same sum with a negative step: 255 * 256 = 65280, less 21760 is
// 43520, and 43520 / 256 = 170. One more step leaves 21760, which is 85.
TEST(GradientBands, FallingChannelTruncatesTowardZero) {
    const auto bands = GradientBands(0, 3, QColor(255, 0, 0), QColor(0, 0, 0));
    ASSERT_EQ(bands.size(), 3u);
    // Step -65280 / 3 = -21760.
    EXPECT_EQ(bands[0].colour.red(), 255);
    EXPECT_EQ(bands[1].colour.red(), 170);
    EXPECT_EQ(bands[2].colour.red(), 85);
}

// Above 100 pixels the band width is a whole-number division: 250 / 100 = 2. The first 99 bands
// cover 198 pixels and the last takes the other 52. Equal colours keep the test to the edges.
TEST(GradientBands, WideLabelPutsTheRemainderInTheLastBand) {
    const auto bands = GradientBands(0, 250, QColor(0, 0, 0), QColor(0, 0, 0));
    ASSERT_EQ(bands.size(), 100u);
    EXPECT_EQ(bands[0].right, 2);
    EXPECT_EQ(bands[98].right, 198);
    EXPECT_EQ(bands[99].left, 198);
    EXPECT_EQ(bands[99].right, 250);
}

TEST(CLabelPaint, GradientFillIsPaintedBandByBand) {
    QWidget parent;
    parent.resize(100, 40);
    CLabel label(&parent);
    label.setGeometry(0, 0, 50, 20);
    label.Attach();
    label.SetFill(QColor(0, 0, 0), QColor(0, 0, 250), true);
    // A gradient leaves the label without a fill brush; the plain one-colour SetFill further down
    // creates one.
    EXPECT_FALSE(label.HasFillBrush());
    parent.show();
    const QImage img = Grab(label);
    const auto bands = GradientBands(0, 50, QColor(0, 0, 0), QColor(0, 0, 250));
    // At 50 pixels wide a band is one pixel, so the x coordinate is also the index of its band.
    for (int x : {0, 1, 25, 49}) {
        EXPECT_EQ(img.pixelColor(x, 10), bands[x].colour) << "x=" << x;
        EXPECT_EQ(img.pixelColor(x, 19), bands[x].colour) << "bottom row x=" << x;
    }
    // A plain fill must replace the gradient completely, so the middle pixel takes the new colour.
    label.SetFill(QColor(10, 200, 30));
    EXPECT_TRUE(label.HasFillBrush());
    EXPECT_EQ(Grab(label).pixelColor(25, 10), QColor(10, 200, 30));
}

// A width of 0 gives no bands, so painting must cope with an empty list. Either a null pixmap or
// one of width 0 is accepted from grab().
TEST(CLabelPaint, ZeroWidthGradientPaintsNothing) {
    CLabel label;
    label.resize(0, 20);
    label.Attach();
    label.SetFill(QColor(0, 0, 0), QColor(0, 0, 250), true);
    EXPECT_TRUE(label.grab().isNull() || label.grab().width() == 0);
}

// Style bits and a caption go in, and the exact set of Qt alignment and text flags is expected
// back.
struct FlagCase {
    const char* name;
    int style;
    const char* text;
    int flags;
};

class TextFlagTest : public ::testing::TestWithParam<FlagCase> {};

TEST_P(TextFlagTest, StyleAndTextGiveTheLayout) {
    const FlagCase& c = GetParam();
    EXPECT_EQ(LabelTextFlags(c.style, QString::fromUtf8(c.text)), c.flags);
}

// With SS_CENTERIMAGE the text is one line in the middle unless it holds "\r\n"; a lone "\n" or a
// tab does not change that. Without it the text starts at the top, a tab adds TextExpandTabs, and
// words wrap except under SS_LEFTNOWORDWRAP. SS_NOTIFY has no effect on the result.
INSTANTIATE_TEST_SUITE_P(
    Styles, TextFlagTest,
    ::testing::Values(
        FlagCase{"centreImageOneLine", SS_CENTER | SS_CENTERIMAGE, "OK",
                 Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine},
        FlagCase{"centreImageLines", SS_CENTER | SS_CENTERIMAGE, "A\r\nB",
                 Qt::AlignHCenter | Qt::AlignTop},
        FlagCase{"centreImageLoneLineFeed", SS_CENTERIMAGE, "A\nB",
                 Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine},
        FlagCase{"centreImageTabNotExpanded", SS_CENTERIMAGE, "A\tB",
                 Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine},
        FlagCase{"centre", SS_CENTER, "x", Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap},
        FlagCase{"right", SS_RIGHT, "x", Qt::AlignRight | Qt::AlignTop | Qt::TextWordWrap},
        FlagCase{"leftNoWrap", SS_LEFTNOWORDWRAP, "x", Qt::AlignLeft | Qt::AlignTop},
        FlagCase{"left", SS_LEFT, "x", Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap},
        FlagCase{"leftTab", SS_LEFT, "a\tb",
                 Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap | Qt::TextExpandTabs},
        FlagCase{"notifyBitIgnored", SS_NOTIFY | SS_RIGHT, "a\tb",
                 Qt::AlignRight | Qt::AlignTop | Qt::TextWordWrap | Qt::TextExpandTabs}),
    [](const ::testing::TestParamInfo<FlagCase>& p) { return std::string(p.param.name); });

// A white label with black text in a 300 x 120 rectangle.
struct PaintedLabel {
    explicit PaintedLabel(int style) : label(&parent, 1009, style) {
        parent.resize(320, 140);
        label.setGeometry(0, 0, 300, 120);
        label.Attach();
        label.SetFill(QColor(255, 255, 255)).SetForeColor(QColor(0, 0, 0)).SetPointSize(20);
        parent.show();
    }
    // Grabs the label anew on each call, so the rectangle follows the caption set last. Black text
    // on a white fill lets dark pixels mark where the text is.
    QRect Ink() { return PixelsNear(Grab(label), QColor(0, 0, 0), 200); }
    // parent must be declared before label. Members are built in this order and label's
    // constructor takes parent's address; label is then destroyed first and leaves its parent
    // before that one deletes its children.
    QWidget parent;
    CLabel label;
};

TEST(CLabelPaint, CentreImageTextWithoutLineBreakIsOneLineInTheMiddle) {
    PaintedLabel painted(SS_CENTER | SS_CENTERIMAGE);
    painted.label.SetCaption(QStringLiteral("NG"));
    const QRect ink = painted.Ink();
    ASSERT_FALSE(ink.isEmpty());
    // The middle of the 300 x 120 label is 150, 60. The tolerance of 6 allows for glyphs that do
    // not fill their line box evenly.
    EXPECT_NEAR(ink.center().y(), 60, 6);
    EXPECT_NEAR(ink.center().x(), 150, 6);
}

TEST(CLabelPaint, CentreImageTextWithLineBreaksStartsAtTheTop) {
    PaintedLabel painted(SS_CENTER | SS_CENTERIMAGE);
    painted.label.SetCaption(QStringLiteral("NG\r\nNG"));
    const QRect ink = painted.Ink();
    ASSERT_FALSE(ink.isEmpty());
    const int lineHeight = QFontMetrics(painted.label.LabelFont()).height();
    // Ink that begins within the first half line shows that the block starts at the top edge and
    // is not centred around row 60.
    EXPECT_LT(ink.top(), lineHeight / 2);
    EXPECT_GT(ink.height(), lineHeight); // two lines
    EXPECT_NEAR(ink.center().x(), 150, 6);
}

// Compares ink widths, since tab stops depend on the font: an expanded tab must be clearly wider
// than a single space, and the same text under SS_CENTERIMAGE must stay narrower than the expanded
// one.
TEST(CLabelPaint, TabsAreExpandedOnlyWithoutCentreImage) {
    PaintedLabel left(SS_LEFT);
    left.label.SetCaption(QStringLiteral("I\tI"));
    const int expanded = left.Ink().width();
    left.label.SetCaption(QStringLiteral("I I"));
    const int spaced = left.Ink().width();
    EXPECT_GT(expanded, spaced + 10);

    PaintedLabel centred(SS_CENTER | SS_CENTERIMAGE);
    centred.label.SetCaption(QStringLiteral("I\tI"));
    EXPECT_LT(centred.Ink().width(), expanded);
}

// Before Attach the call has no effect and Caption stays empty; the same call works once the label
// is attached.
TEST(CLabel, SetCaptionBeforeAttachChangesNothing) {
    CLabel label;
    label.SetCaption(QStringLiteral("Test Start!!"));
    EXPECT_FALSE(label.IsAttached());
    EXPECT_EQ(label.Caption(), QString());
    label.Attach();
    label.SetCaption(QStringLiteral("Test Start!!"));
    EXPECT_EQ(label.Caption(), QStringLiteral("Test Start!!"));
}

TEST(CLabel, OperationsChainAndRebuildTheFont) {
    CLabel label;
    label.Attach();
    label.SetPointSize(30).SetWeightBold(true).SetSlanted(true).SetUnderlined(true);
    // The height is worked out from the label's own vertical resolution, so the check holds at any
    // screen scaling.
    EXPECT_EQ(label.FontRecord().lfHeight, CLabel::PointSizeToHeight(30, label.logicalDpiY()));
    EXPECT_EQ(label.FontRecord().lfWeight, 700);
    // lfHeight is negative when it gives the character height, so the pixel size is its negation.
    EXPECT_EQ(label.LabelFont().pixelSize(), -label.FontRecord().lfHeight);
    EXPECT_TRUE(label.LabelFont().bold());
    EXPECT_TRUE(label.LabelFont().italic());
    EXPECT_TRUE(label.LabelFont().underline());
    // Points become pixels as points * dpi / 72, with the sign reversed: 30 * 96 / 72 = 40 gives
    // -40.
    EXPECT_EQ(CLabel::PointSizeToHeight(30, 96), -40);
    EXPECT_EQ(CLabel::PointSizeToHeight(15, 96), -20);
}

TEST(CLabel, LongFaceNameIsCutToTheRecord) {
    CLabel label;
    label.Attach();
    // 40 letters must stay longer than kFaceNameMax, or nothing would be cut.
    label.SetFace(QString(40, QLatin1Char('F')));
    EXPECT_EQ(label.FontRecord().lfFaceName.size(), kFaceNameMax);
}

TEST(CLabel, KoreanFaceIsSubstitutedWithAHangulFace) {
    CLabel label;
    label.Attach();
    label.SetFace(QString::fromUtf8("맑은 고딕"));
    // The record keeps the name that was asked for, while the QFont gets the substitute family.
    // The glyph check then shows that the substitute can draw Hangul.
    EXPECT_EQ(label.FontRecord().lfFaceName, QString::fromUtf8("맑은 고딕"));
    EXPECT_EQ(label.LabelFont().family(), HangulFaceName());
    EXPECT_TRUE(QFontMetrics(label.LabelFont()).inFont(QChar(0xB9D1))); // 맑
}

// Input for LabelLinkUrl. In the rows below kind 0 is no link, 1 a web link and 2 a mail link;
// text is the label's caption.
struct LinkCase {
    const char* name;
    int kind;
    const char* target;
    const char* text;
    const char* url; // nullptr: nothing is opened
};

class LinkUrlTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinkUrlTest, OnlyWebAndMailAddressesAreOpened) {
    const LinkCase& c = GetParam();
    const auto url = LabelLinkUrl(c.kind, QString::fromUtf8(c.target), QString::fromUtf8(c.text));
    if (c.url == nullptr) {
        // The streamed message is evaluated only when the check fails, which is when url holds a
        // value, so reading it here is valid.
        EXPECT_FALSE(url.has_value()) << url->toString().toStdString();
    } else {
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->toString(), QString::fromUtf8(c.url));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, LinkUrlTest,
    ::testing::Values(
        LinkCase{"webTextWhenNoTarget", 1, "", "https://example.com/a", "https://example.com/a"},
        LinkCase{"webTargetWins", 1, "http://line.example/x", "Click here",
                 "http://line.example/x"},
        LinkCase{"webWwwText", 1, "", "www.example.com", "http://www.example.com"},
        LinkCase{"webProgramRefused", 1, "", "/bin/sh", nullptr},
        LinkCase{"webFileRefused", 1, "", "file:///etc/passwd", nullptr},
        LinkCase{"webBareNameRefused", 1, "", "calc.exe", nullptr},
        LinkCase{"webTargetProgramRefused", 1, "/usr/bin/xterm", "https://ok.example", nullptr},
        LinkCase{"mailAlwaysText", 2, "https://ignored.example", "qa@line.example",
                 "mailto:qa@line.example"},
        LinkCase{"mailEmptyRefused", 2, "", "", nullptr},
        LinkCase{"noLink", 0, "https://a.example", "https://a.example", nullptr}),
    [](const ::testing::TestParamInfo<LinkCase>& p) { return std::string(p.param.name); });

// Sends a press and a release at 5, 5, which lies inside the 100 x 20 labels of the click tests.
void ClickLeft(QWidget& widget) {
    QTest::mouseClick(&widget, Qt::LeftButton, {}, QPoint(5, 5));
}

TEST(CLabelClick, LinksOpenThroughTheOpener) {
    CLabel label;
    label.resize(100, 20);
    label.Attach();
    label.SetCaption(QStringLiteral("qa@line.example"));
    std::vector<QUrl> opened;
    // Collects the addresses, so the test can compare them without starting a browser or mail
    // program.
    label.SetUrlOpener([&](const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    label.show();

    ClickLeft(label); // no link: nothing
    EXPECT_TRUE(opened.empty());

    label.SetMailLink(true);
    ClickLeft(label);
    // The web link takes over from the mail link: the next click opens the target and no second
    // mail address.
    label.SetWebLink(true);
    label.SetLinkTarget(QStringLiteral("https://line.example/help"));
    ClickLeft(label);
    label.SetCaption(QStringLiteral("rm -rf /"));
    // The target has to be emptied, or it would still win over the new caption and be opened
    // again.
    label.SetLinkTarget(QString());
    ClickLeft(label); // refused: not a web address
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0].toString(), QStringLiteral("mailto:qa@line.example"));
    EXPECT_EQ(opened[1].toString(), QStringLiteral("https://line.example/help"));
}

TEST(CLabelClick, NotifyParentSendsOnlyTheNotification) {
    CLabel label(nullptr, 1009);
    label.resize(100, 20);
    label.Attach();
    label.SetCaption(QStringLiteral("https://line.example"));
    int opens = 0;
    label.SetUrlOpener([&](const QUrl&) { return ++opens > 0; });
    QSignalSpy spy(&label, &CLabel::notify);
    label.show();
    // The second argument asks for a notification instead of opening. The caption is a valid web
    // address, so opens would rise if the click still followed the link.
    for (auto setLink : {&CLabel::SetWebLink, &CLabel::SetMailLink}) {
        (label.*setLink)(true, true);
        ClickLeft(label);
    }
    EXPECT_EQ(opens, 0);
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy[0][0].toInt(), 1009);
    EXPECT_EQ(spy[0][1].toInt(), kLabelNotifyCode);
}

TEST(CLabelBlink, TextBlinkAlternatesBetweenTextColourAndBlack) {
    CLabel label;
    label.Attach();
    label.SetForeColor(QColor(0, 200, 0));
    // Blinking starts in the hidden phase, so the text takes the background colour at once, before
    // any tick.
    label.BlinkText(true);
    EXPECT_EQ(label.BlinkModeValue(), CLabel::BlinkTextMode);
    EXPECT_FALSE(label.BlinkPhase());
    EXPECT_EQ(label.EffectiveTextColour(), QColor(0, 0, 0)); // no fill brush: black
    // Sending the timer event directly flips the phase at once. No event loop runs here, so a real
    // timer cannot add a tick.
    QTimerEvent tick(1);
    QApplication::sendEvent(&label, &tick);
    EXPECT_EQ(label.EffectiveTextColour(), QColor(0, 200, 0));
    QApplication::sendEvent(&label, &tick);
    EXPECT_EQ(label.EffectiveTextColour(), QColor(0, 0, 0));

    label.SetFill(QColor(20, 30, 40));
    EXPECT_EQ(label.EffectiveTextColour(), QColor(20, 30, 40)); // the fill colour
    // Stopping during the hidden phase must still bring back the text colour, or the caption could
    // stay invisible.
    label.BlinkText(false);
    EXPECT_EQ(label.EffectiveTextColour(), QColor(0, 200, 0));
    // Off keeps background blinking's mode as it was; text off clears it.
    label.BlinkFill(true);
    label.BlinkFill(false);
    EXPECT_EQ(label.BlinkModeValue(), CLabel::BlinkFillMode);
}

TEST(CLabelThreads, OperationsFromAnotherThreadRunOnTheWindowThread) {
    CLabel label;
    label.Attach();
    std::atomic<bool> done{false};
    std::thread worker([&] {
        label.SetPointSize(30).SetForeColor(QColor(1, 2, 3)).SetCaption(QStringLiteral("OK"));
        done = true;
    });
    // This thread has to serve events while the worker calls the setters, because they are carried
    // out here.
    EXPECT_TRUE(ProcessUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(label.Caption(), QStringLiteral("OK"));
    EXPECT_EQ(label.ForeColor(), QColor(1, 2, 3));
}

} // namespace
