// Playback time of metafiles: the fixtures, and the largest metafiles of a corpus dump
// (tools/extract-emf.py) named by TABULO_EMF_CORPUS (default emf-corpus in the temporary folder), each
//   at100   into an image of its nominal size (100 % scale), and
//   atRef   into an image the size of LibreOffice's own PNG of it (<name>.ref.png), the
//           size at which tools/extract-emf.py --time measures LibreOffice.
//
//   cmake --preset bench && cmake --build --preset bench --target bench_playback
//   build-bench/bench/metafile/bench_playback

#include "platform/Metafile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Input {
    std::string name;
    QByteArray bytes;
    QSize refSize;
};

void playInto(benchmark::State& state, const Input& in, QSize size)
{
    const tabulo::Metafile m = tabulo::Metafile::fromEmf(in.bytes);
    QImage img(size, QImage::Format_RGB32);
    for (auto _ : state) {
        img.fill(Qt::white);
        QPainter p(&img);
        m.play(p, QRect(QPoint(0, 0), size));
        p.end();
        benchmark::DoNotOptimize(img.constBits());
    }
    state.counters["pixels"] = double(size.width()) * size.height();
    state.counters["bytes"] = double(in.bytes.size());
}

std::vector<Input> inputs()
{
    std::vector<Input> out;
    auto add = [&](const QString& path) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return;
        Input in;
        in.name = QFileInfo(path).completeBaseName().toStdString();
        in.bytes = f.readAll();
        const QString ref = path.chopped(4) + ".ref.png";
        in.refSize = QImageReader(ref).size(); // the header only: references run to 180 MB
        out.push_back(std::move(in));
    };
    QDir fixtures(QStringLiteral(TABULO_EMF_FIXTURES));
    for (const QString& n : fixtures.entryList({"*.emf"}, QDir::Files, QDir::Name))
        add(fixtures.filePath(n));
    const QString corpus = qEnvironmentVariableIsSet("TABULO_EMF_CORPUS")
        ? qEnvironmentVariable("TABULO_EMF_CORPUS")
        : QDir::temp().filePath(QStringLiteral("emf-corpus"));
    QDir dir(corpus);
    QFileInfoList files = dir.entryInfoList({"*.emf"}, QDir::Files, QDir::Size);
    for (int i = 0; i < files.size() && i < 6; ++i)
        add(files[i].filePath());
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    static const std::vector<Input> all = inputs();
    for (const Input& in : all) {
        const tabulo::Metafile m = tabulo::Metafile::fromEmf(in.bytes);
        const QSize nominal(m.width(), m.height());
        benchmark::RegisterBenchmark(("at100/" + in.name).c_str(), [&in, nominal](benchmark::State& s) {
            playInto(s, in, nominal);
        })->Unit(benchmark::kMillisecond);
        if (!in.refSize.isEmpty())
            benchmark::RegisterBenchmark(("atRef/" + in.name).c_str(), [&in](benchmark::State& s) {
                playInto(s, in, in.refSize);
            })->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
