// CMyListCtrl: the list with check boxes of the Operation Setting dialog. Rows 11 and 12
// (the two range checks) exclude each other on a click; every click and every double click
// off a row's tick box is reported to the dialog after the list has done its own handling.
#pragma once

#include <QPoint>
#include <QRect>
#include <QTableWidget>

class CMyListCtrl : public QTableWidget {
    Q_OBJECT
public:
    // The two rows a click keeps exclusive.
    static constexpr int kExclusiveRowA = 11;
    static constexpr int kExclusiveRowB = 12;

    enum SubItemPart { PartBounds, PartIcon, PartLabel, PartCheckBox };

    // controlId: the number the notifications carry (the list's control identifier).
    explicit CMyListCtrl(QWidget* parent = nullptr, int controlId = 0);

    // Check boxes in column 0 of every row.
    void SetCheckBoxes(bool on);
    bool HasCheckBoxes() const { return m_bCheckBoxes; }
    void SetGridLines(bool on);
    bool HasGridLines() const { return showGrid(); }

    // Adds a row with a (unticked) check box cell and the given column texts.
    int AppendRow(const QStringList& texts);
    bool IsRowChecked(int row) const;
    void SetRowChecked(int row, bool checked);

    // The "Operation" text (column 1) of the row last double-clicked off its tick box.
    QString ClickedItemName() const { return m_strClickedItem; }

    // Row rectangles in viewport coordinates: the whole row, the icon part, the label part
    // (label's left to the row's right) or the check box part (row's left to the icon's
    // left); one pixel narrower on the right with grid lines. Empty for a row not shown.
    QRect SubItemRect(int row, SubItemPart part) const;

    // Row under a viewport point, -1 for none.
    int HitTestRow(const QPoint& viewportPoint) const;

signals:
    // After a click (left button) has been handled: the list's control identifier, the
    // mouse message (0x0201 left button down, 0x0203 double click) and the point.
    void listNotify(int controlId, int mouseMessage, QPoint point);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void ApplyExclusiveRows(int clickedRow);
    void PostNotify(int mouseMessage, QPoint point);

    int m_nControlId = 0;
    bool m_bCheckBoxes = true;
    QString m_strClickedItem;
};

inline constexpr int WM_LBUTTONDOWN_CODE = 0x0201;
inline constexpr int WM_LBUTTONDBLCLK_CODE = 0x0203;
