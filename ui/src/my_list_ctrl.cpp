/*
 * Table list whose first column can carry tick boxes, reporting mouse activity to its owner
 * through listNotify. Mouse and key events go to QTableWidget first, which toggles the ticks. The
 * handlers then untick one of two mutually exclusive rows and queue a notification holding the
 * control id, a message code and the viewport point. A double click on a row's label also stores
 * the text of column 1 in m_strClickedItem for the receiver to read.
 */
#include "ui/my_list_ctrl.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMetaObject>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionViewItem>

CMyListCtrl::CMyListCtrl(QWidget* parent, int controlId)
    : QTableWidget(parent), m_nControlId(controlId) {
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // No trigger opens an editor, so a double click is free to act as a command.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    verticalHeader()->setVisible(false);
    horizontalHeader()->setHighlightSections(false);
    setWordWrap(false);
}

// Works on existing rows; AppendRow reads the flag for later ones. Switching off erases the tick
// states, so switching on again starts with every cell unticked.
void CMyListCtrl::SetCheckBoxes(bool on) {
    m_bCheckBoxes = on;
    for (int row = 0; row < rowCount(); ++row) {
        if (QTableWidgetItem* cell = item(row, 0)) {
            Qt::ItemFlags flags = cell->flags();
            flags.setFlag(Qt::ItemIsUserCheckable, on);
            cell->setFlags(flags);
            if (!on) {
                // An invalid check state removes the indicator itself; Qt::Unchecked would still
                // draw an empty box.
                cell->setData(Qt::CheckStateRole, QVariant());
            } else if (!cell->data(Qt::CheckStateRole).isValid()) {
                cell->setCheckState(Qt::Unchecked);
            }
        }
    }
}

void CMyListCtrl::SetGridLines(bool on) {
    setShowGrid(on);
}

// Returns the new row's index. With three columns and two texts, the third cell is created empty;
// surplus texts are dropped.
int CMyListCtrl::AppendRow(const QStringList& texts) {
    const int row = rowCount();
    insertRow(row);
    const int columns = std::max(columnCount(), 1);
    for (int column = 0; column < columns; ++column) {
        auto* cell = new QTableWidgetItem(column < texts.size() ? texts[column] : QString());
        cell->setTextAlignment(Qt::AlignCenter);
        Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        if (column == 0 && m_bCheckBoxes) {
            flags |= Qt::ItemIsUserCheckable;
        }
        cell->setFlags(flags);
        if (column == 0 && m_bCheckBoxes) {
            cell->setCheckState(Qt::Unchecked);
        }
        // The table owns the cell from here on.
        setItem(row, column, cell);
    }
    return row;
}

bool CMyListCtrl::IsRowChecked(int row) const {
    const QTableWidgetItem* cell = item(row, 0);
    return cell != nullptr && cell->checkState() == Qt::Checked;
}

void CMyListCtrl::SetRowChecked(int row, bool checked) {
    if (QTableWidgetItem* cell = item(row, 0)) {
        cell->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    }
}

int CMyListCtrl::HitTestRow(const QPoint& viewportPoint) const {
    const QModelIndex index = indexAt(viewportPoint);
    return index.isValid() ? index.row() : -1;
}

QRect CMyListCtrl::SubItemRect(int row, SubItemPart part) const {
    if (row < 0 || row >= rowCount() || columnCount() == 0) {
        return {};
    }
    // The row's extent is the union of its cells' visible rectangles, so it moves with scrolling.
    QRect bounds;
    for (int column = 0; column < columnCount(); ++column) {
        bounds = bounds.united(visualRect(model()->index(row, column)));
    }
    if (bounds.isEmpty()) {
        return {};
    }
    // Column 0 holds the tick; its label part starts right of the indicator.
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = visualRect(model()->index(row, 0));
    // The option isn't filled from the cell, so the indicator has to be requested by hand for the
    // style to place it.
    option.features |= QStyleOptionViewItem::HasCheckIndicator;
    const QRect check =
        style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, this);
    // QRect's right edge is inclusive. With bounds 0 to 299 and an indicator ending at 19,
    // iconLeft is 20: the check box part is 0 to 19, the label 20 to 299, and the icon part has no
    // width.
    const int iconLeft = m_bCheckBoxes ? check.right() + 1 : bounds.left();
    QRect result;
    switch (part) {
    case PartBounds:
        result = bounds;
        break;
    case PartIcon:
        result = QRect(QPoint(iconLeft, bounds.top()), QPoint(iconLeft - 1, bounds.bottom()));
        break;
    case PartLabel:
        result = QRect(QPoint(iconLeft, bounds.top()), bounds.bottomRight());
        break;
    case PartCheckBox:
        result = QRect(bounds.topLeft(), QPoint(iconLeft - 1, bounds.bottom()));
        break;
    }
    // Leaves out the grid line's pixel: the label above becomes 20 to 298. Zero-width parts stay
    // as they are.
    if (showGrid() && result.width() > 0) {
        result.setRight(result.right() - 1);
    }
    return result;
}

// The clicked row wins and the other loses its tick. Call it after the base handler has toggled
// the tick.
void CMyListCtrl::ApplyExclusiveRows(int clickedRow) {
    if (clickedRow == kExclusiveRowA && IsRowChecked(kExclusiveRowB)) {
        SetRowChecked(kExclusiveRowB, false);
    } else if (clickedRow == kExclusiveRowB && IsRowChecked(kExclusiveRowA)) {
        SetRowChecked(kExclusiveRowA, false);
    }
}

// With this object as context, a queued call is dropped if the list is destroyed first.
void CMyListCtrl::PostNotify(int mouseMessage, QPoint point) {
    // Posted, so the dialog sees the list after its own handling has finished.
    QMetaObject::invokeMethod(
        this, [this, mouseMessage, point] { emit listNotify(m_nControlId, mouseMessage, point); },
        Qt::QueuedConnection);
}

void CMyListCtrl::mouseReleaseEvent(QMouseEvent* event) {
    // A click toggles a tick on release; the exclusive rows are settled after it.
    QTableWidget::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton) {
        return;
    }
    const QPoint point = event->position().toPoint();
    ApplyExclusiveRows(HitTestRow(point));
    // Sent for clicks outside the rows too. Qt also delivers a release after a double click, so
    // this code follows that notification as well.
    PostNotify(WM_LBUTTONDOWN_CODE, point);
}

void CMyListCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
    const QPoint point = event->position().toPoint();
    const int row = HitTestRow(point);
    const bool onRowLabel = row >= 0 && m_bCheckBoxes &&
                            !SubItemRect(row, PartCheckBox).contains(point) &&
                            !visualRect(model()->index(row, 0)).isEmpty();
    if (onRowLabel) {
        const QTableWidgetItem* operation = item(row, 1);
        // Stored before the base handler runs and before the notification is queued, so the
        // receiver finds the text of the row that was hit.
        m_strClickedItem = operation != nullptr ? operation->text() : QString();
    }
    QTableWidget::mouseDoubleClickEvent(event);
    if (onRowLabel && event->button() == Qt::LeftButton) {
        PostNotify(WM_LBUTTONDBLCLK_CODE, point);
    }
}

void CMyListCtrl::keyPressEvent(QKeyEvent* event) {
    QTableWidget::keyPressEvent(event);
    // Toggling a tick with the keyboard keeps the range rows exclusive as a click does.
    if (event->key() == Qt::Key_Space) {
        // The keyboard path only settles the ticks; no notification is posted.
        ApplyExclusiveRows(currentRow());
    }
}
