/*
 * Sizes and places a View tree in two recursive passes of a private Engine. size answers what a
 * view takes for a Proposal, and place then records each view's frame, content rect and text
 * metrics into a LaidOut tree that mirrors the views. Stacks go through arrange, which sizes rigid
 * children first and shares the leftover among flexible ones; overlays take their first child's
 * size. layout runs size on the root with the whole space, then place. LaidOut keeps pointers into
 * the View tree, so that tree must outlive the result.
 */
#include "TarvonaWidget/Layout.h"

#include <algorithm>
#include <numeric>

#include "TarvonaWidget/Symbols.h"

namespace tarvona::widget {

namespace {

// An absent side asks for the view's ideal size along that axis; a present one offers exactly that
// much.
struct Proposal {
    std::optional<double> w, h;
};

enum class Axis { horizontal, vertical };

double aligned(HAlignment a, double outer, double inner)
{
    switch (a) {
    case HAlignment::leading: return 0;
    case HAlignment::center: return (outer - inner) / 2;
    case HAlignment::trailing: return outer - inner;
    }
    return 0;
}

double aligned(VAlignment a, double outer, double inner)
{
    switch (a) {
    case VAlignment::top:
    // Baseline alignment is done by arrange for rows; anywhere else it acts as top.
    case VAlignment::firstTextBaseline: return 0;
    case VAlignment::center: return (outer - inner) / 2;
    case VAlignment::bottom: return outer - inner;
    }
    return 0;
}

std::optional<double> minus(std::optional<double> v, double d)
{
    if (!v) return std::nullopt;
    // Keeps "unconstrained" unconstrained and never proposes a negative size: 10 minus 16 of
    // padding gives 0.
    return std::max(*v - d, 0.0);
}

bool hasFrame(const View& v)
{
    return v.frameWidth || v.frameHeight || v.fillWidth || v.fillHeight;
}

class Engine {
public:
    explicit Engine(const TextMeasurer& m) : m_(m) {}

    // The frame replaces the proposal for the content, padding is taken off the proposal and added
    // back to the answer, and a fixed frame, or a fill given a proposal, overrides the result;
    // frameWidth 100 with 8 points of padding each side offers 84 to the content and answers 100.
    Size size(const View& v, Proposal p) const
    {
        Proposal inner = p;
        if (v.frameWidth) inner.w = *v.frameWidth;
        if (v.frameHeight) inner.h = *v.frameHeight;
        const double padH = v.padding.leading + v.padding.trailing;
        const double padV = v.padding.top + v.padding.bottom;
        Size c = contentSize(v, {minus(inner.w, padH), minus(inner.h, padV)});
        c.width += padH;
        c.height += padV;
        Size out = c;
        if (v.frameWidth) out.width = *v.frameWidth;
        else if (v.fillWidth && p.w) out.width = *p.w;
        if (v.frameHeight) out.height = *v.frameHeight;
        else if (v.fillHeight && p.h) out.height = *p.h;
        return out;
    }

    // Children are placed at the rects arrange gives them, shifted by this view's content origin,
    // so every frame ends up in root coordinates.
    void place(const View& v, Rect frame, LaidOut& out) const
    {
        out.view = &v;
        out.frame = frame;
        const double padH = v.padding.leading + v.padding.trailing;
        const double padV = v.padding.top + v.padding.bottom;
        Rect padded = frame;
        if (hasFrame(v)) {
            Size c = contentSize(v, {std::max(frame.width - padH, 0.0), std::max(frame.height - padV, 0.0)});
            // A fixed or filling frame keeps its size; its content takes what it needs inside.
            c.width = std::min(c.width + padH, frame.width);
            c.height = std::min(c.height + padV, frame.height);
            // A filling frame stretches only content that can itself grow; a text stays its own
            // size and is aligned within the frame.
            if (v.fillWidth && !v.frameWidth && flexible(v, Axis::horizontal, true)) c.width = frame.width;
            if (v.fillHeight && !v.frameHeight && flexible(v, Axis::vertical, true)) c.height = frame.height;
            padded = {frame.x + aligned(v.frameHAlignment, frame.width, c.width),
                      frame.y + aligned(v.frameVAlignment, frame.height, c.height), c.width, c.height};
        }
        out.content = {padded.x + v.padding.leading, padded.y + v.padding.top,
                       std::max(padded.width - padH, 0.0), std::max(padded.height - padV, 0.0)};
        // The background takes the whole frame, padding included.
        if (v.background) {
            out.background.emplace_back();
            place(*v.background, frame, out.background.back());
        }
        switch (v.kind) {
        // Measured again at the final content width, so the drawn metrics reflect the truncation,
        // wrap or scale of the space actually given.
        case View::Kind::text: out.text = m_.measure(v, out.content.width); break;
        case View::Kind::column:
        case View::Kind::row:
        case View::Kind::overlay: {
            // arrange yields one rect per child in order, so rects[i] belongs to children[i].
            const auto rects = arrange(v, {out.content.width, out.content.height}).rects;
            out.children.resize(v.children.size());
            for (size_t i = 0; i < v.children.size(); ++i) {
                Rect r = rects[i];
                r.x += out.content.x;
                r.y += out.content.y;
                place(v.children[i], r, out.children[i]);
            }
            break;
        }
        default: break;
        }
    }

private:
    struct Arranged {
        Size size;
        std::vector<Rect> rects;
    };

    Size contentSize(const View& v, Proposal p) const
    {
        switch (v.kind) {
        case View::Kind::text: {
            const TextMetrics t = m_.measure(v, p.w);
            return {t.width, t.height};
        }
        case View::Kind::symbol: return symbolSize(v);
        case View::Kind::image: return {p.w.value_or(16), p.h.value_or(16)};
        case View::Kind::capsule:
        case View::Kind::roundedRectangle: {
            double w = p.w.value_or(0);
            // Offered 120 at fraction 0.4 with minWidth 6 this gives 48; at 0.01 it gives 6.
            if (v.widthFraction) w = std::max(w * std::clamp(*v.widthFraction, 0.0, 1.0), v.minWidth);
            return {w, p.h.value_or(0)};
        }
        case View::Kind::chart: return {p.w.value_or(0), p.h.value_or(0)};
        case View::Kind::spacer: return {v.minLength, v.minLength};
        case View::Kind::column:
        case View::Kind::row:
        case View::Kind::overlay: return arrange(v, p).size;
        }
        return {};
    }

    // Whether a view grows with the space offered along an axis. `self` ignores the view's own
    // frame (used when placing content inside that frame).
    bool flexible(const View& v, Axis a, bool self = false) const
    {
        // Otherwise a fixed frame makes the view rigid on that axis and a fill makes it flexible;
        // with self set only the content decides.
        if (!self) {
            if (a == Axis::horizontal ? v.frameWidth.has_value() : v.frameHeight.has_value()) return false;
            if (a == Axis::horizontal ? v.fillWidth : v.fillHeight) return true;
        }
        switch (v.kind) {
        case View::Kind::text:
        case View::Kind::symbol:
        case View::Kind::image: return false;
        case View::Kind::capsule:
        case View::Kind::roundedRectangle:
        case View::Kind::chart:
        case View::Kind::spacer: return true;
        // An overlay takes its first child's size, so it grows exactly when that child does.
        case View::Kind::overlay: return !v.children.empty() && flexible(v.children.front(), a);
        case View::Kind::column:
        case View::Kind::row: {
            const Axis along = v.kind == View::Kind::column ? Axis::vertical : Axis::horizontal;
            return std::any_of(v.children.begin(), v.children.end(), [&](const View& c) {
                // A spacer stretches only along its stack's axis: it makes a row flexible
                // horizontally but not vertically.
                if (c.kind == View::Kind::spacer) return a == along;
                return flexible(c, a);
            });
        }
        }
        return false;
    }

    double baseline(const View& v, double width) const
    {
        if (v.kind == View::Kind::text)
            return v.padding.top + m_.measure(v, std::max(width - v.padding.leading - v.padding.trailing, 0.0)).baseline;
        // -1 means no baseline; arrange then aligns such a child by its bottom edge.
        return -1;
    }

    Arranged arrange(const View& v, Proposal p) const
    {
        if (v.kind == View::Kind::overlay) return arrangeOverlay(v, p);
        const bool isColumn = v.kind == View::Kind::column;
        const Axis along = isColumn ? Axis::vertical : Axis::horizontal;
        const auto& kids = v.children;
        const size_t n = kids.size();
        Arranged out;
        out.rects.resize(n);
        if (n == 0) return out;
        const double gaps = v.spacing * static_cast<double>(n - 1);
        const std::optional<double> avail = isColumn ? p.h : p.w;
        const std::optional<double> cross = isColumn ? p.w : p.h;
        auto propose = [&](std::optional<double> main) {
            return isColumn ? Proposal{cross, main} : Proposal{main, cross};
        };
        auto mainOf = [&](Size s) { return isColumn ? s.height : s.width; };

        std::vector<Size> sizes(n);
        std::vector<bool> flex(n);
        std::vector<size_t> fixed;
        // spacerMins reserves every spacer's minimum before rigid children are judged too large.
        double used = 0, spacerMins = 0;
        for (size_t i = 0; i < n; ++i) {
            flex[i] = flexible(kids[i], along);
            if (kids[i].kind == View::Kind::spacer) spacerMins += kids[i].minLength;
            if (!flex[i]) {
                sizes[i] = size(kids[i], propose(std::nullopt));
                used += mainOf(sizes[i]);
                fixed.push_back(i);
            }
        }
        // Too little room: the least demanding children get their share first, the others
        // are offered what is left (texts truncate or scale down).
        if (avail && used > *avail - gaps - spacerMins) {
            std::vector<size_t> order = fixed;
            std::stable_sort(order.begin(), order.end(),
                             [&](size_t a, size_t b) { return mainOf(sizes[a]) < mainOf(sizes[b]); });
            double left = std::max(*avail - gaps - spacerMins, 0.0);
            size_t count = order.size();
            used = 0;
            for (size_t i : order) {
                // Each rigid child is offered an even split of what is left, smallest first, so
                // small ones leave their surplus to larger ones: with 100 left and ideals 30 and
                // 90, the first's share is 50 and it keeps 30, the second's is 70 and it is sized
                // again at 70.
                const double share = left / static_cast<double>(count--);
                if (mainOf(sizes[i]) > share) sizes[i] = size(kids[i], propose(share));
                left = std::max(left - mainOf(sizes[i]), 0.0);
                used += mainOf(sizes[i]);
            }
        }
        size_t flexCount = static_cast<size_t>(std::count(flex.begin(), flex.end(), true));
        // Without a proposal along the axis, remaining goes unused: flexible children take their
        // ideal size and spacers their minimum.
        double remaining = avail ? *avail - gaps - used : 0;
        for (size_t i = 0; i < n; ++i) {
            if (!flex[i]) continue;
            const View& c = kids[i];
            if (!avail) {
                sizes[i] = c.kind == View::Kind::spacer ? Size{} : size(c, propose(std::nullopt));
                if (c.kind == View::Kind::spacer) (isColumn ? sizes[i].height : sizes[i].width) = c.minLength;
            } else {
                // flexCount drops after each child, so what an earlier one leaves unused passes
                // on: with 90 remaining, a child taking 20 of its 45 leaves the next one a share
                // of 70.
                const double share = std::max(remaining / static_cast<double>(flexCount), 0.0);
                if (c.kind == View::Kind::spacer) {
                    sizes[i] = {};
                    (isColumn ? sizes[i].height : sizes[i].width) = std::max(share, c.minLength);
                } else {
                    sizes[i] = size(c, propose(share));
                }
                remaining -= mainOf(sizes[i]);
            }
            --flexCount;
        }

        double mainTotal = gaps, crossMax = 0;
        for (size_t i = 0; i < n; ++i) {
            mainTotal += mainOf(sizes[i]);
            if (kids[i].kind != View::Kind::spacer) crossMax = std::max(crossMax, isColumn ? sizes[i].width : sizes[i].height);
        }

        if (isColumn) {
            double y = 0;
            for (size_t i = 0; i < n; ++i) {
                // Each child is aligned across within the widest child, not within the proposed
                // width.
                out.rects[i] = {aligned(v.hAlignment, crossMax, sizes[i].width), y, sizes[i].width, sizes[i].height};
                y += sizes[i].height + v.spacing;
            }
            out.size = {crossMax, mainTotal};
            return out;
        }

        std::vector<double> ys(n, 0);
        // Each child's first baseline, or its bottom when it has none, is lined up with the lowest
        // one: a text with baseline 12 and height 16 beside a 10-high symbol puts the symbol at y
        // 2 and makes the row 16 high.
        if (v.vAlignment == VAlignment::firstTextBaseline) {
            std::vector<double> bases(n);
            double maxBase = 0;
            for (size_t i = 0; i < n; ++i) {
                bases[i] = baseline(kids[i], sizes[i].width);
                if (bases[i] < 0) bases[i] = sizes[i].height;
                maxBase = std::max(maxBase, bases[i]);
            }
            crossMax = 0;
            for (size_t i = 0; i < n; ++i) {
                ys[i] = maxBase - bases[i];
                crossMax = std::max(crossMax, ys[i] + sizes[i].height);
            }
        } else {
            for (size_t i = 0; i < n; ++i) ys[i] = aligned(v.vAlignment, crossMax, sizes[i].height);
        }
        double x = 0;
        for (size_t i = 0; i < n; ++i) {
            out.rects[i] = {x, ys[i], sizes[i].width, sizes[i].height};
            x += sizes[i].width + v.spacing;
        }
        out.size = {mainTotal, crossMax};
        return out;
    }

    // The first child is sized from the proposal and sets the overlay's size; the others are
    // offered exactly that size.
    Arranged arrangeOverlay(const View& v, Proposal p) const
    {
        Arranged out;
        out.rects.resize(v.children.size());
        if (v.children.empty()) return out;
        const Size base = size(v.children.front(), p);
        for (size_t i = 0; i < v.children.size(); ++i) {
            const View& c = v.children[i];
            const Size s = i == 0 ? base : size(c, {base.width, base.height});
            // A fraction of the base width plus a fixed offset: 0.8 of 200 with offset −3 gives x
            // 157.
            const double x = c.offsetFraction ? *c.offsetFraction * base.width + c.offset
                                              : aligned(v.hAlignment, base.width, s.width);
            out.rects[i] = {x, aligned(v.vAlignment, base.height, s.height), s.width, s.height};
        }
        out.size = base;
        return out;
    }

    const TextMeasurer& m_;
};

} // namespace

// Background is searched before children and the first match wins.
const LaidOut* LaidOut::find(std::string_view name) const
{
    if (view && view->name == name) return this;
    for (const auto& b : background)
        if (const LaidOut* f = b.find(name)) return f;
    for (const auto& c : children)
        if (const LaidOut* f = c.find(name)) return f;
    return nullptr;
}

Size symbolSize(const View& symbol)
{
    const double h = symbol.font.pointSize();
    // A 14-point font with aspect 1.2 gives a box 16.8 wide and 14 high.
    return {h * symbolAspect(symbol.text), h};
}

LaidOut layout(const View& root, Size size, const TextMeasurer& measurer)
{
    Engine e(measurer);
    LaidOut out;
    const Size s = e.size(root, {size.width, size.height});
    // The root is centred in the space, as a widget's content is.
    e.place(root, {(size.width - s.width) / 2, (size.height - s.height) / 2, s.width, s.height}, out);
    return out;
}

} // namespace tarvona::widget
