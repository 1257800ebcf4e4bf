/*
 * Paints the toolbar glyphs as antialiased vector drawings on transparent canvases, mostly 32 x
 * 32, and also holds transparentCanvas and flattenOnto for the other drawing files. Most glyphs
 * are built from QPainterPath shapes passed to fillShape, which draws a shadow, then a gradient
 * fill with a darker outline. The larger pieces (folder, badge, discButton) are layered on top of
 * one another, so the order of calls decides what covers what. Canvas pairs an image with a
 * painter, and done() must end the painter before the finished image is handed back.
 */
#include "Artwork.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>
#include <numbers>

namespace artwork {

// Premultiplied ARGB is the format QPainter draws into fastest. Callers convert the result once
// painting is over.
QImage transparentCanvas(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// The glyph is first converted to straight (non-premultiplied) ARGB so that each colour channel
// can be blended with its alpha directly. Pixels with alpha 0 become the key colour instead of the
// background.
QImage flattenOnto(const QImage& glyph, const QColor& background)
{
    const QImage source = glyph.convertToFormat(QImage::Format_ARGB32);
    QImage flat(source.size(), QImage::Format_RGB32);
    for (int y = 0; y < source.height(); ++y) {
        for (int x = 0; x < source.width(); ++x) {
            const QRgb p = source.pixel(x, y);
            const int a = qAlpha(p);
            if (a == 0) {
                flat.setPixel(x, y, kKeyColour);
                continue;
            }
            // The +127 rounds to the nearest level. With a = 128, fg = 255 and bg = 116 the result
            // is (32640 + 14732 + 127) / 255 = 186.
            auto blend = [a](int fg, int bg) { return (fg * a + bg * (255 - a) + 127) / 255; };
            flat.setPixel(x, y,
                          qRgb(blend(qRed(p), background.red()), blend(qGreen(p), background.green()),
                               blend(qBlue(p), background.blue())));
        }
    }
    return flat;
}

namespace {

// One light from the top left for every glyph: a vertical gradient from a lighter to a
// darker shade of the base colour, a darker outline, and a soft shadow below.
QLinearGradient gel(const QColor& base, double top, double bottom)
{
    QLinearGradient g(0, top, 0, bottom);
    g.setColorAt(0.0, base.lighter(150));
    g.setColorAt(0.45, base);
    g.setColorAt(1.0, base.darker(135));
    return g;
}

// The darker(230) outline keeps the edge in the same hue as the fill. Round caps and joins avoid
// spikes at sharp corners.
QPen outline(const QColor& base, double width = 1.0)
{
    return QPen(base.darker(230), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// save and restore keep the offset and the translucent brush from leaking into whatever is drawn
// next.
void shadow(QPainter& p, const QPainterPath& shape)
{
    p.save();
    p.translate(1.0, 1.4);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(30, 0, 20, 90));
    p.drawPath(shape);
    p.restore();
}

// The shadow goes first so the shape covers all of it except the offset fringe. The gradient brush
// and outline pen stay set afterwards, so callers must set their own before drawing anything else.
void fillShape(QPainter& p, const QPainterPath& shape, const QColor& base)
{
    const QRectF box = shape.boundingRect();
    shadow(p, shape);
    p.setBrush(gel(base, box.top(), box.bottom()));
    p.setPen(outline(base));
    p.drawPath(shape);
}

QPainterPath roundedRect(const QRectF& r, double radius)
{
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    return path;
}

// Two rounded bars are united into a cross, and simplified removes the inner edges so the outline
// is not drawn across the overlap. At centre (16, 15.5) with arm 12.5 and half 4.6, the horizontal
// bar spans x 3.5 to 28.5 and y 10.9 to 20.1.
QPainterPath plusShape(QPointF c, double arm, double half)
{
    QPainterPath path = roundedRect(QRectF(c.x() - arm, c.y() - half, 2 * arm, 2 * half), 1.5);
    path = path.united(roundedRect(QRectF(c.x() - half, c.y() - arm, 2 * half, 2 * arm), 1.5));
    return path.simplified();
}

const QColor kGreen(66, 186, 56);
const QColor kRed(222, 44, 38);
const QColor kFolderBack(222, 160, 46);
const QColor kFolderFront(252, 208, 84);
const QColor kBlue(48, 122, 220);

// The back panel is drawn first, then the paper, then the front, each covering part of the one
// before. Only the back panel gets a shadow. The tab takes 36% of the width: 8.64 pixels for a
// 24-wide folder.
void folder(QPainter& p, const QRectF& r, bool open)
{
    // Back panel with its tab.
    const double tab = r.width() * 0.36;
    QPainterPath back;
    back.moveTo(r.left(), r.top() + 1.5);
    back.quadTo(r.left(), r.top(), r.left() + 1.5, r.top());
    back.lineTo(r.left() + tab, r.top());
    back.lineTo(r.left() + tab + 2.5, r.top() + 2.5);
    back.lineTo(r.right() - 1.5, r.top() + 2.5);
    back.quadTo(r.right(), r.top() + 2.5, r.right(), r.top() + 4.0);
    back.lineTo(r.right(), r.bottom());
    back.lineTo(r.left(), r.bottom());
    back.closeSubpath();
    fillShape(p, back, kFolderBack);

    // A sheet of paper peeking out.
    p.setPen(QPen(QColor(150, 150, 160), 0.8));
    p.setBrush(QColor(250, 250, 252));
    // The paper is drawn before the front panel, so only its top part shows above the front.
    p.drawRect(QRectF(r.left() + 3, r.top() + 4.5, r.width() - 6, r.height() * 0.5));

    QPainterPath front;
    if (open) {
        // The open front starts 36% down (7.2 pixels for height 20), reaches one pixel past the
        // right edge and slants back 2.5 pixels at the bottom, which makes it look tilted forward.
        const double lift = r.height() * 0.36;
        front.moveTo(r.left() + 3.5, r.top() + lift);
        front.lineTo(r.right() + 1.0, r.top() + lift);
        front.lineTo(r.right() - 2.5, r.bottom());
        front.lineTo(r.left(), r.bottom());
        front.closeSubpath();
    } else {
        front = roundedRect(QRectF(r.left(), r.top() + r.height() * 0.3, r.width(), r.height() * 0.7), 1.2);
    }
    p.setBrush(gel(kFolderFront, front.boundingRect().top(), front.boundingRect().bottom()));
    p.setPen(outline(kFolderBack));
    p.drawPath(front);
}

// A disc with a white rim and a highlight up and to the left. The horizontal bar is always drawn;
// the vertical bar only when plus is true, so false gives a minus.
void badge(QPainter& p, QPointF c, double radius, const QColor& colour, bool plus)
{
    QPainterPath disc;
    disc.addEllipse(c, radius, radius);
    shadow(p, disc);
    QRadialGradient g(c - QPointF(radius * 0.35, radius * 0.4), radius * 1.5);
    g.setColorAt(0.0, colour.lighter(160));
    g.setColorAt(1.0, colour.darker(130));
    p.setBrush(g);
    p.setPen(QPen(QColor(255, 255, 255), 1.2));
    p.drawPath(disc);
    p.setPen(QPen(Qt::white, 2.0, Qt::SolidLine, Qt::FlatCap));
    const double arm = radius * 0.55;
    p.drawLine(c + QPointF(-arm, 0), c + QPointF(arm, 0));
    if (plus)
        p.drawLine(c + QPointF(0, -arm), c + QPointF(0, arm));
}

// The radial gradient is centred below the middle, so the bottom of the button is lit. The shine
// ellipse then brightens the upper part. The painter is left with no pen and the shine brush set.
void discButton(QPainter& p, QPointF c, double radius, const QColor& colour)
{
    QPainterPath disc;
    disc.addEllipse(c, radius, radius);
    shadow(p, disc);
    QRadialGradient g(c + QPointF(0, radius * 0.45), radius * 1.35);
    g.setColorAt(0.0, colour.lighter(130));
    g.setColorAt(0.6, colour);
    g.setColorAt(1.0, colour.darker(170));
    p.setBrush(g);
    p.setPen(outline(colour));
    p.drawPath(disc);
    QLinearGradient shine(0, c.y() - radius, 0, c.y());
    shine.setColorAt(0.0, QColor(255, 255, 255, 170));
    shine.setColorAt(1.0, QColor(255, 255, 255, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(shine);
    p.drawEllipse(QRectF(c.x() - radius * 0.7, c.y() - radius + 1.2, radius * 1.4, radius * 0.95));
}

// image_ is declared before painter_, so it is constructed first and the painter opens on a valid
// image. done() ends the painter and returns straight-alpha ARGB32.
class Canvas {
public:
    explicit Canvas(int size = 32) : image_(transparentCanvas(size, size)), painter_(&image_)
    {
        painter_.setRenderHint(QPainter::Antialiasing);
    }
    QPainter& p() { return painter_; }
    QImage done()
    {
        painter_.end();
        return image_.convertToFormat(QImage::Format_ARGB32);
    }

private:
    QImage image_;
    QPainter painter_;
};

} // namespace

QImage glyphAdd()
{
    Canvas c;
    fillShape(c.p(), plusShape({16, 15.5}, 12.5, 4.6), kGreen);
    return c.done();
}

QImage glyphAddFolder()
{
    Canvas c;
    folder(c.p(), QRectF(2.5, 5.5, 24, 20), true);
    // The badge is drawn after the folder, so it overlaps the folder's lower right corner.
    badge(c.p(), {24.5, 23.5}, 6.2, kGreen, true);
    return c.done();
}

QImage glyphRemove()
{
    Canvas c;
    fillShape(c.p(), roundedRect(QRectF(3.5, 11.5, 25, 8.5), 2.0), kRed);
    return c.done();
}

QImage glyphRemoveAll()
{
    Canvas c;
    folder(c.p(), QRectF(2.5, 5.5, 24, 20), false);
    badge(c.p(), {24.5, 23.5}, 6.2, kRed, false);
    return c.done();
}

QImage glyphCheck()
{
    Canvas c;
    QPainterPath tick;
    tick.moveTo(5, 16.5);
    tick.lineTo(12.5, 24);
    tick.lineTo(27, 7.5);
    QPainter& p = c.p();
    // The stroker turns the open polyline into a filled outline 6 pixels wide, so fillShape can
    // shade and outline it like any other shape.
    QPainterPathStroker stroker;
    stroker.setWidth(6.0);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    fillShape(p, stroker.createStroke(tick).simplified(), kGreen);
    return c.done();
}

QImage glyphSetting()
{
    Canvas c;
    QPainter& p = c.p();
    // Gear: twelve teeth around a hub, with a hole.
    const QPointF centre(12.5, 12.5);
    QPainterPath gear;
    // The loop takes twice as many steps as teeth, each spanning 18 degrees, with the radius
    // alternating between 10.8 and 8.2. The -9 offset makes step 0 run from -9 to +9 degrees at
    // the outer radius, so one tooth is centred on 0 degrees.
    const int teeth = 10;
    for (int i = 0; i < teeth * 2; ++i) {
        const double angle = (i * 180.0 / teeth - 9.0) * std::numbers::pi / 180.0;
        const double next = ((i + 1) * 180.0 / teeth - 9.0) * std::numbers::pi / 180.0;
        const double r = (i % 2 == 0) ? 10.8 : 8.2;
        const QPointF a = centre + QPointF(std::cos(angle) * r, std::sin(angle) * r);
        const QPointF b = centre + QPointF(std::cos(next) * r, std::sin(next) * r);
        if (i == 0)
            gear.moveTo(a);
        else
            gear.lineTo(a);
        gear.lineTo(b);
    }
    gear.closeSubpath();
    QPainterPath hole;
    hole.addEllipse(centre, 3.4, 3.4);
    // Subtracting the hole leaves its pixels fully transparent, not filled.
    gear = gear.subtracted(hole);
    fillShape(p, gear, QColor(170, 178, 192));

    // Screwdriver across the gear, handle at the bottom right.
    p.save();
    p.translate(21.5, 21.5);
    p.rotate(45);
    // The shaft is drawn before the handle. The handle starts at local y -7, one pixel into the
    // shaft's end at -6, so it covers the shaft's base.
    QPainterPath shaft = roundedRect(QRectF(-1.4, -20, 2.8, 14), 0.8);
    fillShape(p, shaft, QColor(200, 204, 214));
    QPainterPath handle = roundedRect(QRectF(-3.6, -7, 7.2, 15.5), 3.0);
    fillShape(p, handle, QColor(232, 70, 40));
    p.setPen(QPen(QColor(255, 255, 255, 110), 1.0));
    p.drawLine(QPointF(-1.2, -4.5), QPointF(-1.2, 5.5));
    p.restore();
    return c.done();
}

QImage glyphConvert()
{
    Canvas c;
    QPainter& p = c.p();
    // Each page is a sheet with its top right corner cut off 5 pixels in, plus a shaded fold
    // triangle. Pages are drawn in call order, so later pages cover earlier ones.
    auto page = [&](const QRectF& r, bool grid) {
        QPainterPath sheet;
        const double ear = 5.0;
        sheet.moveTo(r.topLeft());
        sheet.lineTo(r.right() - ear, r.top());
        sheet.lineTo(r.right(), r.top() + ear);
        sheet.lineTo(r.bottomRight());
        sheet.lineTo(r.bottomLeft());
        sheet.closeSubpath();
        shadow(p, sheet);
        p.setBrush(QColor(252, 252, 255));
        p.setPen(QPen(QColor(90, 90, 110), 1.0));
        p.drawPath(sheet);
        p.setBrush(QColor(214, 218, 230));
        QPainterPath fold;
        fold.moveTo(r.right() - ear, r.top());
        fold.lineTo(r.right() - ear, r.top() + ear);
        fold.lineTo(r.right(), r.top() + ear);
        p.drawPath(fold);
        if (!grid)
            return;
        p.setPen(QPen(QColor(120, 150, 200), 0.8));
        // For a page from y 1.5 to 20.5 the lines fall at 9.5, 13 and 16.5. The next one, at 20,
        // fails the bottom - 1 = 19.5 test.
        for (double y = r.top() + 8; y < r.bottom() - 1; y += 3.5)
            p.drawLine(QPointF(r.left() + 2, y), QPointF(r.right() - 2, y));
        p.drawLine(QPointF(r.left() + 6.5, r.top() + 7), QPointF(r.left() + 6.5, r.bottom() - 2));
    };
    page(QRectF(3.5, 1.5, 15, 19), true);
    page(QRectF(9.5, 6.5, 15, 19), true);

    // Arrow out of the files, to the right.
    QPainterPath arrow;
    // The arrow is drawn last so it sits over both pages.
    arrow.moveTo(13.5, 20.5);
    arrow.lineTo(21.5, 20.5);
    arrow.lineTo(21.5, 16);
    arrow.lineTo(30, 23);
    arrow.lineTo(21.5, 30);
    arrow.lineTo(21.5, 25.5);
    arrow.lineTo(13.5, 25.5);
    arrow.closeSubpath();
    fillShape(p, arrow, QColor(246, 136, 24));
    return c.done();
}

QImage glyphFormatArrow()
{
    // At 10 x 10 there is no shadow or gradient; the arrow is filled flat with a thin dark edge.
    Canvas c(10);
    QPainterPath arrow;
    arrow.moveTo(1.0, 2.5);
    arrow.lineTo(9.0, 2.5);
    arrow.lineTo(5.0, 7.5);
    arrow.closeSubpath();
    QPainter& p = c.p();
    p.setBrush(QColor(232, 28, 28));
    p.setPen(QPen(QColor(120, 0, 0), 0.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(arrow);
    return c.done();
}

QImage glyphStop()
{
    Canvas c;
    QPainter& p = c.p();
    discButton(p, {16, 15.5}, 13.0, kRed);
    p.setPen(QPen(QColor(120, 0, 0, 120), 1.0));
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(10.5, 8.5, 4, 14), 1.0, 1.0);
    p.drawRoundedRect(QRectF(17.5, 8.5, 4, 14), 1.0, 1.0);
    return c.done();
}

QImage glyphHelp()
{
    Canvas c;
    QPainter& p = c.p();
    discButton(p, {16, 15.5}, 13.0, kBlue);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setBold(true);
    font.setPixelSize(20);
    p.setFont(font);
    const QRectF box(2, 2.5, 28, 26);
    p.setPen(QColor(0, 30, 90, 140));
    // The dark copy is drawn first, shifted 0.6 right and 0.9 down, so the white mark drawn over
    // it shows a drop shadow.
    p.drawText(box.translated(0.6, 0.9), Qt::AlignCenter, QStringLiteral("?"));
    p.setPen(Qt::white);
    p.drawText(box, Qt::AlignCenter, QStringLiteral("?"));
    return c.done();
}

QImage glyphHome()
{
    Canvas c;
    QPainter& p = c.p();
    // Chimney first, so the roof covers its foot.
    fillShape(p, roundedRect(QRectF(21, 4, 4, 8), 0.5), QColor(170, 90, 60));
    // The walls go on before the roof so the eaves overlap their top edge. The door is drawn after
    // the roof and the windows last.
    QPainterPath walls = roundedRect(QRectF(7, 14, 18, 14.5), 0.8);
    fillShape(p, walls, QColor(246, 236, 208));
    QPainterPath roof;
    roof.moveTo(2.5, 16.5);
    roof.lineTo(16, 3.5);
    roof.lineTo(29.5, 16.5);
    roof.lineTo(27, 18.5);
    roof.lineTo(16, 8);
    roof.lineTo(5, 18.5);
    roof.closeSubpath();
    fillShape(p, roof, kRed);
    fillShape(p, roundedRect(QRectF(13.5, 19.5, 5.5, 9), 0.6), QColor(150, 86, 40));
    p.setBrush(QColor(140, 200, 250));
    p.setPen(QPen(QColor(80, 80, 100), 0.8));
    p.drawRect(QRectF(9.5, 17.5, 3, 3));
    p.drawRect(QRectF(20.5, 17.5, 3, 3));
    return c.done();
}

QImage glyphBrowseFolder()
{
    // The browse glyph uses a 24 x 24 canvas and an open folder with no badge.
    Canvas c(24);
    folder(c.p(), QRectF(1.0, 2.5, 21, 19), true);
    return c.done();
}

} // namespace artwork
