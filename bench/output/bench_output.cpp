// Output holders against the libraries used directly with the same settings, on a
// worksheet-like picture of 2000 x 3000 pixels written to files in /tmp.
#include "WorksheetPicture.h"

#include "output/BitmapHolder.h"
#include "output/JpegHolder.h"
#include "output/PngHolder.h"

#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <filesystem>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <jpeglib.h>
#include <png.h>
#include <unistd.h>
#include <zlib.h>

using namespace tabulo;

namespace {

constexpr int kWidth = 2000;
constexpr int kHeight = 3000;

const Bitmap& picture()
{
    static const Bitmap bitmap(bench::WorksheetPicture(kWidth, kHeight));
    return bitmap;
}

std::string tmpFile(const char* extension)
{
    return (std::filesystem::temp_directory_path() / ("tabulo-bench-" + std::to_string(::getpid()) + extension))
        .string();
}

long long fileSize(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return 0;
    std::fseek(f, 0, SEEK_END);
    const long long size = std::ftell(f);
    std::fclose(f);
    return size;
}

void BM_PngHolderSave(benchmark::State& state)
{
    PngHolder holder;
    holder.Assign(picture());
    const std::string path = tmpFile(".png");
    for (auto _ : state)
        holder.SaveToFile(QString::fromStdString(path));
    state.counters["bytes"] = double(fileSize(path));
    std::remove(path.c_str());
}

// libpng with the holder's settings: Sub filter only, level 7, the default strategy (libpng
// would pick its filtered strategy otherwise), a 64 KiB compression buffer and so 64 KiB IDATs.
void BM_LibpngSave(benchmark::State& state)
{
    const QImage rgb = picture().image().convertToFormat(QImage::Format_RGB888);
    const std::string path = tmpFile(".libpng.png");
    for (auto _ : state) {
        FILE* f = std::fopen(path.c_str(), "wb");
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        if (setjmp(png_jmpbuf(png))) {
            state.SkipWithError("libpng failed");
            png_destroy_write_struct(&png, &info);
            std::fclose(f);
            break;
        }
        png_init_io(png, f);
        png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
        png_set_compression_level(png, 7);
        png_set_compression_strategy(png, Z_DEFAULT_STRATEGY);
        png_set_compression_buffer_size(png, 65535);
        png_write_info(png, info);
        for (int y = 0; y < kHeight; ++y)
            png_write_row(png, rgb.constScanLine(y));
        png_write_end(png, info);
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
    }
    state.counters["bytes"] = double(fileSize(path));
    std::remove(path.c_str());
}

void BM_JpegHolderSave(benchmark::State& state)
{
    JpegHolder holder;
    const std::string path = tmpFile(".jpg");
    for (auto _ : state) {
        holder.Assign(picture()); // drops the kept data, so that every save compresses
        holder.SaveToFile(QString::fromStdString(path));
    }
    state.counters["bytes"] = double(fileSize(path));
    std::remove(path.c_str());
}

// libjpeg-turbo with the holder's settings, writing through its stdio destination (also a
// 4096-byte buffer) from the same 32-bit rows.
void BM_LibjpegSave(benchmark::State& state)
{
    const QImage& image = picture().image();
    const std::string path = tmpFile(".libjpeg.jpg");
    for (auto _ : state) {
        FILE* f = std::fopen(path.c_str(), "wb");
        jpeg_compress_struct cinfo;
        jpeg_error_mgr error;
        cinfo.err = jpeg_std_error(&error);
        jpeg_create_compress(&cinfo);
        jpeg_stdio_dest(&cinfo, f);
        cinfo.image_width = kWidth;
        cinfo.image_height = kHeight;
        cinfo.input_components = 4;
        cinfo.in_color_space = JCS_EXT_BGRX;
        jpeg_set_defaults(&cinfo);
        jpeg_set_quality(&cinfo, 90, TRUE);
        cinfo.dct_method = JDCT_FLOAT;
        jpeg_start_compress(&cinfo, TRUE);
        while (cinfo.next_scanline < cinfo.image_height) {
            JSAMPROW row = const_cast<JSAMPROW>(image.constScanLine(int(cinfo.next_scanline)));
            jpeg_write_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_compress(&cinfo);
        jpeg_destroy_compress(&cinfo);
        std::fclose(f);
    }
    state.counters["bytes"] = double(fileSize(path));
    std::remove(path.c_str());
}

// Argument 0: a new file each time (the file removed outside the measurement); 1: the
// file of the previous save replaced, which on ext4 adds the release of its old blocks.
bool replacing(const benchmark::State& state)
{
    return state.range(0) == 1;
}

void removeUntimed(benchmark::State& state, const std::string& path)
{
    if (replacing(state))
        return;
    state.PauseTiming();
    std::remove(path.c_str());
    state.ResumeTiming();
}

// Saves after the first: the device-independent copy is kept, so this is the file writing.
void BM_BitmapHolderSave(benchmark::State& state)
{
    BitmapHolder holder;
    holder.Assign(picture());
    const std::string path = tmpFile(".bmp");
    holder.SaveToFile(QString::fromStdString(path));
    const long long size = fileSize(path);
    for (auto _ : state) {
        removeUntimed(state, path);
        holder.SaveToFile(QString::fromStdString(path));
    }
    state.SetBytesProcessed(state.iterations() * size);
    std::remove(path.c_str());
}

// The floor under any BMP writer: the same number of bytes written with open, one write
// and close, to the same kind of file.
void BM_PlainFileWrite(benchmark::State& state)
{
    const std::size_t size = 54 + std::size_t(4) * kWidth * kHeight;
    std::vector<char> bytes(size, 1);
    const std::string path = tmpFile(".raw");
    for (auto _ : state) {
        removeUntimed(state, path);
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0 || ::write(fd, bytes.data(), size) != ssize_t(size) || ::close(fd) != 0) {
            state.SkipWithError("write failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(size));
    std::remove(path.c_str());
}

// The first save after an assignment: the device-independent copy is made, then written.
void BM_BitmapHolderAssignAndSave(benchmark::State& state)
{
    BitmapHolder holder;
    const std::string path = tmpFile(".first.bmp");
    for (auto _ : state) {
        removeUntimed(state, path);
        holder.Assign(picture());
        holder.SaveToFile(QString::fromStdString(path));
    }
    state.SetBytesProcessed(state.iterations() * fileSize(path));
    std::remove(path.c_str());
}

// What every worksheet pays for the PNG holder whatever the format: the pixel copy.
void BM_PngHolderAssign(benchmark::State& state)
{
    PngHolder holder;
    for (auto _ : state)
        holder.Assign(picture());
}

BENCHMARK(BM_PngHolderSave)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibpngSave)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpegHolderSave)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibjpegSave)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BitmapHolderSave)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainFileWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BitmapHolderAssignAndSave)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PngHolderAssign)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // Text needs fonts, and fonts need a GUI application; no display is needed for it.
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    picture(); // drawn once, outside every measurement
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
