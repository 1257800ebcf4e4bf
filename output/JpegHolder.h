#pragma once

#include "platform/Bitmap.h"

#include <QByteArray>
#include <QString>

namespace tabulo {

// Writes a picture as a JPEG/JFIF file (.jpg) at quality 90, compressing once per assignment.
class JpegHolder {
public:
    void Assign(const Bitmap& bitmap);
    // Creates or replaces the file. Throws on failure and then leaves no file behind.
    void SaveToFile(const QString& fileName);

    const Bitmap& picture() const { return picture_; }

private:
    Bitmap picture_;
};

} // namespace tabulo
