// CDlg_RawDataView: the large picture on the right of the main window. It shows the data of
// the panel test that runs or ran last as a coloured grid of the panel's nodes, and during
// the drawing short tests it is the drawing surface: regions, their verdicts and the
// finger's trace. It keeps no test data of its own; every paint reads the run state, the
// panel size, the configuration and the result records again.
//
// Threading: everything here runs on the window thread. The records it reads are written by
// the run thread; list-typed ones are read under their locks (ext_mtxPanelResults,
// ext_stDrawing.mtxLists), copied out and painted after the lock is released. The view
// writes ext_stDrawing.nCurrentRegion (atomic) from its trace hit test.
#pragma once

#include <QFont>
#include <QImage>
#include <QRect>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <vector>

// The name of the picture a step's data gives, as the view shows it in its top left
// corner: the step's name and what the colours say ("OS Test 2: open/short, diff"); empty
// for the steps without a picture.
QString RawDataPictureName(int step);

class CDlg_RawDataView : public QWidget {
    Q_OBJECT

public:
    // Erase requests skipped before one is carried out.
    static constexpr int kSkippedErases = 1000;

    explicit CDlg_RawDataView(QWidget* parent = nullptr);
    ~CDlg_RawDataView() override;

    // The raw data view repaint of the operator panel: the whole client area with background
    // erase (window thread).
    void RequestRepaint();

    // One erase request: while the counter is below kSkippedErases it counts up and nothing
    // is erased (false); the next request puts it back to 0, writes " >> " to standard output
    // and erases (true).
    bool OnEraseRequest();
    int EraseCount() const { return m_nEraseCount; }

    // Composes the whole picture of the current state into picture, which is (re)made with
    // the given size when it has another size or format. The paint copies the result to
    // the window in one operation.
    void ComposePicture(QImage& picture, int width, int height);

    // The run that has just ended left the picture of its last step, step (window thread,
    // before the run's end resets anything): it is kept as it is now (the nodes' colours,
    // the panel size) and shown, named "(last run)", whenever no run goes, at any size of
    // the view, until ClearEndedRunPicture or the end of the next run. A step without a
    // picture keeps a white view.
    void KeepEndedRunPicture(int step);
    void ClearEndedRunPicture();
    bool HasEndedRunPicture() const { return m_optEndedRun.has_value(); }

    // The screen height that positions of the finger trace are mapped with (y); 0, the
    // default, takes the height of the screen the view is on.
    void SetScreenHeight(int pixels) { m_nScreenHeightOverride = pixels; }
    int ScreenHeight() const;

    // The picture name the last composed picture shows (empty for a white view).
    QString PictureName() const { return m_strPictureName; }
    // Where the paint lays the name over the picture (empty without a name).
    QRect PictureNamePlate() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Canvas; // the picture one paint draws on: its image, sizes and node grid

    // The node-map pictures: one colour per node on the shared node grid.
    void PaintPreprocessMap(const Canvas& f);
    void PaintOsLineMap(const Canvas& f);
    void PaintOsNodeMap(const Canvas& f);
    void PaintSensingMap(const Canvas& f);
    void PaintCellMap(const Canvas& f);
    void PaintRangeMap(const Canvas& f);
    // The drawing pictures.
    void PaintDrawingBackground(const Canvas& f);
    void PaintRegionStates(const Canvas& f);
    void PaintTouchTrace(const Canvas& f);
    void DrawCaption(const Canvas& f, const QString& text);
    // The picture's name, " (last run)" after a run; the paint shows it on a plate in the
    // top left corner over the picture.
    void DrawPictureName(const Canvas& f, bool lastRun);
    void PaintPictureName(QPainter& painter) const;
    static QFont PictureNameFont();

    void PaintNodeGrid(const Canvas& f, const std::vector<std::uint32_t>& colours);
    void PaintDrawingPictures(const Canvas& f);
    // The node-map picture of f.nStep (false for the steps without one).
    bool PaintNodeMapOf(const Canvas& f);
    void PaintEndedRun(QImage& picture, int width, int height);

    // The kept picture of the run that ended last.
    struct EndedRun {
        int nStep = -1;
        int nX = 0;
        int nY = 0;
        bool bDrawing = false;                 // a drawing picture, drawn from the drawing lists
        std::vector<std::uint32_t> vecColours; // one per node (node-map pictures)
    };
    std::optional<EndedRun> m_optEndedRun;
    // While a picture is being kept, PaintNodeGrid hands its colours here instead of painting.
    std::vector<std::uint32_t>* m_pCapturedColours = nullptr;

    int m_nEraseCount = 0;
    bool m_bErasePending = false;
    int m_nScreenHeightOverride = 0;
    QImage m_picture; // the off-screen picture of the last paint
    QString m_strPictureName;

    // The caption as drawn last, on a transparent layer, so that it is rendered once per
    // text and size rather than on every repaint.
    QImage m_captionLayer;
    QString m_strCaptionText;
    int m_nCaptionWidth = -1;
    int m_nCaptionHeight = -1;
    int m_nCaptionTop = 0;

    // The drawing background (nodes and region boundaries) as drawn last, and what it was
    // drawn from: it changes only with the size, the near-limit marks or the region count.
    QImage m_drawingBackground;
    std::vector<std::int32_t> m_vecBackgroundKey;
};
