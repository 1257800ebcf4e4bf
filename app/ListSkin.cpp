/*
 * Skins the workbook list in two independent parts. SkinnedHeader paints its sections into an
 * off-screen picture in the classic style, turns every button-face pixel transparent and lays the
 * picture over an outlined fill of HeaderBackColor, so only the face takes the skin's colour.
 * ListTexturePainter watches the list's viewport and draws the texture ahead of each paint, so the
 * rows land on top of it. HookHeaderPaint and InstallListTexture are the entry points.
 */
#include "app/ListSkin.h"

#include "list/WorkbookList.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QStyleFactory>

namespace tabulo {

namespace {

// Paints the texture under the list before the list draws its rows.
class ListTexturePainter : public QObject {
public:
    // Parented to the viewport, so it is deleted with the viewport and needs no other owner.
    ListTexturePainter(QWidget* viewport, const QImage& texture)
        : QObject(viewport), viewport_(viewport), texture_(texture)
    {
        viewport_->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == viewport_ && event->type() == QEvent::Paint && !texture_.isNull()) {
            // The whole texture goes into the part being repainted, stretched, not tiled.
            QPainter painter(viewport_);
            painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
            painter.drawImage(static_cast<QPaintEvent*>(event)->rect(), texture_);
        }
        // The event is never consumed, so the viewport still gets its paint and draws the rows
        // over the texture.
        return QObject::eventFilter(watched, event);
    }

private:
    // Kept to tell the viewport's events apart from those of other watched objects.
    QWidget* viewport_;
    QImage texture_;
};

} // namespace

SkinnedHeader::SkinnedHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent)
{
    // The fill replaces the button face of classic sections; a themed style paints
    // gradients that no single colour would find. The style belongs to the header.
    if (QStyle* classic = QStyleFactory::create(QStringLiteral("Windows"))) {
        classic->setParent(this);
        setStyle(classic);
    }
}

QImage SkinnedHeader::OwnPaint() const
{
    const QWidget* client = viewport();
    const qreal ratio = client->devicePixelRatioF();
    // The picture is in device pixels, so a 2.0 ratio on a 100 x 20 viewport gives 200 x 40, drawn
    // back at 100 x 20.
    QImage own((QSizeF(client->size()) * ratio).toSize(), QImage::Format_RGB32);
    own.setDevicePixelRatio(ratio);
    // Beyond the last section the header shows its button face as well.
    own.fill(palette().color(QPalette::Button));
    QPainter painter(&own);
    painter.setFont(font());
    // Sections are walked in visual order, so moved columns are drawn where they appear on screen.
    for (int visual = 0; visual < count(); ++visual) {
        const int logical = logicalIndex(visual);
        if (isSectionHidden(logical))
            continue;
        const QRect section(sectionViewportPosition(logical), 0, sectionSize(logical), client->height());
        // Sections scrolled wholly out of view are skipped.
        if (section.right() < 0 || section.left() >= client->width())
            continue;
        // save and restore keep one section's painter changes from reaching the next.
        painter.save();
        paintSection(&painter, section, logical);
        painter.restore();
    }
    return own;
}

void SkinnedHeader::paintEvent(QPaintEvent*)
{
    QImage keyed = OwnPaint().convertToFormat(QImage::Format_ARGB32);
    // Alpha is masked off on both sides, so only the red, green and blue values have to match.
    const QRgb face = palette().color(QPalette::Button).rgb() & RGB_MASK;
    for (int y = 0; y < keyed.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(keyed.scanLine(y));
        for (int x = 0; x < keyed.width(); ++x) {
            if ((row[x] & RGB_MASK) == face)
                row[x] = 0;
        }
    }
    QPainter painter(viewport());
    const QRect client = viewport()->rect();
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(HeaderBackColor);
    // The filled rectangle lies under the keyed picture, so every transparent pixel shows
    // HeaderBackColor. The -1 adjustment keeps the right and bottom outline inside the viewport.
    painter.drawRect(client.adjusted(0, 0, -1, -1));
    painter.drawImage(QPoint(0, 0), keyed);
}

SkinnedHeader* HookHeaderPaint(WorkbookList* list, const QColor& colour)
{
    auto* header = new SkinnedHeader(list);
    header->HeaderBackColor = colour;
    list->SetHeaderView(header);
    // Forces a repaint so the new colour shows at once.
    header->viewport()->update();
    return header;
}

void InstallListTexture(WorkbookList* list, const QImage& texture)
{
    QWidget* viewport = list->viewport();
    // Without this the viewport would clear itself and cover the texture.
    viewport->setAutoFillBackground(false);
    QPalette palette = list->palette();
    palette.setColor(QPalette::Text, ListTextColour());
    list->setPalette(palette);
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    list->setFont(font);
    // The pointer is not kept: the painter lives as long as the viewport that owns it.
    new ListTexturePainter(viewport, texture);
}

} // namespace tabulo
