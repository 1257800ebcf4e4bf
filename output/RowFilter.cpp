/*
 * Computes PNG row filters over two row buffers that swap roles after each row, so the row above
 * is at hand for Up, Average and Paeth. Each filter in the set writes to its own output buffer,
 * whose first byte holds its type. filter() returns the raw row for None or picks a candidate by
 * score. startRows zeroes the row above at each image or pass start.
 */
#include "output/RowFilter.h"

#include "output/OutputErrors.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace tabulo {

namespace {

// Predicts from left a, above b and upper-left c by whichever is nearest to a + b - c, with ties
// going to a, then b. For example, a=10, b=20, c=15 gives pa=5, pb=5, pc=0, so c.
int paeth(int a, int b, int c)
{
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    if (pa <= pb && pa <= pc)
        return a;
    if (pb <= pc)
        return b;
    return c;
}

// Positions from 2 on whose byte repeats one of the two bytes before it.
std::size_t score(const std::uint8_t* out, std::size_t n)
{
    std::size_t count = 0;
    for (std::size_t j = 2; j < n; ++j)
        count += (out[j] == out[j - 1] || out[j] == out[j - 2]) ? 1 : 0;
    return count;
}

} // namespace

RowFilter::Buffer RowFilter::allocate(std::size_t size)
{
    Buffer buffer(new (std::nothrow) std::uint8_t[size]());
    if (!buffer)
        throw OutOfMemoryError();
    return buffer;
}

RowFilter::RowFilter(PngFilterSet filters, std::size_t maxRowBytes, std::size_t stride)
    : filters_(filters), stride_(stride ? stride : 1)
{
    rowA_ = allocate(maxRowBytes + 1);
    rowB_ = allocate(maxRowBytes + 1);
    for (PngFilter f : {PngFilter::Sub, PngFilter::Up, PngFilter::Average, PngFilter::Paeth}) {
        if (filters_.contains(f)) {
            out_[int(f)] = allocate(maxRowBytes + 1);
            out_[int(f)][0] = std::uint8_t(f);
        }
    }
    current_ = rowA_.get();
    previous_ = rowB_.get();
    startRows(maxRowBytes);
}

void RowFilter::startRows(std::size_t rowBytes)
{
    rowBytes_ = rowBytes;
    std::memset(previous_ + 1, 0, rowBytes);
}

const std::uint8_t* RowFilter::filter()
{
    const std::size_t n = rowBytes_;
    // Capped at the row length so the first-pixel loops never run past a short row.
    const std::size_t s = stride_ < n ? stride_ : n;
    const std::uint8_t* x = current_ + 1;
    const std::uint8_t* p = previous_ + 1;

    if (std::uint8_t* o = out_[int(PngFilter::Sub)].get()) {
        ++o;
        // The first pixel has no left neighbour, which counts as zero.
        for (std::size_t i = 0; i < s; ++i)
            o[i] = x[i];
        for (std::size_t i = s; i < n; ++i)
            o[i] = std::uint8_t(x[i] - x[i - s]);
    }
    if (std::uint8_t* o = out_[int(PngFilter::Up)].get()) {
        ++o;
        for (std::size_t i = 0; i < n; ++i)
            o[i] = std::uint8_t(x[i] - p[i]);
    }
    if (std::uint8_t* o = out_[int(PngFilter::Average)].get()) {
        ++o;
        for (std::size_t i = 0; i < s; ++i)
            o[i] = std::uint8_t(x[i] - (p[i] >> 1));
        for (std::size_t i = s; i < n; ++i)
            o[i] = std::uint8_t(x[i] - ((unsigned(x[i - s]) + p[i]) >> 1));
    }
    if (std::uint8_t* o = out_[int(PngFilter::Paeth)].get()) {
        ++o;
        // With left and upper-left at zero, Paeth predicts the byte above.
        for (std::size_t i = 0; i < s; ++i)
            o[i] = std::uint8_t(x[i] - paeth(0, p[i], 0));
        for (std::size_t i = s; i < n; ++i)
            o[i] = std::uint8_t(x[i] - paeth(x[i - s], p[i], p[i - s]));
    }

    // This row is the next one's previous row; its buffer stays intact until then.
    std::uint8_t* raw = current_;
    std::swap(current_, previous_);
    // Byte 0 of the raw buffer is free, so it takes type None in place and the raw row is returned
    // without a copy.
    raw[0] = std::uint8_t(PngFilter::None);

    if (filters_.isEmpty() || filters_ == PngFilterSet{PngFilter::None})
        return raw;
    // A candidate wins only with a strictly higher score, so ties keep the earlier type and a row
    // where every filter scores 0 stays raw. For example, scores None 3, Sub 5, Up 5 pick Sub.
    const std::uint8_t* best = raw;
    std::size_t bestScore = 0;
    for (PngFilter f : {PngFilter::None, PngFilter::Sub, PngFilter::Up, PngFilter::Average, PngFilter::Paeth}) {
        if (!filters_.contains(f))
            continue;
        const std::uint8_t* candidate = f == PngFilter::None ? raw : out_[int(f)].get();
        if (filters_.isSingle())
            return candidate;
        const std::size_t points = score(candidate + 1, n);
        if (points > bestScore) {
            bestScore = points;
            best = candidate;
        }
    }
    return best;
}

} // namespace tabulo
