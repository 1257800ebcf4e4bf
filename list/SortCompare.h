#pragma once

#include <QStringView>

namespace tabulo {

// Orders two sort keys byte by byte over their UTF-8 forms, the letters a to z taken as
// A to Z and every other byte by its code (no regional rules): the first differing byte
// decides; when one key begins the other, the shorter comes first. Returns <0, 0 or >0.
int CompareSortKeys(QStringView first, QStringView second);

} // namespace tabulo
