#pragma once

#include <QByteArray>
#include <QImage>

namespace tabulo {

// The picture of a device-independent bitmap as the clipboard holds it (an info header,
// its colour masks and table, then the pixels, with no file header), as a 32-bit image.
// Throws MetafileError when the header does not describe the bytes that follow it.
QImage ImageFromClipboardDib(const QByteArray& dib);

} // namespace tabulo
