/*
 * Draws a text label on a Qt widget from Win32-style state: a static style word, a font record and
 * a link kind. Setters store a value on the widget's own thread and, where it affects drawing, end
 * in RefreshLabel, directly or through RebuildFont or ApplyFrameStyle; paintEvent then reads that
 * state through PaintLabel. Font setters edit the record, from which RebuildFont derives the drawn
 * font. Attach must come before SetCaption, which ignores text until then, and before font
 * setters, whose record it replaces. The free functions choose font faces, gradient bands, text
 * flags and link URLs without touching a label.
 */
#include "ui/label.h"

#include <QDesktopServices>
#include <QEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGridLayout>
#include <QImage>
#include <QMessageBox>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QSpacerItem>
#include <QThread>
#include <QTimerEvent>

#include <algorithm>
#include <cstdio>

QString HangulFaceName() {
    // Computed on the first call and kept for the life of the process, so a font installed later
    // is not noticed. Candidates are tried in order of preference, and the system font's family is
    // the fallback when none is installed.
    static const QString face = [] {
        const QStringList families = QFontDatabase::families();
        for (const char* candidate :
             {"NanumGothic", "Noto Sans CJK KR", "Noto Sans KR", "UnDotum", "Baekmuk Gulim"}) {
            if (families.contains(QString::fromUtf8(candidate), Qt::CaseInsensitive)) {
                return QString::fromUtf8(candidate);
            }
        }
        return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    }();
    return face;
}

// Substitutes a face only for the listed Korean names, and only when the named font is not
// installed. Another unknown name is returned unchanged, which leaves the substitution to Qt's own
// font matching.
QString ResolveFaceName(const QString& face) {
    static const QStringList koreanFaces = {
        QString::fromUtf8("맑은 고딕"), QStringLiteral("Malgun Gothic"), QString::fromUtf8("굴림"),
        QString::fromUtf8("돋움"),      QStringLiteral("Gulim"),         QStringLiteral("Dotum")};
    if (face.isEmpty()) {
        return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    }
    if (koreanFaces.contains(face, Qt::CaseInsensitive) &&
        !QFontDatabase::families().contains(face, Qt::CaseInsensitive)) {
        return HangulFaceName();
    }
    return face;
}

// Tests the glyph by drawing it: a period's ink sits wholly above the baseline, while a comma's
// tail drops below it. A glyph that leaves no dark pixel also fails, because inked stays false.
bool PeriodReadsAsPeriod(const QFont& font) {
    const QFontMetrics metrics(font);
    constexpr int kMargin = 4;
    const int baseline = kMargin + metrics.ascent();
    // The margin on each side keeps ink that strays outside the glyph's advance or line height
    // within the image, where the scan can see it.
    QImage probe(metrics.horizontalAdvance(QLatin1Char('.')) + 2 * kMargin,
                 metrics.height() + 2 * kMargin, QImage::Format_RGB32);
    probe.fill(Qt::white);
    {
        QPainter painter(&probe);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(kMargin, baseline, QStringLiteral("."));
    }
    bool inked = false;
    for (int y = 0; y < probe.height(); ++y) {
        for (int x = 0; x < probe.width(); ++x) {
            // Grey below 128 counts as ink, so the faint antialiased edge of a dot that spills
            // over the baseline does not make it a comma.
            if (qGray(probe.pixel(x, y)) < 128) {
                if (y >= baseline) {
                    return false; // ink on or below the baseline: a comma's tail
                }
                inked = true;
            }
        }
    }
    return inked;
}

QFont WithReadablePeriod(const QFont& font) {
    if (PeriodReadsAsPeriod(font)) {
        return font;
    }
    const QStringList families = QFontDatabase::families();
    for (const char* face : {"NanumBarunGothic", "Noto Sans CJK KR", "DejaVu Sans", "Noto Sans"}) {
        const QString name = QString::fromUtf8(face);
        if (!families.contains(name, Qt::CaseInsensitive)) {
            continue;
        }
        // Copying the font and changing only its family keeps the caller's size, weight and slant.
        // If no candidate passes the test, the original font is returned, so callers get a usable
        // font either way.
        QFont candidate = font;
        candidate.setFamily(name);
        if (PeriodReadsAsPeriod(candidate)) {
            return candidate;
        }
    }
    return font;
}

// Measures the title as it stands at the time of the call, so the window title has to be set
// first. A box whose layout is not a grid is left as it was.
void WidenForTitle(QMessageBox& box) {
    // The title bar's font is the window manager's: measured in a bold face a little larger
    // than the box's, with room for the icon and the three buttons beside the title.
    constexpr int kTitleBarButtonsRoom = 160;
    QFont title = box.font();
    title.setBold(true);
    // pointSizeF() is -1 for a font sized in pixels, so the lower bound of 10 also supplies a
    // usable size in that case.
    title.setPointSizeF(std::max(title.pointSizeF(), 10.0));
    const int needed =
        QFontMetrics(title).horizontalAdvance(box.windowTitle()) + kTitleBarButtonsRoom;
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        // QMessageBox fixes its own size from its layout, so the width goes in as a spacer.
        grid->addItem(new QSpacerItem(needed, 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
}

void RunInThreadOf(QObject* context, const std::function<void()>& fn) {
    // A blocking queued call to the current thread would deadlock, so that case runs fn directly,
    // as does a null context. Otherwise the caller waits until fn has finished, which needs a
    // running event loop in the context's thread and a caller holding no lock that fn needs.
    if (context == nullptr || QThread::currentThread() == context->thread()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(context, fn, Qt::BlockingQueuedConnection);
}

// Splits [left, right) into at most 100 vertical bands, with right exclusive. An empty or negative
// width gives no bands. Below 100 pixels there is one band per pixel, so bandWidth is never zero.
std::vector<GradientBand> GradientBands(int left, int right, QColor start, QColor end) {
    std::vector<GradientBand> bands;
    const int width = right - left;
    if (width <= 0) {
        return bands;
    }
    const int bandCount = width < 100 ? width : 100;
    const int divisor = std::max(bandCount, 1);
    const int startChannels[3] = {start.red(), start.green(), start.blue()};
    const int endChannels[3] = {end.red(), end.green(), end.blue()};
    int running[3];
    int step[3];
    for (int c = 0; c < 3; ++c) {
        // Channels run in fixed point with 8 fractional bits. From 0 to 255 over 100 bands the
        // step is 65280 / 100 = 652, so the last band has 99 * 652 / 256 = 252: the end colour is
        // approached, not reached exactly.
        running[c] = startChannels[c] * 256;
        // Integer division truncates toward zero, as the bands always have.
        step[c] = ((endChannels[c] - startChannels[c]) * 256) / divisor;
    }
    const int bandWidth = width / divisor;
    bands.reserve(static_cast<std::size_t>(bandCount));
    int edge = left;
    for (int i = 0; i < bandCount; ++i) {
        GradientBand band;
        band.left = edge;
        // The last band absorbs the remainder of the integer division. At width 250 the bands are
        // 2 pixels wide, 99 of them cover 198, and the last takes the remaining 52; without this
        // the right edge would stay unpainted.
        band.right = (i == bandCount - 1) ? right : edge + bandWidth;
        band.colour =
            QColor((running[0] / 256) & 0xFF, (running[1] / 256) & 0xFF, (running[2] / 256) & 0xFF);
        bands.push_back(band);
        edge = band.right;
        for (int c = 0; c < 3; ++c) {
            running[c] += step[c];
        }
    }
    return bands;
}

int LabelTextFlags(int staticStyle, const QString& text) {
    int flags = 0;
    // This bit overrides the alignment held in the type field: text is centred horizontally
    // whatever the type says. Vertical centring applies to a single line only, so text with a CR
    // LF is placed at the top and keeps its line breaks.
    if ((staticStyle & SS_CENTERIMAGE) != 0) {
        flags = Qt::AlignHCenter | Qt::AlignTop;
        if (!text.contains(QStringLiteral("\r\n"))) {
            flags = Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine;
        }
        return flags;
    }
    // The low five bits hold one type number, not separate flags, so they are compared as a whole
    // after masking off modifiers such as SS_NOTIFY. Types without a case here are drawn as
    // left-aligned, wrapped text.
    switch (staticStyle & 0x1F) {
    case SS_CENTER:
        flags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap;
        break;
    case SS_RIGHT:
        flags = Qt::AlignRight | Qt::AlignTop | Qt::TextWordWrap;
        break;
    case SS_LEFTNOWORDWRAP:
        flags = Qt::AlignLeft | Qt::AlignTop;
        break;
    default:
        flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
        break;
    }
    if (text.contains(QLatin1Char('\t'))) {
        flags |= Qt::TextExpandTabs;
    }
    return flags;
}

// Returns a URL only for http or https with a host, or for a mail address with a non-empty path.
// Text naming another scheme, such as a file URL, gives nullopt, and mousePressEvent then opens
// nothing.
std::optional<QUrl> LabelLinkUrl(int linkKind, const QString& linkTarget, const QString& text) {
    if (linkKind == CLabel::LinkWeb) {
        // The explicit target wins over the caption, so a label can show a description and still
        // open an address. Mail links do not use the target; their address comes from the caption.
        QString address = (linkTarget.isEmpty() ? text : linkTarget).trimmed();
        // Without a scheme the text would parse as a relative path with no host and be refused
        // below.
        if (address.startsWith(QStringLiteral("www."), Qt::CaseInsensitive)) {
            address.prepend(QStringLiteral("http://"));
        }
        const QUrl url(address, QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        if (url.isValid() &&
            (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
            !url.host().isEmpty()) {
            return url;
        }
        return std::nullopt;
    }
    if (linkKind == CLabel::LinkMail) {
        const QUrl url(QStringLiteral("mailto:") + text.trimmed(), QUrl::StrictMode);
        if (url.isValid() && url.scheme() == QLatin1String("mailto") && !url.path().isEmpty()) {
            return url;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

int CLabel::PointSizeToHeight(int points, int logicalDpiY) {
    // The screen font of a point size: its character height in pixels, rounded like the
    // platform does, as a negative height.
    const long long product = static_cast<long long>(points) * logicalDpiY;
    // Adding half the divisor before dividing rounds to the nearest pixel, with halves going away
    // from zero. 11 points at 96 dpi is 1056, plus 36 is 1092, over 72 gives 15, returned as -15.
    // The negative branch mirrors this because integer division truncates toward zero.
    const long long rounded = product >= 0 ? (product + 36) / 72 : (product - 36) / 72;
    return -static_cast<int>(rounded);
}

CLabel::CLabel(QWidget* parent, int controlId, int staticStyle)
    : QFrame(parent), m_nStaticStyle(staticStyle), m_nControlId(controlId) {
    // The text colour is read from the palette here only; changeEvent later refreshes m_crFace but
    // not this, so a colour given to SetForeColor survives a theme change.
    m_crText = palette().color(QPalette::WindowText);
    m_crFace = palette().color(QPalette::Window);
    m_fnOpenUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    setFrameStyle(QFrame::NoFrame);
}

CLabel::~CLabel() {
    StopBlinkTimer();
}

// Returns after fn has run, on either path, so chained setters take effect in the order written.
// The thread switch matters because widgets may be repainted, and their timers started or killed,
// only from the thread they live in.
template <typename Fn> CLabel& CLabel::OnOwnerThread(Fn&& fn) {
    if (QThread::currentThread() == thread()) {
        fn();
    } else {
        RunInThreadOf(this, std::function<void()>(std::forward<Fn>(fn)));
    }
    return *this;
}

// Seeds the font record from the widget's current font and opens the gate for SetCaption. The
// whole record is replaced, so font settings made earlier are lost.
void CLabel::Attach() {
    OnOwnerThread([this] {
        const QFont current = font();
        LabelFontRecord record;
        // pixelSize() is -1 when the font was given in points; the size is then rounded to whole
        // points and converted at the widget's dpi.
        if (current.pixelSize() > 0) {
            record.lfHeight = -current.pixelSize();
        } else {
            record.lfHeight =
                PointSizeToHeight(static_cast<int>(current.pointSizeF() + 0.5), logicalDpiY());
        }
        record.lfWeight = current.weight();
        record.lfItalic = current.italic();
        record.lfUnderline = current.underline();
        record.lfStrikeOut = current.strikeOut();
        record.lfFaceName = current.family().left(kFaceNameMax);
        m_fontRecord = record;
        m_bAttached = true;
        RebuildFont();
    });
}

QString CLabel::Caption() const {
    return m_strText;
}

// Replaces the whole style word, including SS_NOTIFY. A link enabled earlier stops reacting to
// clicks unless the new style carries that bit.
void CLabel::SetStaticStyle(int style) {
    OnOwnerThread([this, style] {
        m_nStaticStyle = style;
        RefreshLabel();
    });
}

// In the off phase of a text blink the text takes the fill colour and so vanishes into a solid
// background. With a gradient, or before SetFill, there is no single fill colour and black is
// used.
QColor CLabel::EffectiveTextColour() const {
    if (m_nBlinkMode == BlinkTextMode && !m_bBlinkPhase) {
        return m_crFill.value_or(QColor(0, 0, 0));
    }
    return m_crText;
}

// An empty function turns opening off, since mousePressEvent checks it before calling. The
// opener's result is ignored there.
void CLabel::SetUrlOpener(std::function<bool(const QUrl&)> opener) {
    m_fnOpenUrl = std::move(opener);
}

CLabel& CLabel::SetFill(QColor colour, QColor endColour, bool gradient) {
    return OnOwnerThread([=, this] {
        m_crGradientEnd = endColour;
        m_crGradientStart = colour;
        m_bGradient = gradient;
        // A gradient leaves m_crFill empty, which is how EffectiveTextColour can tell that there
        // is no solid fill to hide text in.
        m_crFill.reset();
        if (!gradient) {
            m_crFill = colour;
        }
        RefreshLabel();
    });
}

CLabel& CLabel::SetForeColor(QColor colour) {
    return OnOwnerThread([=, this] {
        m_crText = colour;
        RefreshLabel();
    });
}

CLabel& CLabel::SetCaption(const QString& text) {
    return OnOwnerThread([=, this] {
        if (!m_bAttached) {
            return;
        }
        m_strText = text;
        RefreshLabel();
    });
}

CLabel& CLabel::SetWeightBold(bool bold) {
    return OnOwnerThread([=, this] {
        m_fontRecord.lfWeight = bold ? 700 : 400;
        RebuildFont();
    });
}

// The record keeps the requested name; ResolveFaceName swaps it only while RebuildFont builds the
// drawn font. The character set is stored but plays no part in that choice.
CLabel& CLabel::SetFace(const QString& faceName, int charSet) {
    return OnOwnerThread([=, this] {
        m_fontRecord.lfCharSet = charSet;
        // The record holds 31 characters; a longer name is cut there.
        m_fontRecord.lfFaceName = faceName.left(kFaceNameMax);
        RebuildFont();
    });
}

CLabel& CLabel::SetUnderlined(bool underline) {
    return OnOwnerThread([=, this] {
        m_fontRecord.lfUnderline = underline;
        RebuildFont();
    });
}

CLabel& CLabel::SetSlanted(bool italic) {
    return OnOwnerThread([=, this] {
        m_fontRecord.lfItalic = italic;
        RebuildFont();
    });
}

CLabel& CLabel::SetPointSize(int points) {
    return OnOwnerThread([=, this] {
        m_fontRecord.lfHeight = PointSizeToHeight(points, logicalDpiY());
        m_fontRecord.lfWidth = 0;
        RebuildFont();
    });
}

CLabel& CLabel::SetSunkenEdge(bool sunken) {
    return OnOwnerThread([=, this] {
        m_bSunken = sunken;
        ApplyFrameStyle();
    });
}

CLabel& CLabel::SetFrameLine(bool frameLine) {
    return OnOwnerThread([=, this] {
        m_bFrameLine = frameLine;
        ApplyFrameStyle();
    });
}

CLabel& CLabel::SetSeeThrough(bool seeThrough) {
    return OnOwnerThread([=, this] {
        m_bSeeThrough = seeThrough;
        // Once see-through, the widget keeps drawing nothing of its own underneath.
        setAttribute(Qt::WA_NoSystemBackground, true);
        RefreshLabel();
    });
}

// Text and fill blinking share one timer, one phase and one mode, so switching one on replaces the
// other.
CLabel& CLabel::BlinkText(bool on) {
    return OnOwnerThread([=, this] {
        // The old timer has to go first: StartBlinkTimer overwrites the stored id, and a timer
        // whose id was lost would keep flipping the phase with no way to stop it. StopBlinkTimer
        // tolerates an id of zero, so repeated calls do no harm.
        if (m_bBlinkTimerStarted) {
            StopBlinkTimer();
        }
        if (on) {
            m_bBlinkPhase = false;
            m_bBlinkTimerStarted = true;
            StartBlinkTimer();
            m_nBlinkMode = BlinkTextMode;
        } else {
            m_nBlinkMode = BlinkNone;
        }
    });
}

CLabel& CLabel::BlinkFill(bool on) {
    return OnOwnerThread([=, this] {
        if (m_bBlinkTimerStarted) {
            StopBlinkTimer();
        }
        if (on) {
            m_bBlinkPhase = false;
            m_bBlinkTimerStarted = true;
            StartBlinkTimer();
            m_nBlinkMode = BlinkFillMode;
        }
    });
}

CLabel& CLabel::SetWebLink(bool on, bool notifyParent) {
    return OnOwnerThread([=, this] {
        m_nLinkKind = on ? LinkWeb : LinkNone;
        m_bNotifyParent = notifyParent;
        // mousePressEvent handles a click only when SS_NOTIFY is set, so the bit follows the link
        // state. Web and mail links share m_nLinkKind: the later call wins, and switching either
        // off clears both.
        m_nStaticStyle = on ? (m_nStaticStyle | SS_NOTIFY) : (m_nStaticStyle & ~SS_NOTIFY);
    });
}

CLabel& CLabel::SetHoverCursor(std::optional<QCursor> cursor) {
    return OnOwnerThread([=, this] {
        m_hoverCursor = cursor;
        if (m_hoverCursor) {
            setCursor(*m_hoverCursor);
        } else {
            unsetCursor();
        }
    });
}

CLabel& CLabel::SetEmbossed(bool on, bool raised) {
    return OnOwnerThread([=, this] {
        m_bEmbossed = on;
        m_bRaised = raised;
        RefreshLabel();
    });
}

// Angles are stored in tenths of a degree, so 45 becomes 450, and positive angles turn the text
// counterclockwise. With rotate false the angle is kept in the record but PaintLabel draws the
// text level.
CLabel& CLabel::SetAngle(int degrees, bool rotate) {
    return OnOwnerThread([=, this] {
        m_fontRecord.lfEscapement = degrees * 10;
        m_fontRecord.lfOrientation = degrees * 10;
        m_bRotated = rotate;
        RebuildFont();
    });
}

CLabel& CLabel::SetEmbossColor(QColor colour) {
    return OnOwnerThread([=, this] {
        m_crEmboss = colour;
        RefreshLabel();
    });
}

CLabel& CLabel::SetFontRecord(const LabelFontRecord& record) {
    return OnOwnerThread([=, this] {
        m_fontRecord = record;
        m_fontRecord.lfFaceName = record.lfFaceName.left(kFaceNameMax);
        RebuildFont();
    });
}

CLabel& CLabel::SetMailLink(bool on, bool notifyParent) {
    return OnOwnerThread([=, this] {
        m_nLinkKind = on ? LinkMail : LinkNone;
        m_bNotifyParent = notifyParent;
        m_nStaticStyle = on ? (m_nStaticStyle | SS_NOTIFY) : (m_nStaticStyle & ~SS_NOTIFY);
    });
}

CLabel& CLabel::SetLinkTarget(const QString& target) {
    return OnOwnerThread([=, this] { m_strLinkTarget = target; });
}

void CLabel::RefreshLabel() {
    // repaint() runs paintEvent before it returns, so a setter must finish storing its state
    // before calling this.
    if (isVisible()) {
        repaint();
    } else {
        update();
    }
    // The parent's area under the label is redrawn too, because a see-through label does not erase
    // its old text itself.
    if (QWidget* parent = parentWidget()) {
        parent->update(geometry());
    }
}

void CLabel::RebuildFont() {
    QFont rebuilt(ResolveFaceName(m_fontRecord.lfFaceName));
    // A height of zero leaves Qt's default size in place. The sign is dropped, so -15 and 15 both
    // give 15 pixels.
    if (m_fontRecord.lfHeight != 0) {
        rebuilt.setPixelSize(std::max(1, std::abs(m_fontRecord.lfHeight)));
    }
    const int weight =
        m_fontRecord.lfWeight <= 0 ? 400 : std::clamp(m_fontRecord.lfWeight, 1, 1000);
    rebuilt.setWeight(static_cast<QFont::Weight>(weight));
    rebuilt.setItalic(m_fontRecord.lfItalic);
    rebuilt.setUnderline(m_fontRecord.lfUnderline);
    rebuilt.setStrikeOut(m_fontRecord.lfStrikeOut);
    m_font = rebuilt;
    RefreshLabel();
}

void CLabel::ApplyFrameStyle() {
    // The sunken edge takes precedence over the plain line; with both set, the line only thickens
    // the panel from 2 to 3. A thicker frame shrinks contentsRect(), and with it the area for
    // text.
    if (m_bSunken) {
        setFrameStyle(QFrame::Panel | QFrame::Sunken);
        setLineWidth(m_bFrameLine ? 3 : 2);
    } else if (m_bFrameLine) {
        setFrameStyle(QFrame::Box | QFrame::Plain);
        setLineWidth(1);
    } else {
        setFrameStyle(QFrame::NoFrame);
    }
    RefreshLabel();
}

void CLabel::StartBlinkTimer() {
    m_nBlinkTimerId = startTimer(kLabelBlinkTimerMs);
}

void CLabel::StopBlinkTimer() {
    if (m_nBlinkTimerId != 0) {
        killTimer(m_nBlinkTimerId);
        m_nBlinkTimerId = 0;
    }
}

void CLabel::FillGradient(QPainter& painter, const QRect& rect) const {
    painter.setPen(Qt::NoPen);
    // The right edge is passed as left plus width because QRect::right() is one less than that,
    // and GradientBands expects an exclusive edge.
    for (const GradientBand& band : GradientBands(rect.left(), rect.left() + rect.width(),
                                                  m_crGradientStart, m_crGradientEnd)) {
        painter.fillRect(QRect(band.left, rect.top(), band.right - band.left, rect.height()),
                         band.colour);
    }
}

void CLabel::PaintLabel(QPainter& painter, const QRect& rect) {
    const QFont previousFont = painter.font();
    const QPen previousPen = painter.pen();
    const Qt::BGMode previousMode = painter.backgroundMode();
    painter.setBackgroundMode(Qt::TransparentMode);
    painter.setFont(m_font);

    if (!m_bSeeThrough) {
        // Background blink: the dark phase shows the plain face, the other the fill.
        const bool showFaceForBlink = m_nBlinkMode == BlinkFillMode && !m_bBlinkPhase;
        if (showFaceForBlink) {
            painter.fillRect(rect, m_crFace);
        } else if (m_bGradient) {
            FillGradient(painter, rect);
        } else {
            painter.fillRect(rect, m_crFill.value_or(m_crFace));
        }
    }

    // The window text keeps its CR LF; the painter breaks lines on LF alone.
    QString drawn = m_strText;
    drawn.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));

    // Set after the background, since FillGradient leaves the painter without a pen and text would
    // not show.
    painter.setPen(EffectiveTextColour());
    if (m_bRotated) {
        painter.save();
        // The origin moves to the centre of the rectangle, and the text's baseline starts there.
        // Qt rotates clockwise for positive angles, hence the minus sign. Alignment flags and
        // embossing are not applied on this path.
        painter.translate(rect.left() + rect.width() / 2, rect.top() + rect.height() / 2);
        painter.rotate(-m_fontRecord.lfEscapement / 10.0);
        painter.drawText(QPoint(0, 0), drawn);
        painter.restore();
    } else {
        // The flags come from the stored caption, not from drawn: its CR LF pairs are already
        // gone, so LabelTextFlags would take multi-line text for a single line.
        const int flags = LabelTextFlags(m_nStaticStyle, m_strText);
        painter.drawText(rect, flags, drawn);
        if (m_bEmbossed) {
            painter.setPen(m_crEmboss);
            const int offset = m_bRaised ? 1 : -1;
            painter.drawText(rect.translated(offset, offset), flags, drawn);
        }
    }

    painter.setBackgroundMode(previousMode);
    painter.setFont(previousFont);
    painter.setPen(previousPen);
}

void CLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect client = contentsRect();
    if (m_bSeeThrough) {
        PaintLabel(painter, client);
    } else if (!client.isEmpty()) {
        // Composed off screen and copied in one operation, so a repaint never flickers.
        QImage surface(client.size() * devicePixelRatio(), QImage::Format_ARGB32_Premultiplied);
        surface.setDevicePixelRatio(devicePixelRatio());
        surface.fill(Qt::transparent);
        {
            QPainter offscreen(&surface);
            PaintLabel(offscreen, QRect(QPoint(0, 0), client.size()));
        }
        painter.drawImage(client.topLeft(), surface);
    }
    drawFrame(&painter);
}

void CLabel::timerEvent(QTimerEvent* event) {
    // Both blink modes use this one phase; PaintLabel and EffectiveTextColour decide from
    // m_nBlinkMode whether it shows in the fill or in the text.
    m_bBlinkPhase = !m_bBlinkPhase;
    RefreshLabel();
    QFrame::timerEvent(event);
}

void CLabel::mousePressEvent(QMouseEvent* event) {
    // Without the notify style a static control lets clicks through to its parent.
    if ((m_nStaticStyle & SS_NOTIFY) == 0 || event->button() != Qt::LeftButton) {
        QFrame::mousePressEvent(event);
        return;
    }
    // Notifying the parent takes precedence over opening the link, so with both set only the
    // signal goes out. A label with SS_NOTIFY but neither setting still consumes the click through
    // accept() below.
    if (m_bNotifyParent) {
        emit notify(m_nControlId, kLabelNotifyCode);
    } else if (m_nLinkKind != LinkNone) {
        if (const std::optional<QUrl> url = LabelLinkUrl(m_nLinkKind, m_strLinkTarget, m_strText)) {
            if (m_fnOpenUrl) {
                m_fnOpenUrl(*url);
            }
        } else {
            std::fprintf(stderr, "CLabel: not a web or mail address, not opened: %s\n",
                         m_strText.toUtf8().constData());
        }
    }
    event->accept();
}

void CLabel::changeEvent(QEvent* event) {
    // Keeps the plain background in step with the theme; without it the label would go on filling
    // with the colour read in the constructor.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        m_crFace = palette().color(QPalette::Window);
        RefreshLabel();
    }
    QFrame::changeEvent(event);
}
