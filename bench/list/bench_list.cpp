// Add Folder over 5,000 workbook-named files, and a header click on each of the five
// columns over those rows. Goals: under 1 s for the add, under 100 ms per sort.
//
//   cmake --preset bench && cmake --build --preset bench --target bench_list
//   QT_QPA_PLATFORM=offscreen build-bench/bench/list/bench_list

#include "app/Form1.h"
#include "list/WorkbookList.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>

using namespace tabulo;

namespace {

constexpr int kFiles = 5000;

// 5,000 workbooks of varied names, sizes and extensions, plus some files the scan skips.
QString Folder()
{
    static QTemporaryDir dir;
    static bool made = false;
    if (!made) {
        made = true;
        const char* extensions[] = {".xls", ".xlsx", ".XLSM", ".xlsb", ".Xlam"};
        QRandomGenerator random(2009);
        for (int i = 0; i < kFiles; ++i) {
            const QString name = QStringLiteral("%1 Report %2%3")
                                     .arg(QChar(u'A' + random.bounded(26)))
                                     .arg(random.bounded(100000))
                                     .arg(QLatin1String(extensions[i % 5]));
            QFile f(dir.path() + u'/' + QString::number(i) + u'_' + name);
            if (f.open(QIODevice::WriteOnly))
                f.resize(random.bounded(4 * 1024 * 1024));
        }
        for (int i = 0; i < 500; ++i) {
            QFile f(dir.path() + QStringLiteral("/notes%1.csv").arg(i));
            if (f.open(QIODevice::WriteOnly))
                f.write("x");
        }
    }
    return dir.path();
}

RunFunction NoRun()
{
    return [](RunView&, OutputHolders&, ConversionFormat) { return RunReport{}; };
}

void BM_AddFolder(benchmark::State& state)
{
    const QString folder = Folder();
    TForm1 form(NoRun());
    for (auto _ : state) {
        state.PauseTiming();
        form.ListView1->RemoveAll();
        state.ResumeTiming();
        benchmark::DoNotOptimize(form.ListView1->AddWorkbookFolder(folder));
    }
    state.counters["rows"] = form.ListView1->RowCount();
}
BENCHMARK(BM_AddFolder)->Unit(benchmark::kMillisecond);

void BM_SortByColumn(benchmark::State& state)
{
    const int column = int(state.range(0));
    TForm1 form(NoRun());
    form.ListView1->AddWorkbookFolder(Folder());
    for (auto _ : state) {
        state.PauseTiming();
        // Start every sort from the same scrambled order: a shuffle by the row's path.
        form.SortColumn = 0;
        form.ListView1->SortRows([](const QTreeWidgetItem* a, const QTreeWidgetItem* b) {
            const size_t ha = qHash(a->text(ColumnPath));
            const size_t hb = qHash(b->text(ColumnPath));
            return ha < hb ? -1 : (ha > hb ? 1 : 0);
        });
        state.ResumeTiming();
        form.ListView1ColumnClick(column);
    }
    state.counters["rows"] = form.ListView1->RowCount();
}
BENCHMARK(BM_SortByColumn)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
