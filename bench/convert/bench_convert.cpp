// The conversion of the corpus against LibreOffice, end to end, and the two yardsticks it is
// measured against: the server's own part (open and copy every worksheet) and what a user
// without us runs, "soffice --convert-to pdf" per workbook then "pdftoppm -r 96 -png"
// (pdf-route.sh). Run with --benchmark_counters_tabular=true.
// The server copies only the metafile, as the program has it; TABULO_BENCH_COPY_BITMAPS=1
// has it render the bitmap flavours too.

#include "bench/common/PdfRoute.h"
#include "convert/ConvertChecked.h"
#include "convert/ParseDecimal.h"

#include "platform/Automation.h"
#include "platform/Clipboard.h"
#include "server/ServerRegistration.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <vector>

namespace {

using namespace tabulo;

QString corpusPath(const QString& name)
{
    return QStringLiteral(TABULO_CORPUS_DIR "/") + name;
}

// Every workbook of the manifest, in its order; with plainOpenOnly, only those a plain
// soffice opens (the manifest's result is "ok" without a filter named for it).
QStringList corpus(bool plainOpenOnly = false)
{
    QStringList workbooks;
    QFile manifest(corpusPath(QStringLiteral("MANIFEST.tsv")));
    if (!manifest.open(QIODevice::ReadOnly))
        return workbooks;
    QTextStream in(&manifest);
    in.readLine();
    while (!in.atEnd()) {
        const QString line = in.readLine();
        const QString name = line.section(u'\t', 0, 0);
        if (plainOpenOnly && line.section(u'\t', 3, 3) != QLatin1String("ok"))
            continue;
        if (!name.isEmpty())
            workbooks.append(corpusPath(name));
    }
    return workbooks;
}

class QuietView : public RunView {
public:
    explicit QuietView(QStringList workbooks, QString folder)
        : workbooks_(std::move(workbooks)), folder_(std::move(folder))
    {}
    void setStatusText(const QString&) override {}
    void setProgressVisible(bool) override {}
    void setProgressMaximum(int) override {}
    void setProgressPosition(int) override {}
    void showMessage(const QString& caption, const QString& text) override
    {
        messages.append(caption + QStringLiteral(": ") + text);
    }
    void processEvents() override {}
    bool stopRequested() const override { return false; }
    void clearStopRequested() override {}
    int rowCount() const override { return int(workbooks_.size()); }
    bool rowChecked(int) const override { return true; }
    QString rowPath(int row) const override { return workbooks_.at(row); }
    QString scalePercentText() const override { return QStringLiteral("100"); }
    QString outputFolderText() const override { return folder_; }
    void openFolder(const QString&) override {}

    QStringList messages;

private:
    QStringList workbooks_;
    QString folder_;
};

double peakRssMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

void convert(benchmark::State& state, const QStringList& workbooks)
{
    RunReport report;
    for (auto _ : state) {
        QTemporaryDir output;
        QuietView view(workbooks, output.path());
        OutputHolders holders;
        report = ConvertChecked(view, holders, ConversionFormat::Png, RunOptions{.continueAfterOpenFailure = true});
        if (!view.messages.isEmpty())
            state.SetLabel(view.messages.join(QStringLiteral(" | ")).left(200).toStdString());
    }
    const double sheets = std::max(report.worksheets, 1);
    state.counters["sheets"] = report.worksheets;
    state.counters["written"] = report.written;
    state.counters["server_ms/sheet"] = double(report.times.server) / 1e6 / sheets;
    state.counters["playback_ms/sheet"] = double(report.times.playback) / 1e6 / sheets;
    state.counters["holders_ms/sheet"] = double(report.times.holders) / 1e6 / sheets;
    state.counters["saving_ms/sheet"] = double(report.times.saving) / 1e6 / sheets;
    state.counters["clipboard_ms/sheet"] = double(report.times.clipboard) / 1e6 / sheets;
    state.counters["waiting_ms/sheet"] = double(report.times.waiting) / 1e6 / sheets;
    state.counters["workbooks_s"] = double(report.times.workbooks) / 1e9;
    state.counters["peak_rss_MiB"] = peakRssMiB();
}

// First, so that the process's peak memory is this sheet's: the corpus's longest sheet
// (46535.xlsx, CodeLists: 2439 rows, about 31100 points).
void BM_LongestSheetToPng(benchmark::State& state)
{
    convert(state, {corpusPath(QStringLiteral("46535.xlsx"))});
}
BENCHMARK(BM_LongestSheetToPng)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void BM_CorpusToPng(benchmark::State& state)
{
    convert(state, corpus());
}
BENCHMARK(BM_CorpusToPng)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// The server's part alone: the same calls the run makes of it for every worksheet, with no
// playback and no file. Returns the worksheets copied; failures counts the calls that failed.
int serverOnly(const QStringList& workbooks, int& failures)
{
    int sheets = 0;
    AutomationObject application = AutomationRegistry::instance().create(spreadsheetServerId);
    Clipboard clipboard;
    CurrentClipboardScope scope(clipboard);
    for (const QString& workbook : workbooks) {
        try {
            application.getObject(QStringLiteral("WorkBooks")).call(QStringLiteral("Open"), {workbook});
        } catch (const std::exception&) {
            ++failures;
            continue;
        }
        const int count = variantToInt32(
            application.getObject(QStringLiteral("Worksheets")).get(QStringLiteral("Count")));
        for (int n = 1; n <= count; ++n) {
            try {
                application.getObject(QStringLiteral("WorkSheets"), {std::int32_t(n)}).call(QStringLiteral("Activate"));
                application.getObject(QStringLiteral("ActiveSheet"))
                    .getObject(QStringLiteral("UsedRange"))
                    .call(QStringLiteral("Select"));
                application.getObject(QStringLiteral("Selection")).call(QStringLiteral("Copy"));
                for (const char* margin : {"LeftMargin", "RightMargin", "TopMargin", "BottomMargin"})
                    application.getObject(QStringLiteral("ActiveSheet"))
                        .getObject(QStringLiteral("PageSetup"))
                        .get(QString::fromLatin1(margin));
                for (const char* size : {"Height", "Width"})
                    application.getObject(QStringLiteral("ActiveSheet"))
                        .getObject(QStringLiteral("UsedRange"))
                        .get(QString::fromLatin1(size));
                ++sheets;
            } catch (const std::exception&) {
                ++failures;
            }
            clipboard.open();
            clipboard.empty();
            clipboard.close();
        }
        application.getObject(QStringLiteral("ActiveWindow")).call(QStringLiteral("Close"));
    }
    application.call(QStringLiteral("Quit"));
    return sheets;
}

void BM_CorpusServerOnly(benchmark::State& state)
{
    const QStringList workbooks = corpus();
    int sheets = 0;
    int failures = 0;
    for (auto _ : state)
        sheets = serverOnly(workbooks, failures);
    state.counters["sheets"] = sheets;
    state.counters["failures"] = failures;
}
BENCHMARK(BM_CorpusServerOnly)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// The whole run against its floor, the server's part alone, in turn: the ratio of their
// times is what the run adds to the office's own work (1.00: nothing). The median of the
// pairs is reported.
void BM_RunOverFloor(benchmark::State& state)
{
    const QStringList workbooks = corpus();
    std::vector<double> floors, runs, ratios;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        int failures = 0;
        serverOnly(workbooks, failures);
        const double floor = double(timer.nsecsElapsed()) / 1e9;
        timer.restart();
        QTemporaryDir output;
        QuietView view(workbooks, output.path());
        OutputHolders holders;
        ConvertChecked(view, holders, ConversionFormat::Png, RunOptions{.continueAfterOpenFailure = true});
        const double run = double(timer.nsecsElapsed()) / 1e9;
        floors.push_back(floor);
        runs.push_back(run);
        ratios.push_back(run / floor);
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    state.counters["floor_s"] = median(floors);
    state.counters["run_s"] = median(runs);
    state.counters["run/floor"] = median(ratios);
}
BENCHMARK(BM_RunOverFloor)->Iterations(3)->UseRealTime()->Unit(benchmark::kSecond);

// What a user could do without us: one soffice per workbook printing it to PDF, and each page
// rasterised at 96 dpi. Over the workbooks a plain soffice opens (the rest need a filter named).
void BM_SofficePdfRoute(benchmark::State& state)
{
    const QStringList workbooks = corpus(true);
    QTemporaryDir profile;
    // The profile is made once, outside the timing, as ours is prepared once.
    {
        QTemporaryDir warmUp;
        const bench::PdfRouteRun run = bench::runPdfRoute(workbooks.mid(0, 1), warmUp.path(), profile.path());
        if (!run.error.isEmpty()) {
            state.SkipWithError(run.error.toStdString().c_str());
            return;
        }
    }
    int pictures = 0;
    for (auto _ : state) {
        QTemporaryDir output;
        const bench::PdfRouteRun run = bench::runPdfRoute(workbooks, output.path(), profile.path());
        if (!run.error.isEmpty()) {
            state.SkipWithError(run.error.toStdString().c_str());
            return;
        }
        pictures = run.pictures;
    }
    state.counters["workbooks"] = double(workbooks.size());
    state.counters["pictures"] = pictures;
}
BENCHMARK(BM_SofficePdfRoute)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ReadDecimalSeparator();
    ServerOptions options;
    options.copyBitmaps = qEnvironmentVariable("TABULO_BENCH_COPY_BITMAPS") == QLatin1String("1");
    registerLibreOfficeServer(options);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
