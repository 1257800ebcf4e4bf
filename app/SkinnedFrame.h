#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QRegion>
#include <QSize>
#include <QString>

namespace tabulo {

class TImage;
class TImgBtn;

// The window's own frame: no system frame, a rounded outline, a title bar composed from a
// strip, three caption buttons cut from a grid of cells, border strips and a bottom bar.
// These are the rules the main window lays itself out by; they are free functions so the
// geometry can be checked at any size without a window system.

// The title strip's fixed ends (the middle column at x = kTitleEdge is stretched between
// them) and the rows copied from it; the title bar shows only its first kTitleHeight rows.
inline constexpr int kTitleEdge = 200;
inline constexpr int kTitleBand = 35;
inline constexpr int kTitleHeight = 33;

// Caption cells of the grid: 25 x 31, rest / hover / pressed in rows 0, 31 and 62. The
// restore column starts at 76; the column at 75 belongs to no cell.
inline constexpr int kCellWidth = 25;
inline constexpr int kCellHeight = 31;
inline constexpr int kMinimiseColumn = 0;
inline constexpr int kMaximiseColumn = 25;
inline constexpr int kCloseColumn = 50;
inline constexpr int kRestoreColumn = 76;

// The room a maximised window leaves at the bottom of a screen whose desktop reports no
// panel of its own (a taskbar's height).
inline constexpr int kMaximisedBottomGap = 30;

// "MS Sans Serif" and "Arial", the faces the skin is drawn in, shown in their installed
// metric twin. Idempotent.
void InstallFontSubstitutes();

// The window's outline: the whole window less a rounded 6 x 6 corner at each corner.
QRegion RoundedWindowRegion(QSize size);

struct CaptionButtonPlaces {
    QPoint minimise;
    QPoint maximise;
    QPoint close;
};
// Where the three caption buttons sit in a window of the given width: 87, 62 and 37 pixels
// from the right edge, 3 from the top, over the round buttons drawn into the strip.
CaptionButtonPlaces CaptionButtonPlacesFor(int windowWidth);

// The cell column the maximise button shows: the restore glyph while maximised.
inline int MaximiseButtonColumn(bool maximised)
{
    return maximised ? kRestoreColumn : kMaximiseColumn;
}

// The status line's top-left: 6 below the bottom bar's top, and from the bottom bar's left
// by half the body's width (rounded toward zero) less 10.
QPoint StatusLinePlace(const QRect& bottomBar, int bodyWidth);

// The geometry of the maximised window: the desktop's work area where it reports panels,
// else the whole screen less kMaximisedBottomGap at the bottom.
QRect MaximisedGeometry(const QRect& screen, const QRect& available);

// The title bar's picture: the strip's first `edge` columns at the left, its last `edge`
// columns at the right and its column at x = edge stretched between them, `band` rows
// high, cut to the target's height. Replaces the target's picture.
QImage ComposeTitleBar(const QImage& strip, QSize target, int edge, int band);
void BuildTitleBar(TImage* target, const QImage& strip, int edge, int band);

// The rest, hover and pressed cells of a column: (x, y), (x, y + h), (x, y + 2h), w x h.
// The rest cell is shown at once.
void SliceButtonImages(TImgBtn* button, const QImage& source, int w, int h, int x, int y);

// How the caption is drawn into the title bar: at creation bold, 12 point, up to x = 234;
// after every resize the plain default face, up to x = 134.
enum class CaptionStyle { Creation, Resize };

// Draws the 16 x 16 icon at (10, 5) and the caption in white, left-aligned and vertically
// centred in the rectangle from x = 34, y = 2 to the style's right edge and the picture's
// bottom, clipped to it.
void DrawIconAndCaption(QImage& titleBar, const QImage& icon, const QString& caption, CaptionStyle style);

// The right edge (exclusive) of the caption's rectangle for a style.
inline int CaptionRightEdge(CaptionStyle style)
{
    return style == CaptionStyle::Creation ? 234 : 134;
}

} // namespace tabulo
