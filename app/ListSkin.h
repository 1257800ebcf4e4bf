#pragma once

#include <QColor>
#include <QHeaderView>
#include <QImage>

namespace tabulo {

class WorkbookList;

// The list's header in the skin's colour: the header paints its sections as it always
// does (in the classic, unthemed style, whose sections are filled with the button-face
// colour), then every pixel of exactly the button-face colour is replaced by
// HeaderBackColor, with a one-pixel black outline round the whole header showing where the
// header's own edge was button face. Text, dividers and bevels stay as the header drew
// them. Nothing survives from one paint to the next.
class SkinnedHeader : public QHeaderView {
    Q_OBJECT
public:
    explicit SkinnedHeader(QWidget* parent = nullptr);

    QColor HeaderBackColor = QColor(220, 230, 244);

    // The header's own drawing of its client area, before the colour is put in.
    QImage OwnPaint() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Gives the list a SkinnedHeader filled with colour and repaints it. Returns the header.
SkinnedHeader* HookHeaderPaint(WorkbookList* list, const QColor& colour);

// Paints the list's item area over a texture: before the list draws, the texture is
// stretched over the part being painted, and the list's own background is not filled, so
// unselected rows and their check boxes lie on the texture; the selection keeps its
// highlight. The list text is made yellow in the skin's list font.
void InstallListTexture(WorkbookList* list, const QImage& texture);

// The skin's list text colour.
inline QColor ListTextColour()
{
    return QColor(255, 255, 0);
}

} // namespace tabulo
