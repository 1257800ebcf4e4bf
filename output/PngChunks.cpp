#include "output/PngChunks.h"

#include "output/OutputErrors.h"
#include "output/PngHolder.h"
#include "output/RowFilter.h"
#include "output/SaveFile.h"

#include <zlib.h>

#include <cstring>
#include <new>

namespace tabulo {

namespace {

void putBe32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}

// A chunk assembled in place: 8 bytes of length and type before the data, 4 of CRC after,
// so that it leaves in one write.
void writeChunk(ByteSink& file, const char* type, std::uint8_t* frame, std::uint32_t dataLength)
{
    putBe32(frame, dataLength);
    std::memcpy(frame + 4, type, 4);
    putBe32(frame + 8 + dataLength, std::uint32_t(crc32_z(0, frame + 4, 4 + std::size_t(dataLength))));
    file.write(frame, 12 + std::size_t(dataLength));
}

// Adam7: first column, first row, column step, row step of each pass.
struct Pass {
    std::uint32_t x0, y0, dx, dy;
};
constexpr Pass kAdam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                            {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

std::uint32_t passExtent(std::uint32_t size, std::uint32_t start, std::uint32_t step)
{
    return size > start ? (size - start + step - 1) / step : 0;
}

std::size_t rowBytesFor(const TChunkIHDR& header, std::uint32_t width)
{
    if (header.isTruecolour())
        return 3 * std::size_t(width);
    return (std::size_t(width) * header.bitDepth + 7) / 8;
}

// Ends the deflate stream however the save leaves.
struct DeflateStream {
    z_stream z{};
    bool open = false;
    ~DeflateStream()
    {
        if (open)
            deflateEnd(&z);
    }
};

// Feeds rows into one zlib stream and sends its output out in IDAT chunks of exactly
// `limit` bytes, the last one shorter; the compressed image is never held whole.
class IdatWriter {
public:
    IdatWriter(ByteSink& file, int level, std::uint32_t limit) : file_(file), limit_(limit)
    {
        frame_.reset(new (std::nothrow) std::uint8_t[std::size_t(limit) + 12]);
        if (!frame_)
            throw OutOfMemoryError();
        const int result = deflateInit(&stream_.z, level);
        if (result == Z_MEM_ERROR)
            throw OutOfMemoryError();
        if (result != Z_OK)
            throw OutOfMemoryError("zlib error: " + std::to_string(result));
        stream_.open = true;
        resetOutput();
    }

    void feed(const std::uint8_t* bytes, std::size_t size)
    {
        z_stream& z = stream_.z;
        while (size > 0) {
            // avail_in is 32 bits; rows longer than that go in pieces.
            const uInt piece = size > 0x40000000u ? 0x40000000u : uInt(size);
            z.next_in = const_cast<Bytef*>(bytes);
            z.avail_in = piece;
            do {
                if (deflate(&z, Z_NO_FLUSH) == Z_STREAM_ERROR)
                    throw OutOfMemoryError("zlib stream error");
                if (z.avail_out == 0)
                    flush();
            } while (z.avail_in > 0);
            bytes += piece;
            size -= piece;
        }
    }

    void finish()
    {
        z_stream& z = stream_.z;
        for (;;) {
            const int result = deflate(&z, Z_FINISH);
            if (result == Z_STREAM_END)
                break;
            if ((result != Z_OK && result != Z_BUF_ERROR) || (result == Z_BUF_ERROR && filled() == 0))
                throw OutOfMemoryError("zlib stream error");
            flush();
        }
        flush();
    }

private:
    std::uint32_t filled() const { return limit_ - stream_.z.avail_out; }

    void resetOutput()
    {
        stream_.z.next_out = frame_.get() + 8;
        stream_.z.avail_out = limit_;
    }

    void flush()
    {
        if (filled() > 0)
            writeChunk(file_, TChunkIDAT::kType, frame_.get(), filled());
        resetOutput();
    }

    ByteSink& file_;
    std::uint32_t limit_;
    std::unique_ptr<std::uint8_t[]> frame_;
    DeflateStream stream_;
};

// Fills `out` with pass row y (picture row, 0 = top) taking every step-th pixel from x0.
// Blue, green, red to red, green, blue; the hot loop of every truecolour save.
void swapRedBlue(const std::uint8_t* __restrict in, std::uint8_t* __restrict out, std::size_t pixels)
{
    for (std::size_t i = 0; i < 3 * pixels; i += 3) {
        out[i] = in[i + 2];
        out[i + 1] = in[i + 1];
        out[i + 2] = in[i];
    }
}

// Fills `out` with pass row y (picture row, 0 = top) taking every step-th pixel from x0:
// red, green, blue for truecolour, packed indices for indexed colour. `scratch` holds a row
// of the picture in the device-independent layout when its pixels cannot be read in place.
void fillRow(const TChunkIHDR& header, std::uint32_t y, std::uint32_t x0, std::uint32_t step, std::uint32_t count,
             std::uint8_t* scratch, std::uint8_t* out)
{
    const Bitmap& picture = header.picture();
    if (header.isTruecolour() && picture.bitsPerPixel() == 32) {
        const auto* px = reinterpret_cast<const QRgb*>(picture.image().constScanLine(int(y))) + x0;
        for (std::uint32_t i = 0; i < count; ++i, px += step, out += 3) {
            out[0] = std::uint8_t(qRed(*px));
            out[1] = std::uint8_t(qGreen(*px));
            out[2] = std::uint8_t(qBlue(*px));
        }
        return;
    }
    picture.dibRow(int(y), scratch);
    const std::uint8_t* memory = scratch;
    if (header.isTruecolour()) {
        if (step == 1) {
            swapRedBlue(memory, out, count);
            return;
        }
        for (std::uint32_t i = 0; i < count; ++i, out += 3) {
            const std::uint8_t* px = memory + 3 * std::size_t(x0 + i * step);
            out[0] = px[2];
            out[1] = px[1];
            out[2] = px[0];
        }
        return;
    }
    const unsigned depth = header.bitDepth;
    if (step == 1) {
        std::memcpy(out, memory, (std::size_t(count) * depth + 7) / 8);
        return;
    }
    // Indices are packed from the most significant bit; pick each one and pack it again.
    const unsigned perByte = 8 / depth;
    const unsigned mask = (1u << depth) - 1;
    std::memset(out, 0, (std::size_t(count) * depth + 7) / 8);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t x = x0 + i * step;
        const unsigned shiftIn = (perByte - 1 - x % perByte) * depth;
        const unsigned index = (memory[x / perByte] >> shiftIn) & mask;
        const unsigned shiftOut = (perByte - 1 - i % perByte) * depth;
        out[i / perByte] |= std::uint8_t(index << shiftOut);
    }
}

} // namespace

void TChunk::SaveToStream(ByteSink& file)
{
    std::vector<std::uint8_t> frame(12 + data_.size());
    if (!data_.empty())
        std::memcpy(frame.data() + 8, data_.data(), data_.size());
    writeChunk(file, type(), frame.data(), std::uint32_t(data_.size()));
}

void TChunkIHDR::SetImage(const Bitmap& picture, std::uint8_t depth, std::uint8_t type)
{
    picture_ = picture;
    width = std::uint32_t(picture.width());
    height = std::uint32_t(picture.height());
    bitDepth = depth;
    colourType = type;
    compressionMethod = filterMethod = interlaceMethod = 0;
    hasPalette = type == 3;
    colourTable.clear();
    if (hasPalette)
        colourTable = QVector<QRgb>(1 << depth, qRgb(0, 0, 0));
}

void TChunkIHDR::SaveToStream(ByteSink& file)
{
    data_.assign(13, 0);
    putBe32(data_.data(), width);
    putBe32(data_.data() + 4, height);
    data_[8] = bitDepth;
    data_[9] = colourType;
    data_[10] = compressionMethod;
    data_[11] = filterMethod;
    data_[12] = std::uint8_t(owner_.Interlacing());
    TChunk::SaveToStream(file);
}

void TChunkPLTE::SaveToStream(ByteSink& file)
{
    const TChunkIHDR& header = *owner_.header();
    const int count = entryCount ? entryCount : int(header.colourTable.size());
    data_.assign(3 * std::size_t(count), 0);
    for (int i = 0; i < count && i < header.palette.size(); ++i) {
        data_[3 * std::size_t(i)] = std::uint8_t(qRed(header.palette[i]));
        data_[3 * std::size_t(i) + 1] = std::uint8_t(qGreen(header.palette[i]));
        data_[3 * std::size_t(i) + 2] = std::uint8_t(qBlue(header.palette[i]));
    }
    TChunk::SaveToStream(file);
}

void TChunkIDAT::SaveToStream(ByteSink& file)
{
    const TChunkIHDR& header = *owner_.header();
    const std::size_t stride = header.isTruecolour() ? 3 : 1;
    const std::size_t fullRow = rowBytesFor(header, header.width);

    RowFilter filter(owner_.RowFilterSet(), fullRow, stride);
    IdatWriter writer(file, owner_.DeflateLevel(), owner_.IdatPayloadLimit());
    const std::size_t scratchSize = std::size_t(header.picture().dibRowSize());
    std::unique_ptr<std::uint8_t[]> scratch(new (std::nothrow) std::uint8_t[scratchSize]);
    if (!scratch)
        throw OutOfMemoryError();

    if (owner_.Interlacing() == PngInterlacing::Adam7) {
        for (const Pass& pass : kAdam7) {
            const std::uint32_t columns = passExtent(header.width, pass.x0, pass.dx);
            const std::uint32_t rows = passExtent(header.height, pass.y0, pass.dy);
            if (columns == 0 || rows == 0)
                continue;
            const std::size_t rowBytes = rowBytesFor(header, columns);
            filter.startRows(rowBytes);
            for (std::uint32_t r = 0; r < rows; ++r) {
                fillRow(header, pass.y0 + r * pass.dy, pass.x0, pass.dx, columns, scratch.get(), filter.currentRow());
                writer.feed(filter.filter(), rowBytes + 1);
            }
        }
    } else {
        filter.startRows(fullRow);
        for (std::uint32_t y = 0; y < header.height; ++y) {
            fillRow(header, y, 0, 1, header.width, scratch.get(), filter.currentRow());
            writer.feed(filter.filter(), fullRow + 1);
        }
    }
    writer.finish();
}

} // namespace tabulo
