#pragma once

#include <QByteArray>

class QColor;
class QString;
class QTransform;

namespace tabulo::svg {

// Values as the SVG writer spells them in its attributes, styles and text.

// Coordinates to a hundredth of a pixel: finer than any screen or print shows, and no
// longer than it needs to be. A value that is not finite is written as 0.
void appendNumber(QByteArray& out, double v);
QByteArray number(double v);

// A transform's matrix: its scale and turn to six significant digits (a picture thousands of
// pixels wide must not drift), its offset to a hundredth of a pixel.
QByteArray matrixText(const QTransform& t);

// "#rrggbb"; the alpha is written apart, as an opacity.
QByteArray colourText(const QColor& c);

// A colour as a style property ("fill", "stroke"), followed, when alpha is below 1, by
// the property's opacity (alpha clamped to 0..1).
QByteArray paintDeclarations(const char* property, const QColor& colour, double alpha);

// Characters XML 1.0 cannot carry are left out; the rest escaped for text and attributes.
void appendEscaped(QByteArray& out, const QString& text);

} // namespace tabulo::svg
