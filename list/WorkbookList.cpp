/*
 * Keeps the workbook list as top-level tree items, one per WorkbookRow, whose five texts come from
 * MakeWorkbookRow and whose check box sits in the name column. Rows enter through AppendRows,
 * either directly or through AddWorkbookFile and AddWorkbookFolder, which stamp the times with the
 * stored StampFormat; Row reads a row back as a new WorkbookRow. Rows are reordered only when
 * SortRows is called, which takes every item out and puts them back in order. Header clicks are
 * passed on as ColumnClicked, a connection configureHeader makes again each time SetHeaderView
 * replaces the header.
 */
#include "list/WorkbookList.h"

#include <QDir>
#include <QHeaderView>

#include <algorithm>

namespace tabulo {

WorkbookList::WorkbookList(QWidget* parent) : QTreeWidget(parent)
{
    // Widths are given per column index, so this order must match WorkbookColumn.
    setColumnCount(5);
    setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Path"), QStringLiteral("Size"),
                     QStringLiteral("Build Time"), QStringLiteral("ModifyTime")});
    const int widths[] = {100, 200, 100, 120, 220};
    for (int c = 0; c < 5; ++c)
        setColumnWidth(c, widths[c]);
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setItemsExpandable(false);
    // Qt's own sorting stays off; order changes only through SortRows.
    setSortingEnabled(false);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // Editing opens on a click into an already selected cell or the edit key, never on double
    // click; edit below narrows this to the name column.
    setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
    configureHeader();
}

void WorkbookList::configureHeader()
{
    // The header's settings and its connection are made here, so that a header swapped in later
    // gets the same behaviour.
    header()->setSectionsClickable(true);
    header()->setSortIndicatorShown(false);
    header()->setStretchLastSection(false);
    connect(header(), &QHeaderView::sectionClicked, this, &WorkbookList::ColumnClicked);
}

void WorkbookList::SetHeaderView(QHeaderView* newHeader)
{
    if (!newHeader || newHeader == header())
        return;
    QHeaderView* old = header();
    // The widths are read before setHeader, because the new header's sections start at its own
    // default sizes.
    QList<int> widths;
    for (int c = 0; c < columnCount(); ++c)
        widths << columnWidth(c);
    newHeader->setSectionsMovable(old->sectionsMovable());
    newHeader->setDefaultAlignment(old->defaultAlignment());
    newHeader->setHighlightSections(old->highlightSections());
    setHeader(newHeader); // deletes the old header
    configureHeader();
    for (int c = 0; c < int(widths.size()); ++c)
        setColumnWidth(c, widths[c]);
}

std::optional<WorkbookRow> WorkbookList::Row(int index) const
{
    if (index < 0 || index >= topLevelItemCount())
        return std::nullopt;
    const QTreeWidgetItem* item = topLevelItem(index);
    WorkbookRow row;
    // The check mark lives in the name column, as makeItem puts it there.
    row.checked = item->checkState(ColumnName) == Qt::Checked;
    row.name = item->text(ColumnName);
    row.path = item->text(ColumnPath);
    row.size = item->text(ColumnSize);
    row.created = item->text(ColumnCreated);
    row.modified = item->text(ColumnModified);
    return row;
}

QTreeWidgetItem* WorkbookList::makeItem(const WorkbookRow& row) const
{
    auto* item = new QTreeWidgetItem(QStringList{row.name, row.path, row.size, row.created, row.modified});
    // Without ItemIsUserCheckable the check box could not be toggled by the user;
    // ItemNeverHasChildren matches the flat list.
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsEditable
                   | Qt::ItemNeverHasChildren);
    item->setCheckState(ColumnName, row.checked ? Qt::Checked : Qt::Unchecked);
    return item;
}

void WorkbookList::AppendRows(const std::vector<WorkbookRow>& rows)
{
    QList<QTreeWidgetItem*> items;
    items.reserve(qsizetype(rows.size()));
    for (const WorkbookRow& row : rows)
        items.append(makeItem(row));
    // One addTopLevelItems call for the whole batch, in the given order; the list takes ownership
    // of the items.
    addTopLevelItems(items);
}

bool WorkbookList::AddWorkbookFile(const QString& path)
{
    const QFileInfo entry(path);
    // A broken link is still an entry of its folder; everything else must exist.
    if (path.isEmpty() || (!entry.exists() && !entry.isSymLink()))
        return false;
    // The name is the path's part after its last "/", the whole path when it has none.
    AppendRows({MakeWorkbookRow(entry, FileNameOfPath(path), path, stampFormat_)});
    return true;
}

int WorkbookList::AddWorkbookFolder(const QString& folder)
{
    const QDir dir(folder);
    if (folder.isEmpty() || !dir.exists() || !dir.isReadable())
        return 0;
    // QDir::Unsorted keeps the file system's order; directories pass too when their names end in a
    // workbook extension.
    const QFileInfoList entries = dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                        | QDir::NoDotAndDotDot,
                                                    QDir::Unsorted);
    std::vector<WorkbookRow> rows;
    for (const QFileInfo& entry : entries) {
        const QString name = entry.fileName();
        if (!HasWorkbookExtension(name))
            continue;
        // Joined without looking at the folder's end, so the root gives "//Book.xls",
        // which names the same file.
        rows.push_back(MakeWorkbookRow(entry, name, folder + u'/' + name, stampFormat_));
    }
    AppendRows(rows);
    return int(rows.size());
}

void WorkbookList::InvertChecks()
{
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = topLevelItem(i);
        // Any state other than Checked, partial included, becomes Checked.
        item->setCheckState(ColumnName, item->checkState(ColumnName) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    }
}

void WorkbookList::RemoveSelected()
{
    // Walking backwards keeps the positions of rows not yet visited valid after each removal;
    // takeTopLevelItem hands the item over, so it is deleted here.
    for (int i = topLevelItemCount() - 1; i >= 0; --i) {
        if (topLevelItem(i)->isSelected())
            delete takeTopLevelItem(i);
    }
}

void WorkbookList::RemoveAll()
{
    clear();
}

void WorkbookList::SortRows(const std::function<int(const QTreeWidgetItem*, const QTreeWidgetItem*)>& compare)
{
    if (topLevelItemCount() < 2)
        return;
    // The current item and the selection are captured first, because taking the items out of the
    // tree drops both.
    QTreeWidgetItem* current = currentItem();
    const QList<QTreeWidgetItem*> selected = selectedItems();
    QList<QTreeWidgetItem*> items = invisibleRootItem()->takeChildren();
    std::stable_sort(items.begin(), items.end(),
                     [&](const QTreeWidgetItem* a, const QTreeWidgetItem* b) { return compare(a, b) < 0; });
    addTopLevelItems(items);
    // NoUpdate makes the item current without touching the selection restored next.
    if (current)
        setCurrentItem(current, 0, QItemSelectionModel::NoUpdate);
    for (QTreeWidgetItem* item : selected)
        item->setSelected(true);
}

bool WorkbookList::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event)
{
    // Only the name cell is retyped in place; the run reads the path cell.
    if (index.column() != ColumnName)
        return false;
    return QTreeWidget::edit(index, trigger, event);
}

} // namespace tabulo
