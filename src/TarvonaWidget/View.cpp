/*
 * Implements View's builders and queries. Each static builder starts from a default View and sets
 * the kind plus the few fields that kind uses. The rvalue-qualified modifiers set one group of
 * fields on a temporary and move it back, so calls chain as
 * View::label(...).withPadding(...).named(...). All queries share one depth-first walk: a node's
 * background first, then the node, then its children in order.
 */
#include "TarvonaWidget/View.h"

namespace tarvona::widget {

// Values outside the enumerators fall back to "primary".
std::string_view colorName(ColorName c)
{
    switch (c) {
    case ColorName::primary: return "primary";
    case ColorName::secondary: return "secondary";
    case ColorName::tertiary: return "tertiary";
    case ColorName::quaternary: return "quaternary";
    case ColorName::green: return "green";
    case ColorName::orange: return "orange";
    case ColorName::red: return "red";
    case ColorName::blue: return "blue";
    case ColorName::tertiaryFill: return "tertiaryFill";
    }
    return "primary";
}

Font Font::of(TextStyle style, Weight weight)
{
    Font f;
    f.style = style;
    f.weight = weight;
    return f;
}

// Choosing TextStyle::fixed is what makes pointSize return the size given here.
Font Font::system(double size, Weight weight, bool rounded)
{
    Font f;
    f.style = TextStyle::fixed;
    f.size = size;
    f.weight = weight;
    f.rounded = rounded;
    return f;
}

// caption2 and caption both map to 10; only fixed reads the size field, and unknown values fall
// back to 10.
double Font::pointSize() const
{
    switch (style) {
    case TextStyle::caption2: return 10;
    case TextStyle::caption: return 10;
    case TextStyle::callout: return 12;
    case TextStyle::title2: return 17;
    case TextStyle::fixed: return size;
    }
    return 10;
}

View View::column(HAlignment alignment, double spacing, std::vector<View> children)
{
    View v;
    v.kind = Kind::column;
    v.hAlignment = alignment;
    v.spacing = spacing;
    v.children = std::move(children);
    return v;
}

View View::row(VAlignment alignment, double spacing, std::vector<View> children)
{
    View v;
    v.kind = Kind::row;
    v.vAlignment = alignment;
    v.spacing = spacing;
    v.children = std::move(children);
    return v;
}

// Only the horizontal alignment is set; vAlignment keeps its default, center.
View View::overlay(HAlignment alignment, std::vector<View> children)
{
    View v;
    v.kind = Kind::overlay;
    v.hAlignment = alignment;
    v.children = std::move(children);
    return v;
}

View View::label(std::string text, Font font, Paint paint)
{
    View v;
    v.kind = Kind::text;
    v.text = std::move(text);
    v.font = font;
    v.paint = paint;
    return v;
}

// The symbol name is kept in the text field, which texts() skips because it only collects
// Kind::text nodes.
View View::symbol(std::string name, Font font, Paint paint)
{
    View v;
    v.kind = Kind::symbol;
    v.text = std::move(name);
    v.font = font;
    v.paint = paint;
    return v;
}

View View::bitmap(std::shared_ptr<const Bitmap> image)
{
    View v;
    v.kind = Kind::image;
    v.image = std::move(image);
    return v;
}

View View::capsule(Paint paint)
{
    View v;
    v.kind = Kind::capsule;
    v.paint = paint;
    return v;
}

View View::roundedRectangle(double radius, Paint paint)
{
    View v;
    v.kind = Kind::roundedRectangle;
    v.cornerRadius = radius;
    v.paint = paint;
    return v;
}

View View::spacer(double minLength)
{
    View v;
    v.kind = Kind::spacer;
    v.minLength = minLength;
    return v;
}

View View::plot(std::shared_ptr<const ChartSpec> chart)
{
    View v;
    v.kind = Kind::chart;
    v.chart = std::move(chart);
    return v;
}

// Callable only on temporaries or moved views; the View it is called on is left moved-from.
View View::named(std::string n) &&
{
    name = std::move(n);
    return std::move(*this);
}

View View::withPadding(Insets insets) &&
{
    padding = insets;
    return std::move(*this);
}

View View::withFrame(std::optional<double> width, std::optional<double> height, HAlignment h, VAlignment v) &&
{
    frameWidth = width;
    frameHeight = height;
    frameHAlignment = h;
    frameVAlignment = v;
    return std::move(*this);
}

View View::withMaxFrame(bool width, bool height, HAlignment h, VAlignment v) &&
{
    fillWidth = width;
    fillHeight = height;
    frameHAlignment = h;
    frameVAlignment = v;
    return std::move(*this);
}

View View::withBackground(View bg) &&
{
    // The background sits behind a shared_ptr to const, so copies of this View share one
    // background node.
    background = std::make_shared<const View>(std::move(bg));
    return std::move(*this);
}

View View::withOpacity(double o) &&
{
    opacity = o;
    return std::move(*this);
}

View View::withLineLimit(int lines, double minimumScale) &&
{
    lineLimit = lines;
    minimumScaleFactor = minimumScale;
    return std::move(*this);
}

namespace {

// Recursion goes as deep as the tree. A background's own background and children are walked too.
template <class F>
void walk(const View& v, F&& visit)
{
    if (v.background) walk(*v.background, visit);
    visit(v);
    for (const auto& c : v.children) walk(c, visit);
}

} // namespace

// Returns the first match in walk order and ignores later duplicates. The pointer points into this
// tree, so it is only usable while the tree lives unchanged.
const View* View::find(std::string_view n) const
{
    const View* found = nullptr;
    walk(*this, [&](const View& v) {
        if (!found && v.name == n) found = &v;
    });
    return found;
}

// Duplicate names are all returned, in walk order.
std::vector<const View*> View::findAll(std::string_view n) const
{
    std::vector<const View*> out;
    walk(*this, [&](const View& v) {
        if (v.name == n) out.push_back(&v);
    });
    return out;
}

std::vector<std::string> View::texts() const
{
    std::vector<std::string> out;
    walk(*this, [&](const View& v) {
        if (v.kind == Kind::text) out.push_back(v.text);
    });
    return out;
}

} // namespace tarvona::widget
