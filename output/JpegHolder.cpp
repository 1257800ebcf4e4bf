/*
 * Keeps a picture and its JPEG bytes, compressing once per assignment: Assign drops the cached
 * bytes, and writeContent compresses only when none are cached, clearing and rethrowing on failure
 * so a later save starts over.
 */
#include "output/JpegHolder.h"

#include "output/OutputErrors.h"
#include "output/SaveFile.h"

namespace tabulo {

void JpegHolder::Assign(const Bitmap& bitmap)
{
    picture_ = bitmap;
    compressed_.clear();
    hasCompressed_ = false;
}

namespace {

bool hasPixels(const Bitmap& picture)
{
    return !picture.isNull() && picture.width() > 0 && picture.height() > 0;
}

} // namespace

void JpegHolder::SaveToFile(const QString& fileName)
{
    if (!hasPixels(picture_))
        throw EmptyPictureError();
    SaveFile file(fileName);
    writeContent(file);
    file.commit();
}

void JpegHolder::writeContent(ByteSink& file)
{
    if (!hasPixels(picture_))
        throw EmptyPictureError();
    if (!hasCompressed_) {
        // CompressJpeg appends to out, so leftover bytes would come before the new file.
        compressed_.clear();
        try {
            CompressJpeg(picture_, compressed_);
        } catch (...) {
            compressed_.clear();
            throw;
        }
        hasCompressed_ = true;
    }
    file.write(compressed_.data(), compressed_.size());
}

} // namespace tabulo
