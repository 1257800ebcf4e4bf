#include "platform/PixelPool.h"

#include <cstdlib>
#include <deque>
#include <limits>
#include <mutex>

#include <sys/mman.h>

namespace tabulo {

namespace {

struct Block {
    unsigned char* bytes = nullptr;
    std::size_t capacity = 0;
};

// Large pictures are mapped on their own in pages of 2 MiB where the system allows: the
// kernel then clears and maps a large picture in a few hundred steps instead of one for
// every 4 KiB, which on a virtual machine took longer than drawing the picture.
constexpr std::size_t kHugePage = std::size_t(2) << 20;
constexpr std::size_t kMappedFrom = std::size_t(4) << 20;

Block allocate(std::size_t bytes)
{
    if (bytes < kMappedFrom)
        return {static_cast<unsigned char*>(std::malloc(bytes)), bytes};
    const std::size_t length = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* mapped = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return {};
    madvise(mapped, length, MADV_HUGEPAGE);
    return {static_cast<unsigned char*>(mapped), length};
}

void release(const Block& block)
{
    if (block.capacity < kMappedFrom)
        std::free(block.bytes);
    else
        munmap(block.bytes, block.capacity);
}

class Pool {
public:
    Block take(std::size_t bytes)
    {
        {
            std::lock_guard lock(mutex_);
            // The smallest kept block that holds the picture: a larger one stays for a
            // larger picture.
            auto best = kept_.end();
            for (auto it = kept_.begin(); it != kept_.end(); ++it)
                if (it->capacity >= bytes && (best == kept_.end() || it->capacity < best->capacity))
                    best = it;
            if (best != kept_.end()) {
                const Block block = *best;
                kept_.erase(best);
                keptBytes_ -= std::int64_t(block.capacity);
                return block;
            }
        }
        return allocate(bytes);
    }

    void give(Block block)
    {
        if (std::int64_t(block.capacity) > kPixelPoolLargest) {
            release(block);
            return;
        }
        std::deque<Block> dropped;
        {
            std::lock_guard lock(mutex_);
            kept_.push_back(block);
            keptBytes_ += std::int64_t(block.capacity);
            // The oldest go first: the sizes a run draws now are the likeliest next.
            while (keptBytes_ > kPixelPoolKeeps) {
                dropped.push_back(kept_.front());
                keptBytes_ -= std::int64_t(kept_.front().capacity);
                kept_.pop_front();
            }
        }
        for (const Block& b : dropped)
            release(b);
    }

    std::int64_t keptBytes()
    {
        std::lock_guard lock(mutex_);
        return keptBytes_;
    }

private:
    std::mutex mutex_;
    std::deque<Block> kept_;
    std::int64_t keptBytes_ = 0;
};

// Never destroyed: the last pictures may be dropped by static destructors after it.
Pool& pool()
{
    static Pool* instance = new Pool;
    return *instance;
}

void giveBack(void* info)
{
    auto* block = static_cast<Block*>(info);
    pool().give(*block);
    delete block;
}

} // namespace

// Not the pixel format's own bit count, which leaves out padding bits (15 for RGB555, which
// takes 16).
int PictureFormatDepth(QImage::Format format)
{
    switch (format) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32: return 32;
    case QImage::Format_RGB888: return 24;
    case QImage::Format_RGB555: return 16;
    case QImage::Format_Indexed8: return 8;
    case QImage::Format_Mono: return 1;
    default: return 0;
    }
}

QImage PooledImage(int width, int height, QImage::Format format)
{
    if (width <= 0 || height <= 0)
        return {};
    const int depth = PictureFormatDepth(format);
    if (depth == 0)
        return QImage(width, height, format);
    const std::int64_t rowBytes = (std::int64_t(width) * depth + 31) / 32 * 4;
    if (rowBytes > std::numeric_limits<qsizetype>::max() / height)
        return {};
    const std::size_t bytes = std::size_t(rowBytes) * std::size_t(height);
    auto* block = new Block(pool().take(bytes));
    if (!block->bytes) {
        delete block;
        return {};
    }
    QImage image(block->bytes, width, height, qsizetype(rowBytes), format, giveBack, block);
    if (image.isNull())
        giveBack(block);
    return image;
}

std::int64_t PixelPoolKeptBytes()
{
    return pool().keptBytes();
}

} // namespace tabulo
