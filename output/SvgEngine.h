#pragma once

// The SVG writer's paint engine, shared by the files that carry its parts: the document, its
// style classes and the device painted on (SvgPicture.cpp), the clip and the groups under it
// (SvgClip.cpp), fills and strokes (SvgShapes.cpp), images (SvgImages.cpp) and text
// (SvgText.cpp).

#include <QByteArray>
#include <QFont>
#include <QHash>
#include <QImage>
#include <QPaintEngine>
#include <QPainterPath>
#include <QPixmap>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QTransform>
#include <QVector>

#include <optional>

namespace tabulo {
class ByteSink;
}

namespace tabulo::svg {

// Writes what a painter draws as SVG elements. Everything is written in device pixels
// (the painter's transform applied here), so elements need no transform of their own
// except images and turned text.
class SvgEngine : public QPaintEngine {
public:
    SvgEngine() : QPaintEngine(PaintEngineFeatures(QPaintEngine::AllFeatures) & ~QPaintEngine::PerspectiveTransform) {}

    bool begin(QPaintDevice*) override { return true; }
    bool end() override
    {
        flushText();
        closeGroup();
        return true;
    }
    Type type() const override { return QPaintEngine::SVG; }

    void updateState(const QPaintEngineState& state) override;
    void drawPath(const QPainterPath& path) override { writeShape(path, true); }
    void drawPolygon(const QPointF* points, int count, PolygonDrawMode mode) override;
    void drawPixmap(const QRectF& r, const QPixmap& pixmap, const QRectF& sr) override
    {
        drawImage(r, pixmap.toImage(), sr, Qt::AutoColor);
    }
    void drawImage(const QRectF& r, const QImage& image, const QRectF& sr, Qt::ImageConversionFlags) override;
    void drawTextItem(const QPointF& p, const QTextItem& item) override;

    void writeDocument(const QSize& size, ByteSink& sink);

private:
    // Clip (SvgClip.cpp)
    void applyClip(Qt::ClipOperation op, const QPainterPath& device);
    bool clippedAwayWhole() const { return clipEnabled_ && clip_ && clip_->isEmpty(); }
    int clipPathId(const QPainterPath& clip);
    int currentClip();
    bool clippedAway(const QRectF& box);
    void enterClip();
    void closeGroup();

    // Document (SvgPicture.cpp)
    QByteArray styleClass(const QByteArray& declarations);

    // Shapes (SvgShapes.cpp)
    void writeShape(const QPainterPath& path, bool fill);
    void writeCut(const QPainterPath& device, bool fill, bool stroke, const QTransform& m);
    QByteArray fillDeclarations(const QPainterPath& device, bool rectangle) const;
    QByteArray strokeDeclarations(const QTransform& m) const;

    // Images (SvgImages.cpp)
    int imageId(const QImage& picture);

    // Text (SvgText.cpp)
    QByteArray textDeclarations(const QFont& font, double size);
    bool joinsText(const QByteArray& cls, const QTransform& m, int clip, QPointF at, double size, bool whole) const;
    void startText(const QByteArray& cls, const QTransform& m, bool upright, int clip, double y, bool whole);
    void flushText();

    // Body, styles and definitions, joined when the document is written.
    QByteArray body_;
    QByteArray styles_;
    QByteArray fontFaces_;
    QSet<QByteArray> families_;
    QByteArray defs_;
    QHash<QByteArray, int> classes_;
    QHash<QByteArray, int> clips_;
    QHash<QByteArray, int> images_;

    bool clipEnabled_ = false;
    std::optional<QPainterPath> clip_; // device pixels
    int clipId_ = 0;                   // of clip_, 0 = none
    bool clipActive_ = false;
    QRectF clipBounds_;                   // of clip_, device pixels
    std::optional<QRectF> clipRectangle_; // clip_ when it is an axis-aligned rectangle
    bool clipKnown_ = false;
    int openGroup_ = 0; // clip of the open <g>, 0 = none

    // Characters waiting to join the next ones on the same baseline.
    struct PendingText {
        QByteArray cls;
        QByteArray transform; // empty: positions are device pixels
        QTransform matrix;    // the painter's, which a run keeps for all its characters
        int clip = 0;
        double y = 0;
        QString text;
        QVector<double> xs;
        double end = 0; // where the last character ends
        bool open = false;
        bool whole = false; // written as it came, placed at its start only
    } text_;
};

} // namespace tabulo::svg
