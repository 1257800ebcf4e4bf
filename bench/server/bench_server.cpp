// The server over the whole corpus: time per phase, and all worksheets as metafiles against
// what a user without us runs over the same files: `soffice --headless --convert-to pdf` per
// file and `pdftoppm -r 96 -png` of each (bench/convert/pdf-route.sh). Each iteration is one pass over the corpus, so run with few:
//   bench_server --benchmark_filter=. (each benchmark runs a fixed number of passes)
#include "bench/common/PdfRoute.h"
#include "platform/Automation.h"
#include "platform/Clipboard.h"
#include "server/CalcApplication.h"
#include "server/CalcSession.h"
#include "server/PreparedProfile.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>

using namespace tabulo;

namespace {

using Clock = std::chrono::steady_clock;

QString corpusDir()
{
    return QStringLiteral(TABULO_CORPUS_DIR);
}

// The workbooks the corpus lists as opening.
QStringList corpusFiles()
{
    QStringList files;
    QFile manifest(corpusDir() + QStringLiteral("/MANIFEST.tsv"));
    if (!manifest.open(QIODevice::ReadOnly))
        return files;
    const QStringList lines = QString::fromUtf8(manifest.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (int i = 1; i < lines.size(); ++i) {
        const QStringList cols = lines[i].split(QLatin1Char('\t'));
        if (cols.size() > 3 && cols[3].startsWith(QStringLiteral("ok")))
            files << corpusDir() + QLatin1Char('/') + cols[0];
    }
    return files;
}

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

struct PassTimes {
    double start = 0, open = 0, sheets = 0, close = 0, quit = 0;
    int worksheets = 0;
    int workbooks = 0;
};

// One pass as the run makes it: start, then per workbook open, count, per worksheet
// activate + select + copy, close; quit.
PassTimes corpusPass(const QStringList& files, bool readBitmaps)
{
    PassTimes t;
    ServerOptions options;
    Clipboard clipboard;
    CurrentClipboardScope scope(clipboard);

    auto t0 = Clock::now();
    AutomationObject app = createCalcApplication(options);
    t.start = seconds(Clock::now() - t0);
    for (const QString& file : files) {
        t0 = Clock::now();
        app.getObject(QStringLiteral("WorkBooks")).call(QStringLiteral("Open"), {file});
        const int count = variantToInt32(app.getObject(QStringLiteral("Worksheets")).get(QStringLiteral("Count")));
        t.open += seconds(Clock::now() - t0);
        t0 = Clock::now();
        for (int n = 1; n <= count; ++n) {
            clipboard.open();
            clipboard.empty();
            clipboard.close();
            app.getObject(QStringLiteral("WorkSheets"), {std::int32_t(n)}).call(QStringLiteral("Activate"));
            app.getObject(QStringLiteral("ActiveSheet"))
                .getObject(QStringLiteral("UsedRange"))
                .call(QStringLiteral("Select"));
            app.getObject(QStringLiteral("Selection")).call(QStringLiteral("Copy"));
            benchmark::DoNotOptimize(clipboard.data(ClipboardEnhancedMetafile).size());
            // The bitmap is rendered only when read: reading it shows what it costs.
            if (readBitmaps)
                benchmark::DoNotOptimize(clipboard.data(ClipboardDib).size());
        }
        t.sheets += seconds(Clock::now() - t0);
        t.worksheets += count;
        ++t.workbooks;
        t0 = Clock::now();
        app.getObject(QStringLiteral("ActiveWindow")).call(QStringLiteral("Close"));
        t.close += seconds(Clock::now() - t0);
    }
    t0 = Clock::now();
    app.call(QStringLiteral("Quit"));
    t.quit = seconds(Clock::now() - t0);
    return t;
}

void reportPhases(benchmark::State& state, const PassTimes& t)
{
    state.counters["start_s"] = t.start;
    state.counters["open_ms_per_book"] = 1000 * t.open / t.workbooks;
    state.counters["sheet_ms_per_sheet"] = 1000 * t.sheets / t.worksheets;
    state.counters["close_ms_per_book"] = 1000 * t.close / t.workbooks;
    state.counters["quit_s"] = t.quit;
    state.counters["worksheets"] = t.worksheets;
}

void BM_CorpusAllWorksheets(benchmark::State& state)
{
    const QStringList files = corpusFiles();
    const bool readBitmaps = state.range(0) != 0;
    // The prepared profile is made once per user, not per run: keep it out of the timing.
    preparedProfile(ServerOptions().programDir);
    PassTimes last;
    for (auto _ : state)
        last = corpusPass(files, readBitmaps);
    reportPhases(state, last);
    state.SetLabel(readBitmaps ? "metafile and bitmap read" : "metafile read");
}
BENCHMARK(BM_CorpusAllWorksheets)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

// The established way: one office start per file printing it to PDF, each page rasterised.
void BM_PdfRouteLoop(benchmark::State& state)
{
    // Only the files a plain soffice opens: the others need a filter named for them.
    QStringList files;
    QFile manifest(corpusDir() + QStringLiteral("/MANIFEST.tsv"));
    if (manifest.open(QIODevice::ReadOnly)) {
        const QStringList lines = QString::fromUtf8(manifest.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (int i = 1; i < lines.size(); ++i)
            if (lines[i].section(QLatin1Char('\t'), 3, 3) == QStringLiteral("ok"))
                files << corpusDir() + QLatin1Char('/') + lines[i].section(QLatin1Char('\t'), 0, 0);
    }
    QTemporaryDir work;
    const QString profile = work.path() + QStringLiteral("/profile");
    // The profile's first start is not part of the loop's cost.
    const bench::PdfRouteRun warmUp = bench::runPdfRoute(files.mid(0, 1), work.path() + QStringLiteral("/warm-up"),
                                                         profile);
    if (!warmUp.error.isEmpty()) {
        state.SkipWithError(warmUp.error.toStdString().c_str());
        return;
    }
    int pictures = 0;
    for (auto _ : state) {
        QTemporaryDir out;
        const bench::PdfRouteRun run = bench::runPdfRoute(files, out.path(), profile);
        if (!run.error.isEmpty()) {
            state.SkipWithError(run.error.toStdString().c_str());
            return;
        }
        pictures = run.pictures;
    }
    state.counters["files"] = files.size();
    state.counters["pictures"] = pictures;
}
BENCHMARK(BM_PdfRouteLoop)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

// The corpus's longest sheet (2439 rows), copied whole (in bands, joined) against the copy
// of its first 1000 rows, which the office pictures in one piece: what joining costs.
void BM_LongSheetCopy(benchmark::State& state)
{
    preparedProfile(ServerOptions().programDir);
    CalcSession session{ServerOptions{}};
    session.start();
    const int book = session.openWorkbook(corpusDir() + QStringLiteral("/46535.xlsx"));
    int sheet = 0;
    for (int s = 0; s < session.sheetCount(book); ++s)
        if (session.sheetName(book, s) == QStringLiteral("CodeLists"))
            sheet = s;
    session.activateSheet(book, sheet);
    CellRange range = session.usedRange(book, sheet);
    if (state.range(0) == 0)
        range.lastRow = range.firstRow + 999;
    Clipboard clipboard;
    qsizetype bytes = 0;
    for (auto _ : state) {
        session.select(book, range);
        session.copySelection(book, clipboard);
        bytes = clipboard.data(ClipboardEnhancedMetafile).size();
    }
    state.counters["rows"] = range.lastRow - range.firstRow + 1;
    state.counters["emf_bytes"] = static_cast<double>(bytes);
    session.quit();
}
BENCHMARK(BM_LongSheetCopy)->Arg(0)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
