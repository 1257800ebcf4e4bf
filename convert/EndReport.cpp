/*
 * Collects report lines per workbook and renders them for the end report. add files a line under
 * its workbook's group, lines flattens the groups into each path followed by its indented lines,
 * and text caps that list at MaxLines. FinishedWithErrorsText builds the one-line summary of a run
 * with failures.
 */
#include "convert/EndReport.h"

namespace tabulo {

void EndReport::add(const QString& workbookPath, const QString& line)
{
    // A linear search keeps the groups in first-seen order; a path seen before gets the line
    // appended instead of a second group.
    for (Group& group : groups_) {
        if (group.workbook == workbookPath) {
            group.lines.append(line);
            return;
        }
    }
    groups_.push_back({workbookPath, {line}});
}

QStringList EndReport::lines() const
{
    QStringList all;
    for (const Group& group : groups_) {
        all.append(group.workbook + u':');
        for (const QString& line : group.lines)
            all.append(QStringLiteral("    ") + line);
    }
    return all;
}

QString EndReport::text() const
{
    QStringList all = lines();
    // Workbook header lines count toward the cap: with 25 lines, 20 are kept and "and 5 more"
    // follows.
    if (all.size() > MaxLines) {
        const qsizetype more = all.size() - MaxLines;
        all = all.mid(0, MaxLines);
        all.append(QStringLiteral("and %1 more").arg(more));
    }
    return all.join(u'\n');
}

QString FinishedWithErrorsText(int notWritten, int worksheets, int workbooksNotConverted)
{
    QString text
        = QStringLiteral("Finished with errors: %1 of %2 worksheets not written").arg(notWritten).arg(worksheets);
    // The clause appears only for a positive count: 1 gives "1 workbook" and 2 gives "2
    // workbooks".
    if (workbooksNotConverted > 0)
        text += QStringLiteral("; %1 workbook%2 not converted")
                    .arg(workbooksNotConverted)
                    .arg(workbooksNotConverted == 1 ? "" : "s");
    return text + u'.';
}

} // namespace tabulo
