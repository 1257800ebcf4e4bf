#include "output/SvgEngine.h"

#include "output/SvgMarkup.h"

#include <QFontMetricsF>
#include <QPaintDevice>
#include <QPainter>
#include <QRegularExpression>
#include <QTextItem>

#include <algorithm>
#include <cmath>
#include <utility>

namespace tabulo::svg {

namespace {

// For the faces the office substitutes for the common office faces (made with the same
// letter widths), rules that let a reader whose machine lacks the face use the face it
// stands for: the face is looked up by its full names first, then the twin's. Empty for
// other faces. (The style names one face only: Qt's renderer takes a list for one name.)
QByteArray fontFaceRules(const QString& family)
{
    static const std::pair<const char*, const char*> twins[] = {
        {"Carlito", "Calibri"},
        {"Caladea", "Cambria"},
        {"Liberation Sans Narrow", "Arial Narrow"},
        {"Liberation Sans", "Arial"},
        {"Liberation Serif", "Times New Roman"},
        {"Liberation Mono", "Courier New"},
    };
    for (const auto& [face, twin] : twins) {
        if (family.compare(QLatin1String(face), Qt::CaseInsensitive) != 0)
            continue;
        const QByteArray f(face), t(twin);
        QByteArray rules;
        const char* styles[][3] = {{"", "400", "normal"},
                                   {" Bold", "700", "normal"},
                                   {" Italic", "400", "italic"},
                                   {" Bold Italic", "700", "italic"}};
        for (const auto& style : styles)
            rules += "@font-face{font-family:'" + f + "';src:local('" + f + style[0] + "'),local('" + t + style[0]
                + "');font-weight:" + style[1] + ";font-style:" + style[2] + "}\n";
        return rules;
    }
    return {};
}

// Characters a browser must shape or reorder together: a text item holding one of them is
// written as one element placed at its start, never split into positioned characters.
bool needsWholeItem(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isSurrogate())
            return true;
        const QChar::Direction dir = c.direction();
        if (dir == QChar::DirR || dir == QChar::DirAL || dir == QChar::DirAN)
            return true;
        const QChar::Category cat = c.category();
        if (cat == QChar::Mark_NonSpacing || cat == QChar::Mark_SpacingCombining || cat == QChar::Mark_Enclosing)
            return true;
        const QChar::Script script = c.script();
        if (script == QChar::Script_Arabic || script == QChar::Script_Syriac || script == QChar::Script_Thaana
            || (script >= QChar::Script_Devanagari && script <= QChar::Script_Khmer))
            return true;
    }
    return false;
}

} // namespace

// The style of text in a font at a size in device pixels, in the pen's colour. A family's
// @font-face rules are written with its first use.
QByteArray SvgEngine::textDeclarations(const QFont& font, double size)
{
    // The face's name inside a quoted CSS string in an XML element: characters that would
    // end either are left out.
    static const QRegularExpression unsafe(QStringLiteral("[\\x00-\\x1f'\"\\\\;{}<>&]"));
    QString name = font.family();
    name.remove(unsafe);
    const QByteArray family = name.toUtf8();
    const QPen pen = painter()->pen();
    QByteArray declarations = paintDeclarations("fill", pen.color(), pen.color().alphaF() * painter()->opacity());
    declarations += ";font-family:'" + family + "';font-size:" + number(size) + "px";
    if (!families_.contains(family)) {
        families_.insert(family);
        fontFaces_ += fontFaceRules(font.family());
    }
    if (font.weight() != QFont::Normal)
        declarations += ";font-weight:" + QByteArray::number(std::clamp(int(font.weight()), 100, 900) / 100 * 100);
    if (font.italic())
        declarations += ";font-style:italic";
    return declarations;
}

// Characters join the element before them when they belong to the same run: a caller
// that places characters one by one draws a run's characters under one transform, and
// the next run (the next cell) under another. A step back or a wide gap also starts a
// new element, so that a reader copies separate strings as separate.
bool SvgEngine::joinsText(const QByteArray& cls, const QTransform& m, int clip, QPointF at, double size,
                          bool whole) const
{
    const bool follows = at.x() >= text_.end - 0.25 * size && at.x() <= text_.end + 2 * size;
    return text_.open && !text_.whole && !whole && text_.cls == cls && text_.matrix == m && text_.clip == clip
        && std::abs(text_.y - at.y()) < 0.005 && follows;
}

void SvgEngine::startText(const QByteArray& cls, const QTransform& m, bool upright, int clip, double y, bool whole)
{
    flushText();
    enterClip();
    text_.open = true;
    text_.cls = cls;
    text_.transform = upright ? QByteArray() : matrixText(m);
    text_.matrix = m;
    text_.clip = clip;
    text_.y = y;
    text_.whole = whole;
}

void SvgEngine::drawTextItem(const QPointF& p, const QTextItem& item)
{
    const QString text = item.text();
    const QPen pen = painter()->pen();
    if (pen.style() == Qt::NoPen)
        return;
    if (text.isEmpty()) {
        // glyphs without characters (a run given as glyph indices): their outlines
        QPaintEngine::drawTextItem(p, item);
        return;
    }
    if (clippedAwayWhole())
        return;
    const QFont font = item.font();
    const QTransform m = painter()->combinedTransform();
    // Upright and unmirrored text is written in device pixels; anything else keeps its
    // transform on the element.
    const bool upright = m.m12() == 0 && m.m21() == 0 && m.m11() > 0 && std::abs(m.m11() - m.m22()) < 1e-9;
    const double scale = upright ? m.m11() : 1;
    double size = font.pixelSize() > 0 ? font.pixelSize()
                                       : font.pointSizeF() * painter()->device()->logicalDpiY() / 72.0;
    size *= scale;
    const QByteArray declarations = textDeclarations(font, size);
    const QPointF at = upright ? m.map(p) : p;
    const QFontMetricsF metrics(font);

    // Letters the clip hides whole are left out: they are not in the picture, and a
    // renderer without clip paths would draw them.
    const int clip = currentClip();
    auto hidden = [&](double from, double to) {
        if (!upright || !clipActive_)
            return false;
        const QRectF box(from, at.y() - metrics.ascent() * scale, to - from,
                         (metrics.ascent() + metrics.descent()) * scale);
        return !box.intersects(clipBounds_);
    };
    const bool whole = needsWholeItem(text);
    const double width = metrics.horizontalAdvance(text) * scale;
    if (whole && hidden(at.x(), at.x() + width))
        return;

    const QByteArray cls = styleClass(declarations);
    if (!joinsText(cls, m, clip, at, size, whole))
        startText(cls, m, upright, clip, at.y(), whole);
    if (whole) {
        text_.text = text;
        text_.xs = {at.x()};
        flushText();
        return;
    }
    // Characters after the first of an item (the letters of a ligature) at the font's own
    // advances from its start.
    double x = at.x();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const double next = at.x() + metrics.horizontalAdvance(text.left(i + 1)) * scale;
        if (!hidden(x, next)) {
            text_.xs.push_back(x);
            text_.text.append(text.at(i));
        }
        x = next;
    }
    text_.end = at.x() + width;
}

void SvgEngine::flushText()
{
    if (!text_.open)
        return;
    text_.open = false;
    if (!text_.text.isEmpty()) {
        QByteArray& out = body_;
        out += "<text class=\"" + text_.cls + "\"";
        if (!text_.transform.isEmpty())
            out += " transform=\"" + text_.transform + "\"";
        out += " x=\"";
        for (double x : text_.xs) {
            appendNumber(out, x);
            out += ' ';
        }
        out.chop(1);
        out += "\" y=\"" + number(text_.y) + "\">";
        appendEscaped(out, text_.text);
        out += "</text>\n";
    }
    text_.text.clear();
    text_.xs.clear();
}

} // namespace tabulo::svg
