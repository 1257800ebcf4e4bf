#pragma once

#include <QByteArray>

namespace tabulo {

// The part of an enhanced metafile that starts at (left, top) of its frame and is width x
// height large (1/100 mm): the header's bounds, frame and reference sizes describe the part,
// the window origins are moved by the offset, and a clip rectangle keeps what lies outside
// the part from being drawn. Empty when the bytes are not a metafile that can be cut so
// (no header, a record that runs past the end, no window origin to move).
QByteArray cropEnhancedMetafile(const QByteArray& emf, int left, int top, int width, int height);

} // namespace tabulo
