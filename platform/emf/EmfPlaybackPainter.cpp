// The painter's state for each drawing: the device context's pen, brush and raster
// operation made into the painter's, and the fill and stroke of a path in target pixels.

#include "platform/emf/EmfPlayback.h"

#include <cmath>

namespace tabulo::emf::playback {

QPen Playback::makePen() const
{
    const Pen& p = dc_.pen;
    if (p.isNull())
        return Qt::NoPen;
    QPen pen(p.color);
    const uint32_t style = p.style & PS_STYLE_MASK;
    const bool geometric = (p.style & PS_GEOMETRIC) != 0;
    const double scale = deviceScale();
    double width = p.width * scale;
    // A pen thinner than a device pixel still draws one, as on any raster device.
    const bool cosmetic = width <= 1.0 || (!geometric && p.width <= 1);
    if (cosmetic) {
        pen.setCosmetic(true);
        pen.setWidthF(1.0);
    } else {
        pen.setWidthF(std::round(width));
    }
    switch (p.style & PS_ENDCAP_MASK) {
    case PS_ENDCAP_SQUARE: pen.setCapStyle(Qt::SquareCap); break;
    case PS_ENDCAP_FLAT: pen.setCapStyle(Qt::FlatCap); break;
    default: pen.setCapStyle(cosmetic ? Qt::FlatCap : Qt::RoundCap); break;
    }
    switch (p.style & PS_JOIN_MASK) {
    case PS_JOIN_BEVEL: pen.setJoinStyle(Qt::BevelJoin); break;
    case PS_JOIN_MITER:
        pen.setJoinStyle(Qt::MiterJoin);
        pen.setMiterLimit(dc_.miterLimit);
        break;
    default: pen.setJoinStyle(cosmetic ? Qt::MiterJoin : Qt::RoundJoin); break;
    }
    // Dash lengths in pen widths: device pixels for a thin pen, widths for a wide one.
    switch (style) {
    case PS_DASH: pen.setDashPattern(cosmetic ? QVector<qreal>{18, 6} : QVector<qreal>{3, 1}); break;
    case PS_DOT: pen.setDashPattern(cosmetic ? QVector<qreal>{3, 3} : QVector<qreal>{1, 1}); break;
    case PS_DASHDOT: pen.setDashPattern(cosmetic ? QVector<qreal>{9, 6, 3, 6} : QVector<qreal>{3, 1, 1, 1}); break;
    case PS_DASHDOTDOT:
        pen.setDashPattern(cosmetic ? QVector<qreal>{9, 3, 3, 3, 3, 3} : QVector<qreal>{3, 1, 1, 1, 1, 1});
        break;
    case PS_USERSTYLE: {
        QVector<qreal> dashes;
        const double unit = cosmetic ? 1.0 / scale : p.width;
        for (qreal d : p.userDashes)
            dashes.push_back(std::max<qreal>(unit > 0 ? d / unit : d, 0.01));
        if (dashes.size() % 2)
            dashes.push_back(dashes.back());
        if (dashes.size() >= 2)
            pen.setDashPattern(dashes);
        break;
    }
    case PS_ALTERNATE: pen.setDashPattern(QVector<qreal>{1, 1}); break;
    default: break;
    }
    return pen;
}

QBrush Playback::makeBrush(const Brush& b) const
{
    switch (b.kind) {
    case Brush::Null: return Qt::NoBrush;
    case Brush::Hatched: {
        // By hatch style, HS_HORIZONTAL to HS_DIAGCROSS.
        static const Qt::BrushStyle styles[] = {Qt::HorPattern,   Qt::VerPattern,   Qt::FDiagPattern,
                                                Qt::BDiagPattern, Qt::CrossPattern, Qt::DiagCrossPattern};
        return QBrush(b.color, b.hatch <= HS_DIAGCROSS ? styles[b.hatch] : Qt::SolidPattern);
    }
    case Brush::Pattern: {
        if (b.pattern.isNull())
            return QBrush(b.color);
        QImage img = b.pattern;
        if (b.monochrome) {
            // A 1-bit pattern paints its 0 bits in the text colour, its 1 bits in the
            // background colour.
            img = img.convertToFormat(QImage::Format_RGB32);
            for (int y = 0; y < img.height(); ++y) {
                QRgb* line = reinterpret_cast<QRgb*>(img.scanLine(y));
                for (int x = 0; x < img.width(); ++x)
                    line[x] = (qGray(line[x]) < 128 ? dc_.textColor : dc_.bkColor).rgb();
            }
        }
        QBrush brush(img);
        // Patterns are laid in device pixels from the brush origin, whatever the mapping.
        brush.setTransform(QTransform::fromTranslate(dc_.brushOrg.x(), dc_.brushOrg.y()));
        return brush;
    }
    default: return QBrush(b.color);
    }
}

void Playback::prepare()
{
    applyClip();
    painter_.setTransform(QTransform());
    QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver;
    switch (dc_.rop2) {
    case R2_BLACK: mode = QPainter::RasterOp_ClearDestination; break;
    case R2_NOT: mode = QPainter::RasterOp_NotDestination; break;
    case R2_XORPEN: mode = QPainter::RasterOp_SourceXorDestination; break;
    case R2_MASKPEN: mode = QPainter::RasterOp_SourceAndDestination; break;
    case R2_MERGEPEN: mode = QPainter::RasterOp_SourceOrDestination; break;
    case R2_WHITE: mode = QPainter::RasterOp_SetDestination; break;
    default: break;
    }
    painter_.setCompositionMode(mode);
    // A raster operation combines whole pixels and takes no coverage: an edge pixel of a
    // smooth fill would be inverted or XORed whole, and two fills meeting on a pixel would
    // both combine with it. Producers rely on that for pictures drawn by XOR, fill, XOR
    // (the office draws a gradient in a shape that way): each pass must touch exactly the
    // pixels the other touches, so these are filled by pixel centres, without smoothing.
    painter_.setRenderHint(QPainter::Antialiasing, mode == QPainter::CompositionMode_SourceOver);
}

void Playback::drawPath(const QPainterPath& logical, bool fill, bool stroke)
{
    const QTransform t = toDevice();
    if (inPath_) {
        path_.addPath(t.map(logical));
        return;
    }
    // Geometry goes where it maps, unsnapped and with smooth edges: so the server's own
    // playback draws it (a border 1.02 px wide at x = 123.5 is a dark and a light column).
    drawDevicePath(t.map(logical), fill, stroke, &dc_.brush);
}

// The office draws a gradient inside a shape as bands combined by XOR, the shape filled
// black, and the same bands by XOR again. Its renderer gives such a band the pixels from the
// one its top (left) edge falls in to the one before the pixel its bottom (right) edge falls
// in, and at least one: a band thinner than a pixel that lies within one pixel still takes
// it, and that pixel, shared with the next band, is combined twice (a dark line across the
// gradient every few rows, which the office's pictures show). An axis-aligned rectangle
// filled under a raster operation is given those pixels; any other fill gives an empty
// rectangle and is drawn as a path.
QRect Playback::rasterOpBand(const QPainterPath& device) const
{
    if (painter_.compositionMode() == QPainter::CompositionMode_SourceOver)
        return {};
    const QPolygonF outline = device.toFillPolygon();
    const QRectF box = outline.boundingRect();
    if (outline.size() < 4 || outline.size() > 5 || box.isEmpty())
        return {};
    for (const QPointF& corner : outline) {
        const bool onX = corner.x() == box.left() || corner.x() == box.right();
        const bool onY = corner.y() == box.top() || corner.y() == box.bottom();
        if (!onX || !onY)
            return {};
    }
    if (!nearThePicture(box))
        return {}; // far off the picture: as a path, which the painter clips
    const int left = int(std::floor(box.left())), top = int(std::floor(box.top()));
    const int right = std::max(int(std::floor(box.right())), left + 1);
    const int bottom = std::max(int(std::floor(box.bottom())), top + 1);
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

void Playback::drawDevicePath(const QPainterPath& device, bool fill, bool stroke, const Brush* brush)
{
    if (dc_.rop2 == R2_NOP)
        return;
    prepare();
    QPainterPath p = device;
    p.setFillRule(dc_.polyFillMode == WINDING ? Qt::WindingFill : Qt::OddEvenFill);
    if (fill && brush && brush->kind != Brush::Null) {
        if (brush->kind == Brush::Hatched && dc_.bkMode == OPAQUE)
            painter_.fillPath(p, dc_.bkColor);
        const QRect band = rasterOpBand(p);
        if (!band.isEmpty())
            painter_.fillRect(band, makeBrush(*brush));
        else
            painter_.fillPath(p, makeBrush(*brush));
    }
    if (stroke && !dc_.pen.isNull()) {
        const QPen pen = makePen();
        // An odd line width centred on a pixel edge would cover two half pixels: centre it on
        // the pixel instead, as a raster device draws it.
        const double w = pen.isCosmetic() ? 1.0 : pen.widthF();
        if (std::fmod(std::round(w), 2.0) == 1.0)
            p.translate(0.5, 0.5);
        painter_.strokePath(p, pen);
    }
}

} // namespace tabulo::emf::playback
