#include "Settle.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace tabulo {

namespace {

// "sheet 3: why" or "sheets 3 to 5: why", as the run words a worksheet's failure.
struct SheetLine {
    int first = INT_MAX;
    int last = INT_MAX;
    QString why;
};

SheetLine parseLine(const QString& line)
{
    static const QRegularExpression pattern(QStringLiteral("^sheets? (\\d+)(?: to (\\d+))?: (.*)$"),
                                            QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = pattern.match(line);
    if (!match.hasMatch())
        return {INT_MAX, INT_MAX, line};
    const int first = match.captured(1).toInt();
    const int last = match.capturedLength(2) > 0 ? match.captured(2).toInt() : first;
    return {first, last, match.captured(3)};
}

// The picture's size in pixels: a raster file's from its header, an SVG's from its root
// element, a PDF's from its page (a point is a pixel). Invalid when the file gives none.
QSize pictureSize(const QString& file)
{
    if (file.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive)) {
        QFile in(file);
        if (!in.open(QIODevice::ReadOnly))
            return {};
        QXmlStreamReader xml(&in);
        while (!xml.atEnd())
            if (xml.readNext() == QXmlStreamReader::StartElement)
                return QSize(xml.attributes().value(QLatin1String("width")).toInt(),
                             xml.attributes().value(QLatin1String("height")).toInt());
        return {};
    }
    if (file.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive)) {
        QFile in(file);
        if (!in.open(QIODevice::ReadOnly))
            return {};
        static const QRegularExpression box(QStringLiteral(R"(/MediaBox \[0 0 ([0-9.]+) ([0-9.]+)\])"));
        const QRegularExpressionMatch match = box.match(QString::fromLatin1(in.readAll()));
        if (!match.hasMatch())
            return {};
        return QSize(qRound(match.captured(1).toDouble()), qRound(match.captured(2).toDouble()));
    }
    return QImageReader(file).size();
}

} // namespace

QString Settle::finishedText() const
{
    return complete() ? QStringLiteral("Successed!")
                      : FinishedWithErrorsText(notWritten_, worksheets_, workbooksNotConverted_);
}

void Settle::untaken(const QString& path)
{
    ++workbooksNotConverted_;
    records_.push_back({path, QStringLiteral("not converted"), QStringLiteral("the run was stopped first"), 0, {}});
}

void Settle::place(const QString& path, int sheet, const QString& staged, const QString& final, SheetRecord& record)
{
    const QSize size = pictureSize(staged);
    const qint64 bytes = QFileInfo(staged).size();
    // rename() replaces an existing file in one step, as the run's own save would.
    if (::rename(QFile::encodeName(staged).constData(), QFile::encodeName(final).constData()) != 0) {
        const QString why = QStringLiteral("its file could not be moved to %1: %2")
                                .arg(final, QString::fromLocal8Bit(std::strerror(errno)));
        problems_.add(path, QStringLiteral("sheet %1: %2").arg(sheet).arg(why));
        ++notWritten_;
        record.reason = why;
        return;
    }
    const QString key = QFileInfo(final).absoluteFilePath();
    auto earlier = owners_.find(key);
    if (earlier != owners_.end()) {
        // Same name in the same run (Book1 sheet 1, Book sheet 11): the earlier picture is gone.
        problems_.add(earlier->workbook, QStringLiteral("sheet %1: its file %2 was replaced by sheet %3 of %4")
                                             .arg(earlier->sheet)
                                             .arg(final)
                                             .arg(sheet)
                                             .arg(path));
        ++notWritten_;
        --written_;
        SheetRecord& lost = records_[earlier->record].sheets[std::size_t(earlier->sheet - 1)];
        lost.written = false;
        lost.width = lost.height = 0;
        lost.bytes = 0;
        lost.reason = QStringLiteral("replaced by sheet %1 of %2").arg(sheet).arg(path);
        *earlier = {path, sheet, records_.size() - 1};
    } else {
        owners_.insert(key, {path, sheet, records_.size() - 1});
    }
    ++written_;
    record.written = true;
    record.width = size.width();
    record.height = size.height();
    record.bytes = bytes;
}

void Settle::add(int, const QString& path, WorkbookOutcome& outcome)
{
    const RunReport& report = outcome.report;
    WorkbookRecord record{path, QStringLiteral("converted"), {}, std::max(outcome.worksheetCount, 0), {}};
    worksheets_ += report.worksheets;
    notWritten_ += report.notWritten;
    workbooksNotConverted_ += report.workbooksNotConverted;

    // The run's own lines for this workbook, its name's header left out and the staged
    // folder's name turned into the output folder's.
    const QString stagedPrefix = OutputBaseName(outcome.stagedFolder, QString());
    const QString finalPrefix = OutputBaseName(outputFolder_, QString());
    QStringList own;
    for (const QString& line : report.problems) {
        if (!line.startsWith(QStringLiteral("    ")))
            continue;
        QString text = line.mid(4);
        text.replace(stagedPrefix, finalPrefix);
        own.append(text);
    }

    for (int n = 1; n <= record.worksheetCount; ++n)
        record.sheets.push_back({n, OutputFileName(OutputBaseName(outputFolder_, path), n, format_), false, 0, 0, 0, {}, {}, false});
    for (const QString& line : report.notes) {
        if (!line.startsWith(QStringLiteral("    ")))
            continue;
        notes_.add(path, line.mid(4));
        const SheetLine parsed = parseLine(line.mid(4));
        if (parsed.first >= 1 && parsed.first <= record.worksheetCount)
            record.sheets[std::size_t(parsed.first - 1)].note = parsed.why;
    }
    // One workbook's run: every sheet it printed is this workbook's.
    for (const RunReport::PrintedSheet& printed : report.printed)
        if (printed.sheet >= 1 && printed.sheet <= record.worksheetCount)
            record.sheets[std::size_t(printed.sheet - 1)].printed = true;
    bool opened = outcome.worksheetCount >= 0;
    for (const QString& line : own) {
        const SheetLine parsed = parseLine(line);
        if (parsed.first == INT_MAX) {
            if (!opened) {
                record.state = QStringLiteral("not opened");
                record.reason = line;
            }
            continue;
        }
        for (int n = parsed.first; n <= std::min(parsed.last, record.worksheetCount); ++n)
            record.sheets[std::size_t(n - 1)].reason = parsed.why;
    }
    if (report.end == RunEnd::Stopped)
        record.state = QStringLiteral("stopped");
    records_.push_back(record);
    WorkbookRecord& kept = records_.back();

    // A serial run records a worksheet's file before it meets any failure of a later one;
    // the order decides where the report's groups of lines stand.
    int firstFailure = INT_MAX;
    if (!own.isEmpty())
        firstFailure = parseLine(own.first()).first;
    bool ownAdded = false;
    auto addOwn = [&] {
        if (ownAdded)
            return;
        ownAdded = true;
        for (const QString& line : own)
            problems_.add(path, line);
    };
    for (int n = 1; n <= kept.worksheetCount; ++n) {
        if (n >= firstFailure)
            addOwn();
        SheetRecord& sheet = kept.sheets[std::size_t(n - 1)];
        const QString staged = OutputFileName(OutputBaseName(outcome.stagedFolder, path), n, format_);
        if (outcome.stagedFolder != outputFolder_ && QFileInfo::exists(staged))
            place(path, n, staged, sheet.file, sheet);
        else if (outcome.stagedFolder == outputFolder_ && sheet.reason.isEmpty() && QFileInfo::exists(sheet.file))
            place(path, n, sheet.file, sheet.file, sheet);
        if (!sheet.written && sheet.reason.isEmpty())
            sheet.reason = QStringLiteral("the run was stopped first");
    }
    addOwn();
}

} // namespace tabulo
