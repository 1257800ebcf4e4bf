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

private:
    QByteArray bytes_;
    int width_ = 0;
    int height_ = 0;
};

} // namespace tabulo
