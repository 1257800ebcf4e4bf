#pragma once

#include <QByteArray>
#include <QRect>

#include <stdexcept>

class QPainter;

namespace tabulo {

// Raised for bytes that are not a well-formed enhanced metafile.
class MetafileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An enhanced metafile (EMF) as the server gave it. Its nominal size is the header's frame
// (0.01 mm) in pixels of its reference device; a size set later wins. An empty metafile
// keeps the size given to it and draws nothing.
class Metafile {
public:
    Metafile() = default;
    // Checks the header; throws MetafileError when the bytes are not an EMF.
    static Metafile fromEmf(QByteArray bytes);

    bool isEmpty() const { return bytes_.isEmpty(); }
    const QByteArray& bytes() const { return bytes_; }

    int width() const { return width_; }
    int height() const { return height_; }
    void setWidth(int width) { width_ = width; }
    void setHeight(int height) { height_ = height; }

    // Plays the records so that the frame fills target (aspect not kept); pixels no record
    // paints stay as they were. Throws MetafileError on a malformed record.
    void play(QPainter& painter, const QRect& target) const;

    // The header's frame, 0.01 mm.
    int frameWidthHmm() const { return frameWidthHmm_; }
    int frameHeightHmm() const { return frameHeightHmm_; }

    // Where to play the metafile for a picture of its size in points (width(), height())
    // drawn onto target. The office's frame is the range's size, and the frame fills the
    // target; where a drawing makes the frame larger than the range (a 3D chart's scene
    // reaches past its chart), stretching it would squeeze the whole sheet: the frame is
    // then played at the range's own scale from the target's corner, and reaches past it.
    QRect playArea(const QRect& target) const;

private:
    QByteArray bytes_;
    int width_ = 0;
    int height_ = 0;
    int frameWidthHmm_ = 0;
    int frameHeightHmm_ = 0;
};

} // namespace tabulo
