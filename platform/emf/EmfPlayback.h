#pragma once

// The player's record interpreter, shared by the files that carry its parts, one concern
// each: the walk and the dispatch (EmfPlayer.cpp), mapping and the device context's state
// (EmfPlaybackContext.cpp), clipping (EmfPlaybackClip.cpp), graphics objects
// (EmfPlaybackObjects.cpp), the painter's pen, brush and raster operation
// (EmfPlaybackPainter.cpp), shapes and lines (EmfPlaybackGeometry.cpp), path brackets and
// regions (EmfPlaybackPaths.cpp), bitmaps (EmfPlaybackBitmaps.cpp) and text
// (EmfPlaybackText.cpp).

#include "formats/EmfRecordTypes.h"
#include "platform/Metafile.h"
#include "platform/emf/EmfPlayer.h"
#include "platform/emf/EmfReader.h"
#include "platform/emf/EmfState.h"
#include "platform/emf/EmfText.h"

#include <QHash>

#include <optional>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <vector>

namespace tabulo::emf::playback {

inline constexpr uint32_t kMaxObjects = 65536;
// Coordinates beyond this are treated as a malformed transform rather than drawn.
inline constexpr double kMaxCoordinate = 1e9;

inline QColor colorRef(uint32_t v)
{
    return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
}

inline bool finite(const QTransform& t)
{
    const double v[] = {t.m11(), t.m12(), t.m21(), t.m22(), t.dx(), t.dy()};
    for (double x : v)
        if (!std::isfinite(x) || std::abs(x) > kMaxCoordinate)
            return false;
    return true;
}

// Whether a rectangle in target pixels lies where whole-pixel placement is exact; one
// beyond is drawn the general way, which the painter clips.
inline bool nearThePicture(const QRectF& device)
{
    return QRectF(-1e7, -1e7, 2e7, 2e7).contains(device);
}

inline QTransform readXform(const ByteReader& r, size_t at)
{
    return QTransform(r.f32(at), r.f32(at + 4), r.f32(at + 8), r.f32(at + 12), r.f32(at + 16), r.f32(at + 20));
}

inline QRectF readRectL(const ByteReader& r, size_t at)
{
    const double l = r.i32(at), t = r.i32(at + 4), rr = r.i32(at + 8), b = r.i32(at + 12);
    return QRectF(QPointF(l, t), QPointF(rr, b));
}

// A rectangle list region (RGNDATA) in device units.
QPainterPath readRegion(const ByteReader& r, size_t at, size_t size);

class Playback {
public:
    Playback(const QByteArray& bytes, QPainter& painter, const QRectF& target, PlaybackStats& stats)
        : reader_(bytes), painter_(painter), target_(target), stats_(stats)
    {
        text_.setMissingLetters(&stats.missingLetters);
    }

    void run();

private:
    void dispatch(const EmfRecord& rec);

    // Coordinates
    QTransform pageTransform() const;
    // Logical units straight to target pixels: world, page, then the frame onto the target.
    // ("Device" below means these target pixels: that is the device the picture plays on.)
    QTransform toDevice() const { return dc_.world * pageTransform() * deviceToTarget_; }
    double deviceScale() const;
    void fixIsotropic();

    // Painter
    void applyClip();
    void setClip(const QPainterPath& region, int mode);
    void clipToRect(const QRectF& logical, bool exclude);
    static QRectF clipRectOnPixels(const QTransform& t, const QRectF& logical);
    QPen makePen() const;
    QBrush makeBrush(const Brush& b) const;
    void prepare();
    void drawPath(const QPainterPath& logical, bool fill, bool stroke);
    void drawDevicePath(const QPainterPath& device, bool fill, bool stroke, const Brush* brush);
    QRect rasterOpBand(const QPainterPath& device) const;

    // Records, by concern; each takes the record types dispatch() routes to it.
    void mappingRecord(const EmfRecord& rec);
    void stateRecord(const EmfRecord& rec);
    void objectRecord(const EmfRecord& rec);
    void clipRecord(const EmfRecord& rec);
    void pathRecord(const EmfRecord& rec);
    void shapeRecord(const EmfRecord& rec);
    void regionRecord(const EmfRecord& rec);
    std::vector<QPointF> readPoints(const ByteReader& r, size_t at, uint32_t count, bool small);
    void polyRecord(const EmfRecord& rec, bool small);
    void polyPolyRecord(const EmfRecord& rec, bool small);
    void arcRecord(const EmfRecord& rec);
    void selectObject(uint32_t handle);
    void createObject(uint32_t handle, GdiObject object);
    void stockObject(uint32_t index);
    void bitmapRecord(const EmfRecord& rec);
    QImage decodeOnce(const ByteReader& info, const ByteReader& bits, bool keepAlpha = false);
    // transparent: a picture with transparency, which the office smooths whenever it draws it
    // smaller than its pixels.
    void blit(const QImage& image, const QRectF& src, const QRectF& destLogical, uint32_t rop, double opacity = 1.0,
              bool transparent = false);
    void ropFill(const QRectF& destLogical, uint32_t rop);
    QImage shrunkToDevice(const QImage& image, const QRectF& src, const QTransform& t, QSize size,
                          bool transparent) const;
    bool takesPendingMask(const EmfRecord& rec) const;
    void flushPendingMask();
    void textRecord(const EmfRecord& rec);
    Brush patternBrush(const ByteReader& r, bool mono);
    void skip(uint32_t type) { ++stats_.skipped[type]; }

    EmfReader reader_;
    QPainter& painter_;
    QRectF target_;
    PlaybackStats& stats_;

    QTransform deviceToTarget_;
    DeviceContext dc_;
    std::vector<DeviceContext> saved_;
    std::vector<GdiObject> objects_;
    std::vector<Palette> palettes_;
    bool clipDirty_ = true;

    bool inPath_ = false;
    QPainterPath path_; // device units
    TextRenderer text_;
    QHash<QByteArray, QImage> decoded_; // bitmaps by their bytes' digest

    // A picture with transparency comes as two bitmaps on the same rectangle: its mask ORed
    // onto the page (white where the picture is opaque, greys where it is partly so), then
    // the picture ANDed. The office takes the pair for one picture whose opacity is the
    // mask's grey; combined literally, every partly transparent pixel (a chart's light
    // gridlines, its edges' smoothing) came out in the picture's full, dark colour. The
    // mask waits here for the record after it.
    struct PendingMask {
        QImage image;
        QRectF src;
        QRectF dest;
    };
    std::optional<PendingMask> pendingMask_;
};

} // namespace tabulo::emf::playback
