#pragma once

#include "list/FileStampText.h"

#include <QFileInfo>
#include <QString>

namespace tabulo {

// One row of the workbook list: a check mark and five texts made once, when the row is
// added, and never refreshed.
struct WorkbookRow {
    bool checked = true;
    QString name;     // the file name (the user may retype it in place)
    QString path;     // the full path the run opens
    QString size;     // whole kilobytes, rounded down, then "KB"
    QString created;  // FileStampText of the creation time
    QString modified; // FileStampText of the last-write time
};

// The five columns, in order.
enum WorkbookColumn { ColumnName = 0, ColumnPath, ColumnSize, ColumnCreated, ColumnModified };

// Bytes as the Size column shows them: 1023 -> "0KB", 2047 -> "1KB".
QString SizeText(qint64 bytes);

// A file's creation time: its birth time where the file system records one, else the time
// of its last status change (Linux keeps no creation time on many file systems).
QDateTime CreationTime(const QFileInfo& entry);

// The row for a directory entry that was found; folders count 0 bytes.
WorkbookRow MakeWorkbookRow(const QFileInfo& entry, const QString& name, const QString& path,
                            const StampFormat& format);

// The part of a path after its last "/".
QString FileNameOfPath(const QString& path);

// True for the five workbook extensions, letters of either case: the part of the name from
// its last "." on, compared after turning A to Z into a to z.
bool HasWorkbookExtension(const QString& name);

} // namespace tabulo
