#pragma once

#include "platform/Bitmap.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace tabulo {

class SaveFile;

// Writes a picture as a Windows bitmap file (.bmp).
class BitmapHolder {
public:
    // Takes the picture, sharing its pixel store; nothing is encoded here.
    void Assign(const Bitmap& bitmap);
    // Creates or replaces the file. Throws on failure and then leaves no file behind.
    void SaveToFile(const QString& fileName);

    const Bitmap& picture() const { return picture_; }

private:
    void writeContent(SaveFile& file);
    void makeDeviceIndependentCopy();

    Bitmap picture_;
    // Bottom-up rows as the file stores them; made by the first save after an assignment.
    std::unique_ptr<std::uint8_t[]> dib_;
    std::uint64_t dibSize_ = 0;
};

} // namespace tabulo
