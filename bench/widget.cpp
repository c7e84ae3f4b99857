// Rendering the large widget (the sample snapshot) to PNG at 2x, and building plus laying out
// its view tree alone, so the drawing's share is visible.
#include <benchmark/benchmark.h>

#include "TarvonaWidget/Renderer.h"
#include "TarvonaWidget/WidgetViews.h"

using namespace tarvona;
using namespace tarvona::widget;

namespace {

const Date kNoon = Date::fromUnix(1735732800);

void BM_RenderLargePng(benchmark::State& state)
{
    const Renderer renderer;
    const Entry entry{kNoon, WidgetSnapshot::sample(kNoon), 72};
    const ViewEnvironment env{Family::systemLarge, kNoon, Calendar("Europe/Berlin", "en_US"), {}};
    for (auto _ : state) {
        const View view = TarvonaWidgetView{entry, env}.body();
        auto png = renderer.render(view, familySize(Family::systemLarge), ImageFormat::png, {Appearance::light, 2});
        benchmark::DoNotOptimize(png);
    }
}
BENCHMARK(BM_RenderLargePng)->Unit(benchmark::kMillisecond);

void BM_LayoutLarge(benchmark::State& state)
{
    const Renderer renderer;
    const Entry entry{kNoon, WidgetSnapshot::sample(kNoon), 72};
    const ViewEnvironment env{Family::systemLarge, kNoon, Calendar("Europe/Berlin", "en_US"), {}};
    for (auto _ : state) {
        const View view = TarvonaWidgetView{entry, env}.body();
        auto laidOut = renderer.layout(view, familySize(Family::systemLarge));
        benchmark::DoNotOptimize(laidOut);
    }
}
BENCHMARK(BM_LayoutLarge)->Unit(benchmark::kMillisecond);

} // namespace
