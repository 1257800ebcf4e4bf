#pragma once

#include <QByteArray>

#include <vector>

namespace tabulo {

// One piece of a larger picture: an enhanced metafile whose frame starts at the piece's own
// origin, and where that origin lies in the whole picture (1/100 mm).
struct EmfBand {
    QByteArray emf;
    int offsetX = 0;
    int offsetY = 0;
};

// Joins pieces into one enhanced metafile of width x height (1/100 mm): the first piece's
// header with bounds and frame widened to the whole, each piece's records between a
// SAVEDC and a RESTOREDC that undo whatever it left set, its window origins moved by its
// offset, one EOF. Throws MetafileError when a piece is not a well-formed metafile.
QByteArray composeEmfBands(const std::vector<EmfBand>& bands, int width, int height);

} // namespace tabulo
