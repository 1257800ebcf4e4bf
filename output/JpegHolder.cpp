#include "JpegHolder.h"

#include "SaveFile.h"

namespace tabulo {

void JpegHolder::Assign(const Bitmap& bitmap)
{
    picture_ = bitmap;
    compressed_.clear();
    hasCompressed_ = false;
}

void JpegHolder::SaveToFile(const QString& fileName)
{
    SaveFile file(fileName);
    writeContent(file);
    file.commit();
}

void JpegHolder::writeContent(ByteSink& file)
{
    if (!hasCompressed_) {
        compressed_.clear();
        if (!picture_.isNull() && picture_.width() > 0 && picture_.height() > 0) {
            try {
                CompressJpeg(picture_, compressed_);
            } catch (...) {
                compressed_.clear();
                throw;
            }
        }
        hasCompressed_ = true;
    }
    file.write(compressed_.data(), compressed_.size());
}

} // namespace tabulo
