#include "output/SvgEngine.h"

#include "output/SvgPaths.h"

namespace tabulo::svg {

void SvgEngine::updateState(const QPaintEngineState& state)
{
    const QPaintEngine::DirtyFlags flags = state.state();
    if (flags & QPaintEngine::DirtyClipEnabled) {
        clipEnabled_ = state.isClipEnabled();
        clipKnown_ = false;
    }
    if (flags & QPaintEngine::DirtyClipRegion) {
        QPainterPath region;
        for (const QRect& r : state.clipRegion())
            region.addRect(r);
        applyClip(state.clipOperation(), state.transform().map(region));
    }
    if (flags & QPaintEngine::DirtyClipPath)
        applyClip(state.clipOperation(), state.transform().map(state.clipPath()));
}

void SvgEngine::applyClip(Qt::ClipOperation op, const QPainterPath& device)
{
    switch (op) {
    case Qt::NoClip: clip_.reset(); break;
    case Qt::ReplaceClip: clip_ = device; break;
    case Qt::IntersectClip: clip_ = clip_ ? clip_->intersected(device) : device; break;
    }
    if (op != Qt::NoClip)
        clipEnabled_ = true;
    clipKnown_ = false;
}

// The id of a clip path's definition, written on first use: clips alike share one.
int SvgEngine::clipPathId(const QPainterPath& clip)
{
    QByteArray d = pathData(clip);
    if (needsEvenOddRule(clip))
        d.prepend("e");
    auto it = clips_.find(d);
    if (it == clips_.end()) {
        const int id = int(clips_.size()) + 1;
        it = clips_.insert(d, id);
        const bool evenOdd = d.startsWith('e');
        defs_ += "<clipPath id=\"c" + QByteArray::number(id) + "\"><path d=\"" + (evenOdd ? d.mid(1) : d) + "\""
            + (evenOdd ? " clip-rule=\"evenodd\"" : "") + "/></clipPath>\n";
    }
    return *it;
}

// The id of the current clip's definition; 0 for no clip.
int SvgEngine::currentClip()
{
    if (!clipKnown_) {
        clipActive_ = clipEnabled_ && clip_;
        clipId_ = clipActive_ ? clipPathId(*clip_) : 0;
        clipBounds_ = clipActive_ ? clip_->boundingRect() : QRectF();
        clipRectangle_ = clipActive_ ? asRectangle(*clip_) : std::nullopt;
        clipKnown_ = true;
    }
    return clipId_;
}

// True when the clip hides all of a box (device pixels): such elements are left out, as
// they are not in the picture, and a renderer without clip paths would draw them.
bool SvgEngine::clippedAway(const QRectF& box)
{
    currentClip();
    return clipActive_ && !box.intersects(clipBounds_);
}

// Consecutive elements under one clip share one group.
void SvgEngine::enterClip()
{
    const int id = currentClip();
    if (id == openGroup_)
        return;
    closeGroup();
    if (id != 0)
        body_ += "<g clip-path=\"url(#c" + QByteArray::number(id) + ")\">\n";
    openGroup_ = id;
}

void SvgEngine::closeGroup()
{
    if (openGroup_ != 0)
        body_ += "</g>\n";
    openGroup_ = 0;
}

} // namespace tabulo::svg
