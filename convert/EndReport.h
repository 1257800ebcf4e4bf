#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace tabulo {

// What went wrong in a run, grouped by workbook in the order the workbooks were met; the
// text of the end report's "Notice" box.
class EndReport {
public:
    // Lines beyond this many are summed up as "and K more".
    static constexpr int MaxLines = 20;

    void add(const QString& workbookPath, const QString& line);
    bool isEmpty() const { return groups_.empty(); }

    // Every line, each workbook's path followed by its lines indented.
    QStringList lines() const;
    // At most MaxLines of those, then "and K more" when some were left out.
    QString text() const;

private:
    struct Group {
        QString workbook;
        QStringList lines;
    };
    std::vector<Group> groups_;
};

// "Finished with errors: N of M worksheets not written." (with the workbooks never
// converted added when there are any).
QString FinishedWithErrorsText(int notWritten, int worksheets, int workbooksNotConverted);

} // namespace tabulo
