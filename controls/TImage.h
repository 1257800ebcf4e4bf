#pragma once

#include <QImage>
#include <QWidget>

namespace tabulo {

// A picture control without a frame, focus or keyboard: it paints its Picture at its own
// size from the top-left corner (or stretched over the whole control), opaque unless
// Transparent is set. Clicks and double-clicks are reported as Qt signals.
class TImage : public QWidget {
    Q_OBJECT
public:
    explicit TImage(QWidget* parent = nullptr);

    const QImage& Picture() const { return picture_; }
    void SetPicture(const QImage& picture);

    bool Stretch() const { return stretch_; }
    void SetStretch(bool stretch);
    bool Transparent() const { return transparent_; }
    void SetTransparent(bool transparent);

signals:
    void OnClick();
    void OnDblClick();

protected:
    void paintEvent(QPaintEvent* event) override;
    // The base handling of a press: starts tracking a click (the widget holds the mouse
    // until the release, which Qt does for every pressed widget).
    void mousePressEvent(QMouseEvent* event) override;
    // The base handling of a release: raises OnClick when a tracked press ends inside.
    void mouseReleaseEvent(QMouseEvent* event) override;
    // A double-click replaces the second press: it raises OnDblClick and tracks no click.
    void mouseDoubleClickEvent(QMouseEvent* event) override;

    bool trackingClick() const { return trackingClick_; }

private:
    QImage picture_;
    bool stretch_ = false;
    bool transparent_ = false;
    bool trackingClick_ = false;
};

} // namespace tabulo
