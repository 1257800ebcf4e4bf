#pragma once

#include <QImage>

#include <cstddef>
#include <cstdint>

namespace tabulo {

// Pixel memory for pictures, handed back when a picture is dropped and handed out again
// for the next. A run draws picture after picture of similar sizes: fresh memory for each
// one is cleared page by page by the kernel before the picture's own white fill, which cost
// a run more than its drawing. Kept memory is bounded (kPixelPoolKeeps in all, none of a
// picture larger than kPixelPoolLargest), so large scales give theirs back at once.
constexpr std::int64_t kPixelPoolKeeps = std::int64_t(192) << 20;
constexpr std::int64_t kPixelPoolLargest = std::int64_t(64) << 20;

// The bits a pixel of a picture format takes in memory (RGB32, ARGB32: 32, RGB888: 24,
// RGB555: 16, Indexed8: 8, Mono: 1); 0 for formats pictures are not kept in.
int PictureFormatDepth(QImage::Format format);

// An image of this size and format on pooled memory, its pixels undefined (the caller fills
// them); a null image when the memory cannot be had. The picture formats are pooled;
// others get memory of their own. Copies share the memory as any QImage's do; it goes back to the pool when the last
// of them is dropped, from any thread.
QImage PooledImage(int width, int height, QImage::Format format);

// The bytes the pool keeps for later pictures now.
std::int64_t PixelPoolKeptBytes();

} // namespace tabulo
