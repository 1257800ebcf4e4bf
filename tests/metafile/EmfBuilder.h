/*
 * Builds enhanced metafiles in memory for the tests. Callers chain record(), raw() or the
 * conveniences built on them; each appends one padded record to records_ and bumps count_. bytes()
 * then puts a header before those records and an end-of-file record after them. The header's size,
 * record count and frame come from what was gathered and from the constructor or frame(). bytes()
 * leaves the builder unchanged, so it may be called, more records added, and called again.
 */
#pragma once

// Writes small enhanced metafiles for the tests, record by record, so each test shows the
// records it plays instead of hiding them in a binary blob.

#include "formats/EmfRecordTypes.h"

#include <QByteArray>
#include <QColor>
#include <QRect>
#include <QSize>
#include <QString>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace tabulo::test {

// Short names of the record types the tests write; the numbers are the player's own.
enum : uint32_t {
    kPolygon = emf::EMR_POLYGON,
    kPolyline = emf::EMR_POLYLINE,
    kSetWindowExt = emf::EMR_SETWINDOWEXTEX,
    kSetWindowOrg = emf::EMR_SETWINDOWORGEX,
    kSetViewportExt = emf::EMR_SETVIEWPORTEXTEX,
    kSetViewportOrg = emf::EMR_SETVIEWPORTORGEX,
    kEof = emf::EMR_EOF,
    kSetMapMode = emf::EMR_SETMAPMODE,
    kSetBkMode = emf::EMR_SETBKMODE,
    kSetTextAlign = emf::EMR_SETTEXTALIGN,
    kSetTextColor = emf::EMR_SETTEXTCOLOR,
    kSetBkColor = emf::EMR_SETBKCOLOR,
    kMoveTo = emf::EMR_MOVETOEX,
    kExcludeClipRect = emf::EMR_EXCLUDECLIPRECT,
    kIntersectClipRect = emf::EMR_INTERSECTCLIPRECT,
    kSaveDc = emf::EMR_SAVEDC,
    kRestoreDc = emf::EMR_RESTOREDC,
    kSetWorldTransform = emf::EMR_SETWORLDTRANSFORM,
    kModifyWorldTransform = emf::EMR_MODIFYWORLDTRANSFORM,
    kSelectObject = emf::EMR_SELECTOBJECT,
    kCreatePen = emf::EMR_CREATEPEN,
    kCreateBrush = emf::EMR_CREATEBRUSHINDIRECT,
    kDeleteObject = emf::EMR_DELETEOBJECT,
    kEllipse = emf::EMR_ELLIPSE,
    kRectangle = emf::EMR_RECTANGLE,
    kLineTo = emf::EMR_LINETO,
    kBeginPath = emf::EMR_BEGINPATH,
    kEndPath = emf::EMR_ENDPATH,
    kFillPath = emf::EMR_FILLPATH,
    kSelectClipPath = emf::EMR_SELECTCLIPPATH,
    kComment = emf::EMR_GDICOMMENT,
    kExtSelectClipRgn = emf::EMR_EXTSELECTCLIPRGN,
    kStretchDibits = emf::EMR_STRETCHDIBITS,
    kCreateFont = emf::EMR_EXTCREATEFONTINDIRECTW,
    kTextOutW = emf::EMR_EXTTEXTOUTW,
    kPolygon16 = emf::EMR_POLYGON16,
    kPolyPolygon16 = emf::EMR_POLYPOLYGON16,
};

constexpr uint32_t kNullPen = emf::ENHMETA_STOCK_OBJECT | emf::NULL_PEN;
constexpr uint32_t kNullBrush = emf::ENHMETA_STOCK_OBJECT | emf::NULL_BRUSH;

inline uint32_t colorRef(QColor c)
{
    // Packs the colour with red in the low byte, then green and blue, and a zero top byte. For
    // example, QColor(0, 128, 255) gives 0x00FF8000.
    return uint32_t(c.red()) | uint32_t(c.green()) << 8 | uint32_t(c.blue()) << 16;
}

class EmfBuilder {
public:
    // A picture of `size` pixels on a reference device of one pixel per millimetre, so the
    // frame in 0.01 mm is the size times 100. With `micrometres` the header carries them.
    explicit EmfBuilder(QSize size = QSize(100, 100), bool micrometres = true) : size_(size), micrometres_(micrometres)
    {}

    // A header with explicit frame and reference device, for the nominal size.
    EmfBuilder& frame(QRect frameHmm, QSize devicePx, QSize deviceMm, QSize deviceUm = {})
    {
        frame_ = frameHmm;
        frameSet_ = true;
        devicePx_ = devicePx;
        deviceMm_ = deviceMm;
        deviceUm_ = deviceUm;
        // A header carries micrometres only when a micrometre size was given here, whatever the
        // constructor was told.
        micrometres_ = deviceUm.isValid();
        return *this;
    }

    EmfBuilder& record(uint32_t type, std::initializer_list<int64_t> words)
    {
        QByteArray body;
        // Each word is truncated to 32 bits, so negative values go in as two's complement; for
        // example, -1 becomes 0xFFFFFFFF.
        for (int64_t w : words)
            put32(body, uint32_t(w));
        return raw(type, body);
    }

    EmfBuilder& raw(uint32_t type, const QByteArray& body)
    {
        QByteArray r;
        put32(r, type);
        // The size counts the 8-byte type and size words plus the body rounded up to four bytes.
        // For example, a 6-byte body gives 8 + 6 + 2 = 16.
        put32(r, uint32_t(8 + body.size() + (4 - body.size() % 4) % 4));
        r += body;
        while (r.size() % 4)
            r.append('\0');
        records_ += r;
        // Counts only records added here; bytes() adds the header and end-of-file records to this.
        ++count_;
        return *this;
    }

    // Conveniences for the common records.
    EmfBuilder& solidBrush(uint32_t handle, QColor c)
    {
        // Creates the brush with style and hatch words of zero, then selects it under the same
        // handle so that later fills use it.
        record(kCreateBrush, {handle, 0, colorRef(c), 0});
        return record(kSelectObject, {handle});
    }
    EmfBuilder& noPen() { return record(kSelectObject, {kNullPen}); }
    EmfBuilder& rect(QRect r)
    {
        // The right and bottom are left + width and top + height, one past QRect::right() and
        // bottom(). For example, QRect(10, 10, 5, 5) is written as 10, 10, 15, 15.
        return record(kRectangle, {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()});
    }
    EmfBuilder& xform(uint32_t type, float m11, float m12, float m21, float m22, float dx, float dy, int mode = -1)
    {
        QByteArray b;
        for (float f : {m11, m12, m21, m22, dx, dy}) {
            uint32_t v;
            // The float's bits are copied unchanged, so the record holds IEEE single-precision
            // values.
            std::memcpy(&v, &f, 4);
            put32(b, v);
        }
        // A negative mode leaves the word out, giving the six-float body of a set-transform
        // record; a modify-transform record needs the mode after the matrix.
        if (mode >= 0)
            put32(b, uint32_t(mode));
        return raw(type, b);
    }
    EmfBuilder& font(uint32_t handle, int height, const QString& face, int escapement = 0, int weight = 400,
                     bool underline = false, bool italic = false)
    {
        QByteArray b;
        put32(b, handle);
        // Height, a width of 0 and the escapement written twice (escapement and orientation), then
        // weight, which fill the first five words after the handle.
        for (int v : {height, 0, escapement, escapement, weight})
            put32(b, uint32_t(v));
        b.append(char(italic ? 1 : 0));
        b.append(char(underline ? 1 : 0));
        b.append(2, '\0'); // strike-out, charset
        b.append(4, '\0'); // precision, clip precision, quality, pitch and family
        QByteArray name(64, '\0');
        // The face takes 64 bytes, 32 UTF-16 units. At most 31 are copied, so the last unit always
        // stays zero and ends the name.
        for (int i = 0; i < face.size() && i < 31; ++i) {
            name[2 * i] = char(face[i].unicode() & 0xFF);
            name[2 * i + 1] = char(face[i].unicode() >> 8);
        }
        b += name;
        raw(kCreateFont, b);
        return record(kSelectObject, {handle});
    }
    // EXTTEXTOUTW with a per-character advance array (empty: none).
    EmfBuilder& text(QPoint at, const QString& s, const std::vector<int>& dx, uint32_t options = 0, QRect rect = {})
    {
        QByteArray b;
        for (int v : {0, 0, -1, -1}) // bounds
            put32(b, uint32_t(v));
        put32(b, emf::GM_COMPATIBLE);
        put32(b, 0);
        put32(b, 0); // scales
        put32(b, uint32_t(at.x()));
        put32(b, uint32_t(at.y()));
        put32(b, uint32_t(s.size()));
        // Offsets count from the record's start: the 8 bytes raw() puts before the body, then the
        // 68 body bytes written before the string.
        const uint32_t offString = 8 + 68;
        // The UTF-16 string is padded to four bytes. For example, "abc" takes 6 bytes, padded to
        // 8, so the advances would begin at 76 + 8 = 84.
        const uint32_t stringBytes = uint32_t((s.size() * 2 + 3) / 4 * 4);
        put32(b, offString);
        put32(b, options);
        for (int v : {rect.left(), rect.top(), rect.left() + rect.width(), rect.top() + rect.height()})
            put32(b, uint32_t(rect.isNull() ? 0 : v));
        // An offset of zero says the record has no advance array.
        put32(b, dx.empty() ? 0 : offString + stringBytes);
        for (QChar c : s) {
            b.append(char(c.unicode() & 0xFF));
            b.append(char(c.unicode() >> 8));
        }
        while (b.size() % 4)
            b.append('\0');
        for (int d : dx)
            put32(b, uint32_t(d));
        return raw(kTextOutW, b);
    }

    QByteArray bytes() const
    {
        // By default the reference device is 1000 by 1000 pixels on 1000 by 1000 mm, one pixel per
        // millimetre as the constructor promises.
        const QSize dev = devicePx_.isValid() ? devicePx_ : QSize(1000, 1000);
        const QSize mm = deviceMm_.isValid() ? deviceMm_ : QSize(1000, 1000);
        const QSize um = deviceUm_.isValid() ? deviceUm_ : QSize(mm.width() * 1000, mm.height() * 1000);
        // QRect built from two corners makes right() equal to width times 100. For example, a 100
        // by 100 picture gets a frame of 0, 0 to 10000, 10000.
        const QRect fr = frameSet_ ? frame_ : QRect(QPoint(0, 0), QPoint(size_.width() * 100, size_.height() * 100));
        QByteArray h;
        // 88 bytes end after the millimetre size; 108 add three zero words and the micrometre
        // size.
        const uint32_t headerSize = micrometres_ ? 108 : 88;
        put32(h, emf::EMR_HEADER);
        put32(h, headerSize);
        for (int v : {0, 0, size_.width() - 1, size_.height() - 1})
            put32(h, uint32_t(v));
        for (int v : {fr.left(), fr.top(), fr.right(), fr.bottom()})
            put32(h, uint32_t(v));
        put32(h, emf::ENHMETA_SIGNATURE);
        put32(h, 0x10000);
        QByteArray tail;
        put32(tail, kEof);
        put32(tail, 20);
        put32(tail, 0);
        put32(tail, 16);
        put32(tail, 20);
        put32(h, uint32_t(headerSize + records_.size() + tail.size()));
        // Two more records than were added: the header and the end-of-file record.
        put32(h, uint32_t(count_ + 2));
        put32(h, 16); // handles (u16) and reserved (u16)
        // Description length, description offset and palette entries, all zero: the file carries
        // no description or palette.
        put32(h, 0);
        put32(h, 0);
        put32(h, 0);
        put32(h, uint32_t(dev.width()));
        put32(h, uint32_t(dev.height()));
        put32(h, uint32_t(mm.width()));
        put32(h, uint32_t(mm.height()));
        if (micrometres_) {
            // Pixel-format size, its offset and the OpenGL flag, zero, before the micrometre size.
            put32(h, 0);
            put32(h, 0);
            put32(h, 0);
            put32(h, uint32_t(um.width()));
            put32(h, uint32_t(um.height()));
        }
        return h + records_ + tail;
    }

private:
    static void put32(QByteArray& b, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            b.append(char((v >> (8 * i)) & 0xFF));
    }

    QSize size_;
    bool micrometres_;
    // Used only when frameSet_ is true; otherwise bytes() derives the frame from size_.
    QRect frame_;
    bool frameSet_ = false;
    // An invalid size means bytes() uses its default for that field.
    QSize devicePx_, deviceMm_, deviceUm_;
    QByteArray records_;
    int count_ = 0;
};

} // namespace tabulo::test
