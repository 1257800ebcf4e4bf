/*
 * Prepares a picture for its file apart from the writing: PNG and JPEG are encoded into memory by
 * their holders, BMP keeps the pixels for BitmapHolder, vector documents arrive as bytes through
 * ofBytes.
 */
#include "output/EncodedPicture.h"

#include "output/BitmapHolder.h"
#include "output/JpegHolder.h"
#include "output/PngHolder.h"
#include "output/SaveFile.h"

namespace tabulo {

EncodedPicture EncodedPicture::encode(Bitmap picture, ConversionFormat format)
{
    EncodedPicture encoded;
    // Holders of the save's own, sharing the picture's pixels: a window's holders belong
    // to its own thread.
    MemorySink sink;
    switch (format) {
    case ConversionFormat::Jpeg: {
        JpegHolder holder;
        holder.Assign(picture);
        holder.WriteTo(sink);
        break;
    }
    case ConversionFormat::Png: {
        PngHolder holder;
        holder.Assign(picture);
        holder.WriteTo(sink);
        break;
    }
    case ConversionFormat::Bmp:
        // Returns early, so the unused sink's empty bytes are not kept.
        encoded.asPixels_ = true;
        encoded.pixels_ = std::move(picture);
        return encoded;
    case ConversionFormat::Svg:
    // encode gives these no bytes; their documents come through ofBytes.
    case ConversionFormat::Pdf: break;
    }
    encoded.bytes_ = sink.take();
    return encoded;
}

EncodedPicture EncodedPicture::ofBytes(std::vector<std::uint8_t> bytes)
{
    EncodedPicture encoded;
    encoded.bytes_ = std::move(bytes);
    return encoded;
}

void EncodedPicture::save(const QString& fileName) const
{
    if (asPixels_) {
        BitmapHolder holder;
        holder.Assign(pixels_);
        holder.SaveToFile(fileName);
        return;
    }
    // The file is committed only after the whole buffer was written.
    SaveFile file(fileName);
    file.write(bytes_.data(), bytes_.size());
    file.commit();
}

} // namespace tabulo
