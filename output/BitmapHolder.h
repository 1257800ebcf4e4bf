#pragma once

#include "platform/Bitmap.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace tabulo {

class SaveFile;

// Writes a picture as a Windows bitmap file (.bmp), converting its rows a block at a time
// as they are written (a large picture is never held twice).
class BitmapHolder {
public:
    // Takes the picture, sharing its pixel store; nothing is encoded here.
    void Assign(const Bitmap& bitmap);
    // Creates or replaces the file. Throws on failure and then leaves no file behind.
    void SaveToFile(const QString& fileName);

    const Bitmap& picture() const { return picture_; }

private:
    void writeContent(SaveFile& file);
    void fillRows(int y0, int y1, std::uint8_t* out, std::uint64_t rowSize) const;

    Bitmap picture_;
};

} // namespace tabulo
