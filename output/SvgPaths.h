#pragma once

#include <QByteArray>
#include <QRectF>

#include <optional>

class QPainterPath;

namespace tabulo::svg {

// A path's outline as an SVG path's d attribute: lines along an axis as H and V, a subpath
// that ends on its start closed with Z. A curve cut short ends the data.
QByteArray pathData(const QPainterPath& path);

// An axis-aligned rectangle the path is (moveTo and four lines back to the start), if it is one.
std::optional<QRectF> asRectangle(const QPainterPath& path);

// Whether the path's even-odd fill rule is written out: SVG fills by the non-zero rule
// unless told, and the two part only where subpaths overlap.
bool needsEvenOddRule(const QPainterPath& path);

} // namespace tabulo::svg
