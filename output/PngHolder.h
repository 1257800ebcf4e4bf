#pragma once

#include "platform/Bitmap.h"

#include <QString>

namespace tabulo {

// Keeps a picture as the chunk list of a PNG file and writes it, compressing at every save.
class PngHolder {
public:
    // Copies the pixels into the holder's own memory at once; throws when that memory
    // cannot be had.
    void Assign(const Bitmap& bitmap);
    // Creates or replaces the file. Throws on failure and then leaves no file behind.
    void SaveToFile(const QString& fileName);
};

} // namespace tabulo
