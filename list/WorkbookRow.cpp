/*
 * Builds the texts of a workbook row from a directory entry and decides which names count as
 * workbooks.
 */
#include "list/WorkbookRow.h"

#include <array>

namespace tabulo {

QString SizeText(qint64 bytes)
{
    // Integer division rounds down; a negative size shows as "0KB".
    return QString::number(bytes < 0 ? 0 : bytes / 1024) + QStringLiteral("KB");
}

QDateTime CreationTime(const QFileInfo& entry)
{
    const QDateTime birth = entry.birthTime();
    // A file system without birth times gives an invalid birth time here.
    return birth.isValid() ? birth : entry.metadataChangeTime();
}

WorkbookRow MakeWorkbookRow(const QFileInfo& entry, const QString& name, const QString& path, const StampFormat& format)
{
    WorkbookRow row;
    row.checked = true;
    row.name = name;
    row.path = path;
    row.size = SizeText(entry.isDir() ? 0 : entry.size());
    row.created = FileStampText(CreationTime(entry), format);
    row.modified = FileStampText(entry.lastModified(), format);
    return row;
}

QString FileNameOfPath(const QString& path)
{
    // lastIndexOf gives -1 when there is no "/", so the whole path is kept.
    return path.mid(path.lastIndexOf(u'/') + 1);
}

bool HasWorkbookExtension(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    // A "/" after the last dot means the dot belongs to a folder name, as in "a.b/c". Only ASCII
    // letters are lowered below, so "Book.XLSX" yields ".xlsx".
    if (dot < 0 || name.indexOf(u'/', dot) >= 0)
        return false;
    QString ext = name.mid(dot);
    for (QChar& c : ext) {
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + (u'a' - u'A'));
    }
    static const std::array<QString, 5> kExtensions = {QStringLiteral(".xls"), QStringLiteral(".xlsx"),
                                                       QStringLiteral(".xlsm"), QStringLiteral(".xlsb"),
                                                       QStringLiteral(".xlam")};
    for (const QString& known : kExtensions) {
        if (ext == known)
            return true;
    }
    return false;
}

} // namespace tabulo
