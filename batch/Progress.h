#pragma once

#include <QElapsedTimer>
#include <QString>

#include <cstdio>
#include <mutex>
#include <vector>

namespace tabulo {

// Progress on standard error. On a terminal one line redrawn in place: a bar, worksheets
// done of the known total, the rate and the time left. Elsewhere (a log, a pipe) plain lines
// only, one per worksheet, in list order. Jobs report from their own threads. Without a
// stream it only counts (the service's requests).
class Progress {
public:
    Progress(std::FILE* stream, bool terminal, int workbooks);

    void workbookOpened(int position, int worksheets);
    void worksheetDone();
    // A line of its own; on a terminal the bar is drawn again below it.
    void line(const QString& text);
    // Leaves the bar's line.
    void finish();

    bool terminal() const { return terminal_; }

    // The bar's text, for a width of `columns` characters of bar.
    static QString barText(int done, int total, int workbooksOpened, int workbooks, double seconds, int columns = 24);

private:
    void drawLocked();

    std::mutex mutex_;
    std::FILE* stream_;
    bool terminal_;
    int workbooks_;
    std::vector<int> counts_; // worksheets by workbook position, -1 while unopened
    int opened_ = 0;
    int done_ = 0;
    bool barShown_ = false;
    QElapsedTimer clock_;
};

} // namespace tabulo
