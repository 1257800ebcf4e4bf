#include "convert/CaptureWorksheet.h"

#include "convert/ParseDecimal.h"

#include "output/PdfPicture.h"
#include "output/SvgPicture.h"

#include "platform/Bitmap.h"
#include "platform/ClipboardDib.h"
#include "platform/Metafile.h"
#include "platform/PrintedPage.h"

#include <QElapsedTimer>
#include <QPainter>

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>

namespace tabulo {

namespace {

void emptyClipboard(Clipboard& clipboard)
{
    clipboard.open();
    clipboard.empty();
    clipboard.close();
}

// After a failure the clipboard may still be open (by us or by the server's copy); it must
// be emptied anyway, and a second failure must not hide the first.
void emptyClipboardQuietly(Clipboard& clipboard) noexcept
{
    try {
        if (clipboard.isOpen())
            clipboard.close();
        emptyClipboard(clipboard);
    } catch (...) {}
}

// What the first picture format on the clipboard gave: a metafile, the office's bitmap (when
// the caller takes one), or neither (a bitmap came first and is not used: the picture is
// blank).
struct ClipboardPicture {
    std::optional<Metafile> metafile;
    QImage bitmap;
    QByteArray printed;
};

ClipboardPicture loadPicture(Clipboard& clipboard, bool takeBitmap)
{
    clipboard.open();
    struct Closer {
        Clipboard& c;
        ~Closer() { c.close(); }
    } closer{clipboard};

    for (int format : clipboard.formats()) {
        switch (format) {
        case ClipboardMetafilePicture:
        case ClipboardEnhancedMetafile:
            if (!clipboard.hasFormat(ClipboardEnhancedMetafile))
                throw std::runtime_error("The clipboard holds a metafile without enhanced-metafile data");
            return {Metafile::fromEmf(clipboard.data(ClipboardEnhancedMetafile)), {}, {}};
        case ClipboardBitmap:
        case ClipboardDib:
            if (takeBitmap && clipboard.hasFormat(ClipboardDib)) {
                // A bitmap is rendered by the server only when it is read, and may come to nothing.
                const QByteArray dib = clipboard.data(ClipboardDib);
                if (dib.isEmpty())
                    throw std::runtime_error("The server offered neither a metafile nor a bitmap of the sheet");
                QImage bitmap = ImageFromClipboardDib(dib);
                if (bitmap.isNull())
                    throw std::runtime_error("The clipboard's bitmap cannot be read");
                return {std::nullopt, std::move(bitmap), {}};
            }
            return {};
        case ClipboardPrintedRange: {
            QByteArray printed = clipboard.data(ClipboardPrintedRange);
            if (printed.isEmpty())
                throw std::runtime_error("The clipboard's print of the sheet is empty");
            return {std::nullopt, {}, std::move(printed)};
        }
        default: break;
        }
    }
    throw std::runtime_error("The clipboard holds no picture in a supported format");
}

std::int32_t readInt(const AutomationObject& application, std::initializer_list<const char*> chain)
{
    AutomationObject object = application;
    auto it = chain.begin();
    for (std::size_t i = 0; i + 1 < chain.size(); ++i, ++it)
        object = object.getObject(QString::fromLatin1(*it));
    return variantToInt32(object.get(QString::fromLatin1(*it)));
}

// The cells of the active sheet the capture pictures.
AutomationObject pictured(const AutomationObject& application, const CaptureInputs& inputs)
{
    const AutomationObject active = application.getObject(QStringLiteral("ActiveSheet"));
    if (inputs.range.isEmpty())
        return active.getObject(QStringLiteral("UsedRange"));
    return active.getObject(QStringLiteral("Range"), {inputs.range});
}

class Stopwatch {
public:
    explicit Stopwatch(std::int64_t* sink) : sink_(sink) { timer_.start(); }
    ~Stopwatch()
    {
        if (sink_)
            *sink_ += timer_.nsecsElapsed();
    }

private:
    std::int64_t* sink_;
    QElapsedTimer timer_;
};

} // namespace

int ScaledLength(long double scalePercent, int length)
{
    const long double scaled = std::nearbyint(scalePercent / 100.0L * static_cast<long double>(length));
    if (!std::isfinite(scaled) || scaled < 0 || scaled > std::numeric_limits<int>::max())
        throw std::range_error("The scale gives a picture size out of range");
    return static_cast<int>(scaled);
}

bool CaptureSheet(const CaptureInputs& inputs, int index, Clipboard& clipboard, const AutomationObject& application,
                  CapturedSheet& sheet, QString* refusal, RunTimes* times, bool takeBitmapWithoutMetafile)
{
    if (inputs.pump)
        inputs.pump();
    emptyClipboard(clipboard);

    // The server's copy lands on the clipboard current on this thread.
    CurrentClipboardScope scope(clipboard);
    const std::int32_t n = index + 1;
    try {
        Stopwatch watch(times ? &times->server : nullptr);
        application.getObject(QStringLiteral("WorkSheets"), {n}).call(QStringLiteral("Activate"));
        pictured(application, inputs).call(QStringLiteral("Select"));
    } catch (const std::exception& e) {
        emptyClipboardQuietly(clipboard);
        if (refusal)
            *refusal = QString::fromUtf8(e.what());
        return false;
    }

    int height, width;
    {
        Stopwatch watch(times ? &times->server : nullptr);
        sheet.left = readInt(application, {"ActiveSheet", "PageSetup", "LeftMargin"});
        sheet.right = readInt(application, {"ActiveSheet", "PageSetup", "RightMargin"});
        sheet.top = readInt(application, {"ActiveSheet", "PageSetup", "TopMargin"});
        sheet.bottom = readInt(application, {"ActiveSheet", "PageSetup", "BottomMargin"});
        const AutomationObject range = pictured(application, inputs);
        height = variantToInt32(range.get(QStringLiteral("Height")));
        width = variantToInt32(range.get(QStringLiteral("Width")));
        if (inputs.readRange)
            sheet.range = std::get<QString>(range.get(QStringLiteral("Address")));
    }
    sheet.picture.setHeight(height);
    sheet.picture.setWidth(width);
    sheet.scalePercent = ParseDecimal(inputs.scalePercent());
    // The picture's size follows from the range's points and the scale: one too large for
    // memory is refused now, before the office copies a range that may be every cell of
    // the sheet, band after band.
    QSize framed;
    FramedTarget(sheet, &framed);
    CheckPictureMemory(framed.width(), framed.height(), 32);

    try {
        Stopwatch watch(times ? &times->server : nullptr);
        application.getObject(QStringLiteral("Selection")).call(QStringLiteral("Copy"));
    } catch (const std::exception& e) {
        emptyClipboardQuietly(clipboard);
        if (refusal)
            *refusal = QString::fromUtf8(e.what());
        return false;
    }

    try {
        ClipboardPicture picture;
        {
            Stopwatch watch(times ? &times->clipboard : nullptr);
            picture = loadPicture(clipboard, takeBitmapWithoutMetafile);
        }
        // A bitmap on the clipboard that is not taken leaves an empty metafile of the
        // range's size, which draws nothing: the picture comes out white.
        sheet.picture = picture.metafile ? std::move(*picture.metafile) : Metafile();
        sheet.bitmap = std::move(picture.bitmap);
        sheet.printed = std::move(picture.printed);
        sheet.picture.setHeight(height);
        sheet.picture.setWidth(width);
    } catch (...) {
        emptyClipboardQuietly(clipboard);
        throw;
    }
    emptyClipboard(clipboard);
    return true;
}

namespace {

// The sheet's picture in its place: the metafile played, clipped to the range, or the
// office's bitmap stretched over it when it offered no metafile. The bitmap is softer than
// a metafile would be, but it is the sheet. The office's print, when it copied nothing, is
// drawn at the target's size in pixels, so that it takes the same place as a metafile would;
// a vector picture takes it at twice that (sharper when zoomed), as long as that stays small.
void drawSheet(QPainter& painter, const CapturedSheet& sheet, const QRect& target, bool vector = false)
{
    if (!sheet.printed.isEmpty()) {
        constexpr qint64 sharperPrintPixels = 16 * 1024 * 1024;
        const int density = vector && 4 * qint64(target.width()) * target.height() <= sharperPrintPixels ? 2 : 1;
        if (!DrawPrintedPage(painter, sheet.printed, target, density))
            throw std::runtime_error("The office's print of the worksheet cannot be read");
    } else if (!sheet.bitmap.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, sheet.bitmap);
    } else if (!sheet.picture.isEmpty()) {
        painter.setClipRect(target);
        sheet.picture.play(painter, sheet.picture.playArea(target));
    }
}

} // namespace

QRect FramedTarget(const CapturedSheet& sheet, QSize* framed)
{
    const Metafile& picture = sheet.picture;
    const int scaledWidth = ScaledLength(sheet.scalePercent, picture.width());
    const int scaledHeight = ScaledLength(sheet.scalePercent, picture.height());
    // A range that comes to no pixels would give a picture of its margins alone, or of
    // nothing: the worksheet is reported, not written as if it had been pictured.
    if (scaledWidth <= 0 || scaledHeight <= 0)
        throw BitmapError(QStringLiteral("The worksheet's picture is empty: its used range of %1 x %2 points "
                                         "comes to %3 x %4 pixels at this scale")
                              .arg(picture.width())
                              .arg(picture.height())
                              .arg(scaledWidth)
                              .arg(scaledHeight)
                              .toStdString());
    const std::int64_t framedWidth = std::int64_t(scaledWidth) + sheet.left + sheet.right;
    const std::int64_t framedHeight = std::int64_t(scaledHeight) + sheet.top + sheet.bottom;
    if (framedWidth < 0 || framedHeight < 0 || framedWidth > std::numeric_limits<int>::max()
        || framedHeight > std::numeric_limits<int>::max())
        throw BitmapError("The framed picture's size is out of range");
    if (framed)
        *framed = QSize(int(framedWidth), int(framedHeight));
    return QRect(sheet.left, sheet.top, scaledWidth, scaledHeight);
}

Bitmap ComposeWorksheet(const CapturedSheet& sheet)
{
    QSize size;
    const QRect target = FramedTarget(sheet, &size);
    CheckPictureMemory(size.width(), size.height(), 32);
    Bitmap framed(size.width(), size.height(), 32);
    // Played straight into its place in the white framed picture, clipped to the scaled
    // area: the same pixels as playing into a white scaled bitmap and copying that one to
    // one at (left, top), without a second picture in memory.
    if (!framed.isNull()) {
        QPainter painter(&framed.image());
        drawSheet(painter, sheet, target);
    }
    return framed;
}

void PaintWorksheet(QPainter& painter, const CapturedSheet& sheet)
{
    QSize size;
    const QRect target = FramedTarget(sheet, &size);
    painter.fillRect(QRect(QPoint(0, 0), size), Qt::white);
    drawSheet(painter, sheet, target, true);
}

void WriteVectorWorksheet(const CapturedSheet& sheet, ConversionFormat format, const QString& title, ByteSink& sink)
{
    QSize size;
    FramedTarget(sheet, &size);
    const auto paint = [&sheet](QPainter& painter) { PaintWorksheet(painter, sheet); };
    if (format == ConversionFormat::Svg)
        WriteSvg(size, paint, sink);
    else if (format == ConversionFormat::Pdf)
        WritePdf(size, title, paint, sink);
    else
        throw std::invalid_argument("Not a vector format");
}

bool CaptureWorksheet(const CaptureInputs& inputs, int index, Clipboard& clipboard, const AutomationObject& application,
                      OutputHolders& holders, QString* refusal, RunTimes* times,
                      const std::function<void()>& beforeAssign)
{
    CapturedSheet sheet;
    if (!CaptureSheet(inputs, index, clipboard, application, sheet, refusal, times))
        return false;
    Bitmap framed;
    {
        Stopwatch watch(times ? &times->playback : nullptr);
        framed = ComposeWorksheet(sheet);
    }
    if (beforeAssign)
        beforeAssign();
    Stopwatch watch(times ? &times->holders : nullptr);
    holders.bitmap.Assign(framed);
    holders.jpeg.Assign(framed);
    holders.png.Assign(framed);
    return true;
}

} // namespace tabulo
