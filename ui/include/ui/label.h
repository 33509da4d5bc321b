// CLabel: the station's self-painting static text (the big status label of the control
// panel). Text colour and font of its own, solid, gradient or see-through background, an
// optional embossed copy of the text, a sunken edge or a frame line, blinking text, and a
// click that opens a web or mail link or is reported to the parent.
//
// Threading: the label's state belongs to the thread that owns the widget (the window
// thread). Every operation called from another thread is carried to the owner thread and
// the caller waits for it, so painting never meets a font or brush that is being replaced.
#pragma once

#include <QColor>
#include <QCursor>
#include <QFrame>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <vector>

class QFont;
class QMessageBox;

// Styles of the static control the label was attached to (the low five bits select the
// alignment; centre image overrides it).
enum : int {
    SS_LEFT = 0x0,
    SS_CENTER = 0x1,
    SS_RIGHT = 0x2,
    SS_LEFTNOWORDWRAP = 0xC,
    SS_NOTIFY = 0x100, // clicks reach the label; without it they go to the parent
    SS_CENTERIMAGE = 0x200,
};

// Code of the notification a label with "notify parent" sends on a click.
inline constexpr int kLabelNotifyCode = 0x8200;
// The timer a blinking label runs, and its period.
inline constexpr int kLabelBlinkTimerMs = 500;

// A Hangul-capable face installed on this machine, used wherever the station asks for
// "맑은 고딕" (which Linux does not have). Falls back to the default family.
QString HangulFaceName();
// The face name itself when the system has it, else the substitute for the Korean faces
// of the station ("맑은 고딕", "Malgun Gothic", "굴림", "돋움").
QString ResolveFaceName(const QString& face);

// Whether a period drawn in font sits wholly above the baseline. At 8 points some faces'
// hinting puts the dot on and below the baseline, where it reads as a comma ("12,34").
bool PeriodReadsAsPeriod(const QFont& font);
// The face at the size of font in which numbers read right: font's own face when its period
// reads as a period, else the first installed of a Hangul-capable face and a plain Latin
// face that does (font itself when none does).
QFont WithReadablePeriod(const QFont& font);

// A message box wide enough that the window manager shows its whole title (a short text
// would give a box whose title bar cuts "KovAutoTool" to "Ko…ool").
void WidenForTitle(QMessageBox& box);

// Runs fn on the thread that owns context and returns when it has run. Directly when the
// caller is on that thread already.
void RunInThreadOf(QObject* context, const std::function<void()>& fn);

// The platform's logical-font description the label keeps and builds its font from.
struct LabelFontRecord {
    int lfHeight = 0; // < 0: character height in pixels; > 0: cell height; 0: default
    int lfWidth = 0;
    int lfEscapement = 0; // tenths of a degree
    int lfOrientation = 0;
    int lfWeight = 400;
    bool lfItalic = false;
    bool lfUnderline = false;
    bool lfStrikeOut = false;
    int lfCharSet = 0;
    int lfOutPrecision = 0;
    int lfClipPrecision = 0;
    int lfQuality = 0;
    int lfPitchAndFamily = 0;
    QString lfFaceName; // at most kFaceNameMax characters
    bool operator==(const LabelFontRecord&) const = default;
};
inline constexpr int kFaceNameMax = 31;

// One band of a horizontal gradient: it covers the pixels left <= x < right over the
// rectangle's full height.
struct GradientBand {
    int left = 0;
    int right = 0;
    QColor colour;
};

// The bands FillGradient paints over [left, right): 100 bands, or one per pixel when the
// rectangle is narrower; none when it has no width. Channels step in 1/256 units.
std::vector<GradientBand> GradientBands(int left, int right, QColor start, QColor end);

// Qt text flags for the label's static style and text (see Paint, text layout).
int LabelTextFlags(int staticStyle, const QString& text);

// The address a click opens: a web link opens the link target (the text when the target
// is empty), a mail link "mailto:" and the text. Only http, https and mailto addresses are
// opened, so a label's text can never start a program; anything else gives nullopt.
std::optional<QUrl> LabelLinkUrl(int linkKind, const QString& linkTarget, const QString& text);

class CLabel : public QFrame {
    Q_OBJECT
public:
    enum LinkKind : int { LinkNone = 0, LinkWeb = 1, LinkMail = 2 };
    enum BlinkMode : int { BlinkNone = 0, BlinkTextMode = 1, BlinkFillMode = 2 };

    // controlId: the identifier reported with a click notification. staticStyle: the
    // SS_ styles of the control it stands in for.
    explicit CLabel(QWidget* parent = nullptr, int controlId = 0, int staticStyle = SS_LEFT);
    ~CLabel() override;

    CLabel& SetFill(QColor colour, QColor endColour = QColor(0, 0, 0), bool gradient = false);
    CLabel& SetForeColor(QColor colour);
    // Changes nothing until the label has been attached to its window (see Attach).
    CLabel& SetCaption(const QString& text);
    CLabel& SetWeightBold(bool bold);
    CLabel& SetFace(const QString& faceName, int charSet = 0);
    CLabel& SetUnderlined(bool underline);
    CLabel& SetSlanted(bool italic);
    CLabel& SetPointSize(int points);
    CLabel& SetSunkenEdge(bool sunken);
    CLabel& SetFrameLine(bool frameLine);
    CLabel& SetSeeThrough(bool seeThrough);
    CLabel& BlinkText(bool on);
    CLabel& BlinkFill(bool on);
    CLabel& SetWebLink(bool on, bool notifyParent = false);
    CLabel& SetHoverCursor(std::optional<QCursor> cursor);
    CLabel& SetEmbossed(bool on, bool raised = false);
    CLabel& SetAngle(int degrees, bool rotate);
    CLabel& SetEmbossColor(QColor colour);
    CLabel& SetFontRecord(const LabelFontRecord& record);
    CLabel& SetMailLink(bool on, bool notifyParent = false);
    CLabel& SetLinkTarget(const QString& target);

    // Takes the widget's current font into the font record and creates the label's font:
    // from then on the label has its window. The control panel attaches right after
    // creating it; until then SetCaption does nothing.
    void Attach();
    bool IsAttached() const { return m_bAttached; }

    // The window text.
    QString Caption() const;
    QColor ForeColor() const { return m_crText; }
    const LabelFontRecord& FontRecord() const { return m_fontRecord; }
    QFont LabelFont() const { return m_font; }
    int StaticStyle() const { return m_nStaticStyle; }
    void SetStaticStyle(int style);
    int BlinkModeValue() const { return m_nBlinkMode; }
    bool BlinkPhase() const { return m_bBlinkPhase; }
    bool HasFillBrush() const { return m_crFill.has_value(); }
    // The colour the text is drawn in now (the fill colour, or black, in the dark phase of
    // a text blink).
    QColor EffectiveTextColour() const;

    // How a click opens its address; QDesktopServices::openUrl unless replaced.
    void SetUrlOpener(std::function<bool(const QUrl&)> opener);

    // The font of SetPointSize for a given point size on this label's screen.
    static int PointSizeToHeight(int points, int logicalDpiY);

signals:
    // A click on a label with "notify parent": the label's control identifier and
    // kLabelNotifyCode. Nothing is opened then.
    void notify(int controlId, int code);

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void RefreshLabel();
    void RebuildFont();
    void ApplyFrameStyle();
    void FillGradient(QPainter& painter, const QRect& rect) const;
    void PaintLabel(QPainter& painter, const QRect& rect);
    void StopBlinkTimer();
    void StartBlinkTimer();
    template <typename Fn> CLabel& OnOwnerThread(Fn&& fn);

    QColor m_crText;
    QColor m_crEmboss{255, 255, 255};
    QColor m_crFace;                // the face brush: the system's button face
    std::optional<QColor> m_crFill; // the fill brush, none until SetFill
    LabelFontRecord m_fontRecord;
    QFont m_font;
    bool m_bBlinkPhase = false;
    bool m_bBlinkTimerStarted = false;
    int m_nBlinkTimerId = 0;
    int m_nLinkKind = LinkNone;
    bool m_bSeeThrough = false;
    bool m_bEmbossed = false;
    bool m_bNotifyParent = false;
    bool m_bRotated = false;
    int m_nBlinkMode = BlinkNone;
    std::optional<QCursor> m_hoverCursor;
    bool m_bRaised = false;
    bool m_bGradient = false;
    QColor m_crGradientEnd{0, 0, 0};
    QColor m_crGradientStart{0, 0, 0};
    QString m_strLinkTarget;

    QString m_strText;
    bool m_bAttached = false;
    bool m_bSunken = false;
    bool m_bFrameLine = false;
    int m_nStaticStyle = SS_LEFT;
    int m_nControlId = 0;
    std::function<bool(const QUrl&)> m_fnOpenUrl;
};
