#pragma once

#include "list/FileStampText.h"
#include "list/WorkbookRow.h"

#include <QTreeWidget>

#include <functional>
#include <optional>
#include <vector>

namespace tabulo {

// The workbook list: one WorkbookRow per item, in display order, with a check box in the
// first column, several rows selectable, clickable headers and in-place editing of the
// name cell only. It never sorts by itself.
class WorkbookList : public QTreeWidget {
    Q_OBJECT
public:
    explicit WorkbookList(QWidget* parent = nullptr);

    // The regional formats of the time columns, for rows added from now on.
    void SetStampFormat(const StampFormat& format) { stampFormat_ = format; }
    const StampFormat& GetStampFormat() const { return stampFormat_; }

    int RowCount() const { return topLevelItemCount(); }
    // The row at a position, or nothing when the position lies past the list's end (rows
    // may be removed while a run walks the list).
    std::optional<WorkbookRow> Row(int index) const;
    void AppendRows(const std::vector<WorkbookRow>& rows);

    // Appends one row for the file or folder at path; nothing, and no message, when no
    // such entry exists. Returns whether a row was added.
    bool AddWorkbookFile(const QString& path);
    // Appends a row for every entry of folder (hidden ones and sub-folders included, not
    // entering them) whose extension is one of the five workbook extensions, in the order
    // the file system lists them. Returns the number of rows added; 0 also when the
    // folder cannot be listed.
    int AddWorkbookFolder(const QString& folder);

    // Every row's check mark turned over.
    void InvertChecks();
    // Deletes the selected rows, visiting them from the last to the first.
    void RemoveSelected();
    void RemoveAll();
    // Sorts all rows ascending by compare (<0: first before second); equal rows keep their
    // order. Check marks, selection and the current row go with their rows.
    void SortRows(const std::function<int(const QTreeWidgetItem*, const QTreeWidgetItem*)>& compare);

    // Puts another header in place of the current one (a painted header of the window's
    // skin), keeping the column widths, the header's behaviour and ColumnClicked.
    void SetHeaderView(QHeaderView* header);

signals:
    void ColumnClicked(int column);

protected:
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;

private:
    void configureHeader();
    QTreeWidgetItem* makeItem(const WorkbookRow& row) const;

    StampFormat stampFormat_;
};

} // namespace tabulo
