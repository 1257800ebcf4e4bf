#include "app/ListSkin.h"

#include "list/WorkbookList.h"
#include "resources/Artwork.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QPainter>

using namespace tabulo;

namespace {

const QColor kFill(220, 230, 244);

QImage Grab(QWidget* widget, const QRect& part = QRect())
{
    QImage image(widget->size(), QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    const QRect region = part.isNull() ? widget->rect() : part;
    // render() puts the region's top-left at the offset given.
    widget->render(&painter, region.topLeft(), QRegion(region));
    painter.end();
    return image;
}

// The header keeps every pixel it drew itself except those of the button-face colour,
// which show the fill, or the black outline on the header's edge.
void ExpectSkinnedHeader(SkinnedHeader* header)
{
    const QImage own = header->OwnPaint().convertToFormat(QImage::Format_RGB32);
    const QImage shown = Grab(header->viewport());
    ASSERT_EQ(own.size(), shown.size());
    const QRgb face = header->palette().color(QPalette::Button).rgb();
    int filled = 0, kept = 0, wrong = 0;
    for (int y = 0; y < own.height(); ++y) {
        for (int x = 0; x < own.width(); ++x) {
            const bool edge = x == 0 || y == 0 || x == own.width() - 1 || y == own.height() - 1;
            if (own.pixel(x, y) == face) {
                const QRgb expected = edge ? qRgb(0, 0, 0) : kFill.rgb();
                (shown.pixel(x, y) == expected ? filled : wrong) += 1;
            } else {
                (shown.pixel(x, y) == own.pixel(x, y) ? kept : wrong) += 1;
            }
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(filled, own.width() * own.height() / 2) << "most of the header is the fill";
    EXPECT_GT(kept, 0) << "text and dividers are still there";
}

} // namespace

TEST(ListSkin, HeaderIsFilledWithItsColourAndKeepsTextAndDividers)
{
    WorkbookList list;
    list.resize(900, 300);
    SkinnedHeader* header = HookHeaderPaint(&list, kFill);
    list.show();
    ASSERT_EQ(list.header(), header);
    EXPECT_EQ(header->HeaderBackColor, kFill);
    EXPECT_EQ(header->count(), 5) << "the columns came over to the new header";
    EXPECT_EQ(list.columnWidth(1), 200);
    EXPECT_EQ(header->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Name"));
    ExpectSkinnedHeader(header);

    // Known places: inside the "Path" section away from its text, and past the last
    // section. The text of "Name" is dark; the divider between the first two sections is
    // not the fill.
    const QImage shown = Grab(header->viewport());
    const int middle = shown.height() / 2;
    EXPECT_EQ(QColor(shown.pixel(280, middle)), kFill);
    EXPECT_EQ(QColor(shown.pixel(header->length() + 40, middle)), kFill);
    EXPECT_NE(QColor(shown.pixel(header->sectionPosition(1) - 1, middle)), kFill);
    int dark = 0;
    for (int x = 0; x < 60; ++x)
        for (int y = 0; y < shown.height(); ++y)
            dark += qGray(shown.pixel(x, y)) < 100 ? 1 : 0;
    EXPECT_GT(dark, 10) << "the caption is drawn";

    // Dragging a divider repaints the header in the same colours.
    header->resizeSection(1, 140);
    ExpectSkinnedHeader(header);
    EXPECT_EQ(QColor(Grab(header->viewport()).pixel(230, middle)), kFill);
}

TEST(ListSkin, ColumnClicksStillReachTheList)
{
    WorkbookList list;
    HookHeaderPaint(&list, kFill);
    int clicked = -1;
    QObject::connect(&list, &WorkbookList::ColumnClicked, [&](int c) { clicked = c; });
    emit list.header()->sectionClicked(3);
    EXPECT_EQ(clicked, 3);
    EXPECT_TRUE(list.header()->sectionsClickable());
}

// The texture is stretched over whatever part is painted: the whole empty list, or only the
// repainted part. Each texel becomes a block; its centre shows the texel.
TEST(ListSkin, TextureIsStretchedOverThePaintedPart)
{
    const QImage texture(artwork::kImageBk);
    ASSERT_EQ(texture.size(), QSize(19, 16));
    WorkbookList list;
    list.resize(716, 381);
    InstallListTexture(&list, texture);
    list.show();
    QWidget* viewport = list.viewport();
    for (const QRect part : {viewport->rect(), QRect(40, 30, 190, 96)}) {
        SCOPED_TRACE(part.width());
        const QImage shown = Grab(viewport, part);
        int mismatched = 0;
        for (int ty = 0; ty < 16; ++ty) {
            for (int tx = 0; tx < 19; ++tx) {
                const QPoint centre(part.x() + int((tx + 0.5) * part.width() / 19),
                                    part.y() + int((ty + 0.5) * part.height() / 16));
                mismatched += shown.pixel(centre) != texture.pixel(tx, ty) ? 1 : 0;
            }
        }
        EXPECT_EQ(mismatched, 0);
    }
}

TEST(ListSkin, RowsAreYellowOverTheTextureAndTheSelectionIsHighlighted)
{
    const QImage texture(artwork::kImageBk);
    WorkbookList list;
    list.resize(900, 200);
    InstallListTexture(&list, texture);
    list.AppendRows({{true, QStringLiteral("Book1.xlsx"), QStringLiteral("/books/Book1.xlsx"), QStringLiteral("1KB"),
                      QString(), QString()},
                     {false, QStringLiteral("Book2.xlsx"), QStringLiteral("/books/Book2.xlsx"), QStringLiteral("2KB"),
                      QString(), QString()}});
    list.topLevelItem(1)->setSelected(true);
    list.show();
    QWidget* viewport = list.viewport();
    const QImage shown = Grab(viewport);
    auto textureAt = [&](QPoint p) {
        return texture.pixel(p.x() * 19 / viewport->width(), p.y() * 16 / viewport->height());
    };
    auto isTexture = [&](QPoint p) {
        // A point well inside its texel block, so rounding at block edges does not matter.
        return shown.pixel(p) == textureAt(p);
    };

    const QRect first = list.visualItemRect(list.topLevelItem(0));
    const QRect second = list.visualItemRect(list.topLevelItem(1));
    int yellow = 0;
    for (int y = first.top(); y <= first.bottom(); ++y)
        for (int x = 20; x < 300; ++x) {
            const QColor c = shown.pixelColor(x, y);
            yellow += c.red() > 200 && c.green() > 200 && c.blue() < 90 ? 1 : 0;
        }
    EXPECT_GT(yellow, 20) << "the text is yellow";
    // No box behind the unselected row's text: between the words the texture shows.
    const QPoint gap(list.columnViewportPosition(2) + list.columnWidth(2) - 8, first.center().y());
    EXPECT_TRUE(isTexture(gap)) << "unselected row background";
    EXPECT_FALSE(isTexture(QPoint(gap.x(), second.center().y()))) << "the selected row is highlighted";
    EXPECT_EQ(list.palette().color(QPalette::Text), ListTextColour());
}
