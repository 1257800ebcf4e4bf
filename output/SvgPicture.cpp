/*
 * Holds the SVG engine's document step and the paint device that WriteSvg paints on. WriteSvg
 * creates an SvgDevice whose engine gathers style classes, definitions and body while the caller's
 * painter draws. Once the painter is destroyed, the engine's end() has flushed pending text and
 * closed the open group. writeDocument() then joins the head, styles, definitions, body and
 * closing tag into the sink.
 */
#include "output/SvgPicture.h"

#include "output/SaveFile.h"
#include "output/SvgEngine.h"

#include <QPaintDevice>
#include <QPainter>

#include <limits>

namespace tabulo {

namespace svg {

// The class of the elements drawn with these declarations, written on first use.
QByteArray SvgEngine::styleClass(const QByteArray& declarations)
{
    auto it = classes_.find(declarations);
    if (it == classes_.end()) {
        // Ids count from 0 in order of first use: the first distinct declarations become .s0 and
        // the next .s1, while repeated declarations reuse their class.
        const int id = int(classes_.size());
        it = classes_.insert(declarations, id);
        styles_ += ".s" + QByteArray::number(id) + "{" + declarations + "}\n";
    }
    return "s" + QByteArray::number(*it);
}

void SvgEngine::writeDocument(const QSize& size, ByteSink& sink)
{
    const QByteArray w = QByteArray::number(size.width()), h = QByteArray::number(size.height());
    QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                      "version=\"1.1\" width=\""
        + w + "\" height=\"" + h + "\" viewBox=\"0 0 " + w + " " + h + "\" xml:space=\"preserve\">\n";
    // Spaces in text are kept as they are (xml:space on the root says so to older readers).
    const QByteArray textRule = families_.isEmpty() ? QByteArray() : QByteArray("text{white-space:pre}\n");
    // A style block is written only when at least one class exists; the font faces and the text
    // rule are placed inside it.
    if (!styles_.isEmpty())
        head += "<style type=\"text/css\">\n" + fontFaces_ + textRule + styles_ + "</style>\n";
    if (!defs_.isEmpty())
        head += "<defs>\n" + defs_ + "</defs>\n";
    // A sink that throws stops the document part-way; the exception reaches WriteSvg's caller.
    sink.write(head.constData(), std::size_t(head.size()));
    sink.write(body_.constData(), std::size_t(body_.size()));
    static const char tail[] = "</svg>\n";
    // sizeof tail counts the terminating zero, which is not written.
    sink.write(tail, sizeof tail - 1);
}

} // namespace svg

namespace {

class SvgDevice : public QPaintDevice {
public:
    explicit SvgDevice(const QSize& size) : size_(size) {}
    ~SvgDevice() override = default;
    // engine_ is mutable, so this const override can hand out a non-const engine.
    QPaintEngine* paintEngine() const override { return &engine_; }
    svg::SvgEngine& engine() { return engine_; }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        // A point is a pixel, as in the raster pictures at 100 per cent.
        switch (metric) {
        case PdmWidth: return size_.width();
        case PdmHeight: return size_.height();
        // At 72 dots per inch a width of 720 pixels is 254 millimetres.
        case PdmWidthMM: return qRound(size_.width() * 25.4 / 72);
        case PdmHeightMM: return qRound(size_.height() * 25.4 / 72);
        case PdmNumColors: return std::numeric_limits<int>::max();
        case PdmDepth: return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY: return 72;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return int(devicePixelRatioFScale());
        default: return QPaintDevice::metric(metric);
        }
    }

private:
    QSize size_;
    mutable svg::SvgEngine engine_;
};

} // namespace

void WriteSvg(const QSize& size, const std::function<void(QPainter&)>& paint, ByteSink& sink)
{
    SvgDevice device(size);
    {
        QPainter painter(&device);
        paint(painter);
    }
    device.engine().writeDocument(size, sink);
}

} // namespace tabulo
