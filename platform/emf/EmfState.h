#pragma once

#include "formats/EmfRecordTypes.h"

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QTransform>
#include <QVector>

#include <cstdint>
#include <variant>
#include <vector>

namespace tabulo::emf {

// Graphics objects as a metafile creates them; the device context holds copies, so deleting
// an object never disturbs what is selected.
struct Pen {
    uint32_t style = 0; // style, end cap, join and type bits as the record gives them
    double width = 0;   // logical units; 0 means one device pixel
    QColor color = Qt::black;
    QVector<qreal> userDashes; // logical units, for the user style
    bool isNull() const { return (style & PS_STYLE_MASK) == PS_NULL; }
};

struct Brush {
    enum Kind { Solid, Null, Hatched, Pattern };
    Kind kind = Solid;
    QColor color = Qt::white;
    uint32_t hatch = 0;
    QImage pattern;
    bool monochrome = false; // a 1-bit pattern takes its colours from text and background
};

struct Font {
    int32_t height = 0, width = 0, escapement = 0, orientation = 0, weight = 0;
    bool italic = false, underline = false, strikeOut = false;
    uint8_t charSet = 0;
    QString face;
};

struct Palette {
    std::vector<QColor> entries;
};

using GdiObject = std::variant<std::monostate, Pen, Brush, Font, Palette>;

// The device context: everything SAVEDC keeps and RESTOREDC brings back.
struct DeviceContext {
    uint32_t mapMode = MM_TEXT;
    QPointF windowOrg, viewportOrg;
    QSizeF windowExt{1, 1}, viewportExt{1, 1};
    QTransform world;

    Pen pen;
    Brush brush;
    Font font;
    Palette palette;

    uint32_t textAlign = 0;
    QColor textColor = Qt::black;
    QColor bkColor = Qt::white;
    uint32_t bkMode = OPAQUE;
    uint32_t polyFillMode = ALTERNATE;
    uint32_t rop2 = R2_COPYPEN;
    uint32_t stretchMode = BLACKONWHITE;
    uint32_t arcDirection = AD_COUNTERCLOCKWISE;
    double miterLimit = 10;
    QPointF brushOrg;
    QPointF current; // logical units

    // Clipping in target pixels: none, a rectangle (the common case, cheap to apply) or a path.
    bool clipped = false;
    bool clipIsRect = false;
    QRectF clipRect;
    QPainterPath clipPath;
};

} // namespace tabulo::emf
