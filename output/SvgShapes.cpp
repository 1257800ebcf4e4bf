#include "output/SvgEngine.h"

#include "output/SvgMarkup.h"
#include "output/SvgPaths.h"

#include <QImage>
#include <QPainter>
#include <QPainterPathStroker>

#include <algorithm>
#include <cmath>
#include <utility>

namespace tabulo::svg {

namespace {

// The plain colour a brush is written as, with its alpha before the painter's opacity.
std::pair<QColor, double> plainFill(const QBrush& brush)
{
    QColor colour = brush.color();
    double alpha = colour.alphaF();
    if (brush.style() == Qt::TexturePattern) {
        // A pattern's look from afar: its average colour.
        const QImage tile = brush.textureImage().isNull() ? brush.texture().toImage() : brush.textureImage();
        if (!tile.isNull()) {
            colour = tile.convertToFormat(QImage::Format_ARGB32)
                         .scaled(1, 1, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                         .pixelColor(0, 0);
            alpha = colour.alphaF();
        }
    } else if (brush.style() >= Qt::Dense1Pattern && brush.style() <= Qt::DiagCrossPattern) {
        // Hatches cover a part of the area in their colour; their share of it stands in.
        alpha *= 0.3;
    } else if (brush.gradient() && !brush.gradient()->stops().isEmpty()) {
        colour = brush.gradient()->stops().first().second;
        alpha = colour.alphaF();
    }
    return {colour, alpha};
}

// A pen's width in device pixels: a cosmetic pen's is its own, and a pen of width 0 is one
// pixel wide, as Qt draws it.
double deviceWidth(const QPen& pen, const QTransform& m)
{
    double width = pen.widthF() > 0 ? pen.widthF() : 1;
    if (!pen.isCosmetic())
        width *= std::sqrt(std::abs(m.determinant()));
    return width;
}

// The ends, corners and dashes of a stroke of the given width; SVG's defaults (flat ends,
// mitred corners with a limit of 4, no dashes) are left out.
QByteArray lineStyleDeclarations(const QPen& pen, double width)
{
    QByteArray out;
    switch (pen.capStyle()) {
    case Qt::FlatCap: break; // written as the default below
    case Qt::SquareCap: out += ";stroke-linecap:square"; break;
    case Qt::RoundCap: out += ";stroke-linecap:round"; break;
    default: break;
    }
    switch (pen.joinStyle()) {
    case Qt::BevelJoin: out += ";stroke-linejoin:bevel"; break;
    case Qt::RoundJoin: out += ";stroke-linejoin:round"; break;
    default:
        if (pen.miterLimit() != 4)
            out += ";stroke-miterlimit:" + number(std::max(1.0, pen.miterLimit()));
        break;
    }
    if (pen.style() != Qt::SolidLine) {
        QByteArray dashes;
        for (qreal d : pen.dashPattern()) {
            appendNumber(dashes, std::max(0.0, d * width));
            dashes.append(',');
        }
        if (!dashes.isEmpty()) {
            dashes.chop(1);
            out += ";stroke-dasharray:" + dashes;
            if (pen.dashOffset() != 0)
                out += ";stroke-dashoffset:" + number(pen.dashOffset() * width);
        }
    }
    return out;
}

// The area a pen's stroke of a device path covers, as a shape to fill.
QPainterPath strokeOutline(const QPainterPath& device, const QPen& pen, double width)
{
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(pen.capStyle());
    stroker.setJoinStyle(pen.joinStyle());
    stroker.setMiterLimit(pen.miterLimit());
    if (pen.style() != Qt::SolidLine) {
        stroker.setDashPattern(pen.dashPattern());
        stroker.setDashOffset(pen.dashOffset());
    }
    return stroker.createStroke(device);
}

} // namespace

QByteArray SvgEngine::fillDeclarations(const QPainterPath& device, bool rectangle) const
{
    const QBrush brush = painter()->brush();
    if (brush.style() == Qt::NoBrush)
        return "fill:none";
    auto [colour, alpha] = plainFill(brush);
    alpha *= painter()->opacity();
    QByteArray out = paintDeclarations("fill", colour, alpha);
    if (!rectangle && needsEvenOddRule(device))
        out += ";fill-rule:evenodd";
    return out;
}

QByteArray SvgEngine::strokeDeclarations(const QTransform& m) const
{
    const QPen pen = painter()->pen();
    if (pen.style() == Qt::NoPen || pen.brush().style() == Qt::NoBrush)
        return "stroke:none";
    const double width = deviceWidth(pen, m);
    return paintDeclarations("stroke", pen.color(), pen.color().alphaF() * painter()->opacity())
        + ";stroke-width:" + number(width) + lineStyleDeclarations(pen, width);
}

void SvgEngine::writeShape(const QPainterPath& path, bool fill)
{
    const bool stroke = painter()->pen().style() != Qt::NoPen;
    fill = fill && painter()->brush().style() != Qt::NoBrush;
    if ((!stroke && !fill) || path.isEmpty())
        return;
    if (clippedAwayWhole())
        return;
    const QTransform m = painter()->combinedTransform();
    const QPainterPath device = m.map(path);
    std::optional<QRectF> rectangle = asRectangle(device);
    const double reach = stroke ? painter()->pen().widthF() * std::sqrt(std::abs(m.determinant())) / 2 + 1 : 1;
    const QRectF bounds = (rectangle ? *rectangle : device.controlPointRect()).adjusted(-reach, -reach, reach, reach);
    if (clippedAway(bounds))
        return;
    // A filled rectangle inside a rectangular clip is written as what shows of it.
    if (rectangle && !stroke && clipRectangle_)
        rectangle = rectangle->intersected(*clipRectangle_);
    flushText();
    enterClip();
    if (!(rectangle && !stroke) && clipRectangle_
        && !clipRectangle_->adjusted(-0.5, -0.5, 0.5, 0.5).contains(device.controlPointRect())) {
        writeCut(device, fill, stroke, m);
        return;
    }
    QByteArray declarations = fill ? fillDeclarations(device, bool(rectangle)) : QByteArray("fill:none");
    if (stroke)
        declarations += ";" + strokeDeclarations(m);
    // SVG's own defaults need not be written
    if (declarations.endsWith(";stroke:none"))
        declarations.chop(12);
    const QByteArray cls = styleClass(declarations);
    if (rectangle) {
        body_ += "<rect class=\"" + cls + "\" x=\"" + number(rectangle->x()) + "\" y=\"" + number(rectangle->y())
            + "\" width=\"" + number(rectangle->width()) + "\" height=\"" + number(rectangle->height()) + "\"/>\n";
        return;
    }
    body_ += "<path class=\"" + cls + "\" d=\"" + pathData(device) + "\"/>\n";
}

// A shape that crosses a rectangular clip, written as what shows of it: its fill and the
// outline of its stroke cut to the clip. Browsers would clip it anyway; renderers without
// clip paths (Qt's) then draw no more than the picture shows.
void SvgEngine::writeCut(const QPainterPath& device, bool fill, bool stroke, const QTransform& m)
{
    QPainterPath box;
    box.addRect(*clipRectangle_);
    auto write = [this](const QPainterPath& shape, const QByteArray& declarations) {
        if (shape.isEmpty())
            return;
        body_ += "<path class=\"" + styleClass(declarations) + "\" d=\"" + pathData(shape) + "\"/>\n";
    };
    if (fill) {
        const QPainterPath shown = device.intersected(box);
        write(shown, fillDeclarations(shown, false));
    }
    if (stroke) {
        const QPen pen = painter()->pen();
        const QPainterPath outline = strokeOutline(device, pen, deviceWidth(pen, m)).intersected(box);
        QByteArray declarations = paintDeclarations("fill", pen.color(), pen.color().alphaF() * painter()->opacity());
        if (needsEvenOddRule(outline))
            declarations += ";fill-rule:evenodd";
        write(outline, declarations);
    }
}

void SvgEngine::drawPolygon(const QPointF* points, int count, PolygonDrawMode mode)
{
    if (count <= 0)
        return;
    QPainterPath path;
    path.setFillRule(mode == WindingMode ? Qt::WindingFill : Qt::OddEvenFill);
    path.moveTo(points[0]);
    for (int i = 1; i < count; ++i)
        path.lineTo(points[i]);
    if (mode != PolylineMode)
        path.closeSubpath();
    writeShape(path, mode != PolylineMode);
}

} // namespace tabulo::svg
