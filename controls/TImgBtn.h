#pragma once

#include "controls/TImage.h"

#include <functional>

namespace tabulo {

// The mouse message a TImgBtn received, as its own events pass it on.
struct TWMMouse {
    unsigned Msg = 0;  // one of the message numbers below
    unsigned Keys = 0; // MK_LBUTTON (1) while the left button is held
    int XPos = 0;
    int YPos = 0;
    long Result = 0;
};

inline constexpr unsigned CM_MOUSEENTER = 0xB013;
inline constexpr unsigned CM_MOUSELEAVE = 0xB014;
inline constexpr unsigned WM_LBUTTONDOWN = 0x0201;
inline constexpr unsigned WM_LBUTTONUP = 0x0202;
inline constexpr unsigned MK_LBUTTON = 0x0001;

using TOnMouseEvent = std::function<void(const TWMMouse& Msg)>;

// A push button drawn entirely from pictures: Pic at rest, PicUp under the pointer,
// PicDown pressed with the pointer over it, PicDisable when disabled. The shown picture is
// always the base control's Picture; the four stores are copied into it as the state of
// (MouseInside, ButtonDown) changes. With Supported false the pictures stay put and the
// four own events stay silent, while clicks keep working.
class TImgBtn : public TImage {
    Q_OBJECT
public:
    explicit TImgBtn(QWidget* parent = nullptr);

    const QImage& Pic() const { return pic_; }
    const QImage& PicDown() const { return picDown_; }
    const QImage& PicUp() const { return picUp_; }
    const QImage& PicDisable() const { return picDisable_; }
    // Shows the value at once, whatever the state.
    void SetPic(const QImage& value);
    void SetPicDown(const QImage& value);
    void SetPicUp(const QImage& value);
    // Shown at once only while disabled.
    void SetPicDisable(const QImage& value);

    bool Enabled() const { return enabled_; }
    // Enables the widget (a disabled one gets no clicks), keeps its own copy and shows
    // PicUp when enabling (not Pic) or PicDisable when disabling.
    void SetEnabled(bool value);

    bool Supported() const { return supported_; }
    void SetSupported(bool value) { supported_ = value; }

    bool MouseInside() const { return mouseInside_; }
    bool ButtonDown() const { return buttonDown_; }

    TOnMouseEvent OnMouseEnter;
    TOnMouseEvent OnMouseLeave;
    TOnMouseEvent OnMouseDown;
    TOnMouseEvent OnMouseUp;

    // The four message handlers, also reachable directly for callers that synthesise them.
    void CMMouseEnter(TWMMouse& Msg);
    void CMMouseLeave(TWMMouse& Msg);
    void WMLButtonDown(TWMMouse& Msg);
    void WMLButtonUp(TWMMouse& Msg);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool guardPasses() const { return enabled_ && supported_; }
    // Qt holds back enter and leave while a button is pressed and may repeat them after
    // the release; the pointer's side of the border is therefore tracked here, and a
    // notice is sent only when it changes.
    void pointerMoved(bool inside, const QPoint& pos, Qt::MouseButtons buttons);
    TWMMouse message(unsigned msg, const QPoint& pos, Qt::MouseButtons buttons) const;

    bool mouseInside_ = false;
    bool buttonDown_ = false;
    QImage pic_;
    QImage picDown_;
    QImage picUp_;
    QImage picDisable_;
    bool supported_ = true;
    bool enabled_ = true;
    bool pointerInside_ = false;
};

} // namespace tabulo
