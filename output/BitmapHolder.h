#pragma once

#include "platform/Bitmap.h"

#include <QString>

namespace tabulo {

// Writes a picture as a Windows bitmap file (.bmp).
class BitmapHolder {
public:
    // Takes the picture, sharing its pixel store; nothing is encoded here.
    void Assign(const Bitmap& bitmap);
    // Creates or replaces the file. Throws on failure and then leaves no file behind.
    void SaveToFile(const QString& fileName);

    const Bitmap& picture() const { return picture_; }

private:
    Bitmap picture_;
};

} // namespace tabulo
