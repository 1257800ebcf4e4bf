#pragma once

#include "output/JpegEncoder.h"
#include "platform/Bitmap.h"

#include <QString>

namespace tabulo {

class ByteSink;

// Writes a picture as a JPEG/JFIF file (.jpg) at quality 90, compressing once per assignment.
class JpegHolder {
public:
    // Takes the picture, sharing its pixel store, and drops the previous compressed data.
    void Assign(const Bitmap& bitmap);
    // Creates or replaces the file. Throws on failure and then leaves no file behind.
    void SaveToFile(const QString& fileName);
    // Writes the bytes SaveToFile would write into sink (a file can then be encoded before
    // it is created). Throws what the encoder throws.
    void WriteTo(ByteSink& sink) { writeContent(sink); }

    const Bitmap& picture() const { return picture_; }

private:
    void writeContent(ByteSink& file);

    Bitmap picture_;
    // A complete file once hasCompressed_ is set; until then absent, also after a failed
    // compression, so that a later save compresses again instead of writing a fragment.
    JpegBuffer compressed_;
    bool hasCompressed_ = false;
};

} // namespace tabulo
