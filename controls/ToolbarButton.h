#pragma once

#include <QToolButton>

namespace tabulo {

// A flat toolbar button over the window's dark skin: glyph above a white caption. Under
// the pointer and while pressed it lays a veil over the skin instead of the style's
// raised panel, which is painted in the light button colour and swallows a white caption.
// It keeps its own record of the pointer (from the enter and leave notices), so the
// highlight ends with the leave notice, and it drops the highlight when a menu or dialog
// it opened takes the pointer away without a leave notice reaching it.
class ToolbarButton : public QToolButton {
    Q_OBJECT
public:
    explicit ToolbarButton(QWidget* parent = nullptr);

    bool PointerInside() const { return pointerInside_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    void setPointerInside(bool inside);

    bool pointerInside_ = false;
};

} // namespace tabulo
