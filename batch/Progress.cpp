/*
 * Draws one progress line on a stream, redrawn in place, and keeps the counts behind it under a
 * mutex so jobs on different threads can report. workbookOpened stores each workbook's worksheet
 * count once, and worksheetDone counts finished worksheets. Both then call drawLocked, which sums
 * the known counts, builds the text with barText and writes it after a carriage return and
 * erase-line sequence. line prints a message in the bar's place and redraws the bar below it.
 * finish ends the bar's line and turns drawing off, so later updates only count.
 */
#include "batch/Progress.h"

#include <cmath>

namespace tabulo {

namespace {

// Does nothing without a stream, and flushes after each write so a bar with no newline shows at
// once.
void write(std::FILE* stream, const QString& text)
{
    if (!stream)
        return;
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
    std::fflush(stream);
}

QString duration(double seconds)
{
    // Rounds to whole seconds; from 3600 on, hours lead: 3725 gives "1:02:05", 125 gives "2:05".
    const long total = std::lround(seconds);
    if (total >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(total / 3600)
            .arg(total / 60 % 60, 2, 10, QChar(u'0'))
            .arg(total % 60, 2, 10, QChar(u'0'));
    return QStringLiteral("%1:%2").arg(total / 60).arg(total % 60, 2, 10, QChar(u'0'));
}

} // namespace

Progress::Progress(std::FILE* stream, bool terminal, int workbooks)
    : stream_(stream), terminal_(terminal), workbooks_(workbooks), counts_(std::size_t(std::max(workbooks, 0)), -1)
{
    clock_.start();
}

QString Progress::barText(int done, int total, int workbooksOpened, int workbooks, double seconds, int columns)
{
    // Workbooks not yet opened are guessed at the average of those that were.
    int estimated = total;
    // With 2 of 5 workbooks opened holding 30 worksheets, the estimate is 30 / 2 * 5 = 75; with
    // none or all opened, the known total stands.
    if (workbooksOpened > 0 && workbooksOpened < workbooks)
        estimated = int(std::lround(double(total) / workbooksOpened * workbooks));
    // Never below done, so filled never exceeds columns.
    estimated = std::max(estimated, done);
    // 15 of 75 on 24 columns: 4.8, truncated to 4.
    const int filled = estimated > 0 ? int(double(done) / estimated * columns) : 0;
    QString text = u'[' + QString(filled, u'#') + QString(columns - filled, u'-') + u']';
    text += QStringLiteral(" %1/%2 worksheets").arg(done).arg(estimated);
    if (done > 0 && seconds > 0) {
        const double rate = done / seconds;
        text += QStringLiteral(", %1/s").arg(rate, 0, 'f', 1);
        if (estimated > done)
            text += QStringLiteral(", %1 left").arg(duration((estimated - done) / rate));
    }
    return text;
}

void Progress::workbookOpened(int position, int worksheets)
{
    std::lock_guard lock(mutex_);
    // Out-of-range positions and second reports are ignored, so each workbook adds to opened_
    // once.
    if (position < 0 || position >= int(counts_.size()) || counts_[std::size_t(position)] >= 0)
        return;
    // A negative count is stored as 0, which still marks the workbook opened.
    counts_[std::size_t(position)] = std::max(worksheets, 0);
    ++opened_;
    drawLocked();
}

void Progress::worksheetDone()
{
    std::lock_guard lock(mutex_);
    ++done_;
    drawLocked();
}

void Progress::line(const QString& text)
{
    std::lock_guard lock(mutex_);
    // On a terminal the bar is erased first, so the text takes its place.
    write(stream_, (barShown_ ? QStringLiteral("\r\x1b[K") : QString()) + text + u'\n');
    barShown_ = false;
    drawLocked();
}

void Progress::finish()
{
    std::lock_guard lock(mutex_);
    if (barShown_)
        write(stream_, QStringLiteral("\n"));
    barShown_ = false;
    // After this, drawLocked returns at once.
    terminal_ = false;
}

void Progress::drawLocked()
{
    if (!terminal_)
        return;
    int total = 0;
    // Unopened entries hold -1 and add nothing.
    for (int count : counts_)
        total += std::max(count, 0);
    write(stream_,
          QStringLiteral("\r\x1b[K") + barText(done_, total, opened_, workbooks_, double(clock_.elapsed()) / 1000.0));
    barShown_ = true;
}

} // namespace tabulo
