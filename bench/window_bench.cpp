// One full repaint of a 400 x 300 dialog with a level gauge, a level image
// control and an animation frame, beside a bare memset of the same surface;
// the ratio of the two (processor time per iteration) follows the figures.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Repetitions.h"
#include "vl/afx.h"
#include "vl/core.h"
#include "vl/test_root.h"
#include "vl/window.h"
#include "services/BMP256Ctrl.h"
#include "window/LevelGauge.h"
#include "window/LevelImageCtrl.h"

namespace {

// Shared by both benchmarks, so the memset covers as many pixels as the dialog has: 400 * 300 * 4
// bytes = 480,000.
constexpr int kWidth = 400, kHeight = 300;

// The library may call this several times while it settles the iteration count and again for
// repetitions, so each call builds and tears down its own windows outside the timed loop.
void BM_DialogRepaint(benchmark::State& state)
{
    // Declared first, so it is destroyed after the dialog and control objects below.
    vl::testing::TempRoot root;
    vl::afx::Wnd dialog;
    HWND top = CreateWindowExA(0, "#32770", "Status", WS_POPUP | WS_VISIBLE, 0, 0, kWidth, kHeight, nullptr, nullptr,
                               nullptr, nullptr);
    dialog.SubclassWindow(top);
    // For a child window the menu parameter carries the control id, hence the cast.
    auto child = [&](const char* cls, int id, int x, int y, int w, int h, const char* text, DWORD style = 0) {
        return CreateWindowExA(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, top,
                               reinterpret_cast<HMENU>(intptr_t(id)), nullptr, nullptr);
    };
    child("BUTTON", 1, 300, 260, 80, 24, "OK", BS_DEFPUSHBUTTON);
    child("EDIT", 212, 120, 20, 260, 40, "Ready to print", ES_READONLY);
    child("BUTTON", 300, 10, 120, 380, 60, "Paper", BS_GROUPBOX);
    BMP256Ctrl animation;
    animation.SubclassWindow(child("STATIC", 210, 10, 10, 100, 85, ""));
    animation.SetDrawSize(100, 85);
    animation.ShowBitmap(520);
    LevelGauge gauge(0);
    gauge.SubclassWindow(child("STATIC", 312, 20, 140, 200, 12, ""));
    gauge.SetBackgroundColor(RGB(255, 255, 255), FALSE);
    gauge.SetValue(60, FALSE);
    // Every pixel equals the RGB(255, 0, 255) given to SetImage; with red and blue alike, the byte
    // order of the two formats makes no difference.
    std::vector<uint32_t> cells(60 * 15, 0x00FF00FF);
    HBITMAP source = CreateBitmap(60, 15, 1, 32, cells.data());
    LevelImageCtrl image;
    image.SubclassWindow(child("STATIC", 364, 20, 200, 60, 15, ""));
    image.SetImage(source, 60, 15, RGB(255, 0, 255));
    // The image control takes ownership of the bar; the raw pointer only configures it and must
    // not be deleted here.
    LevelBar* bar = image.AddBar(std::make_unique<LevelBar>(0));
    bar->set_rect(6, 5, 58, 9);
    bar->SetBarColor(RGB(0, 255, 0));
    bar->SetValue(50);
    image.Redraw(FALSE);
    // Drains the messages left by the set-up, so the first timed pass does not pay for them.
    vl::pump_until_idle();
    for (auto _ : state) {
        // This only marks the window dirty; the painting happens while the queue is pumped, so
        // both calls belong in the timing.
        InvalidateRect(top, nullptr, TRUE);
        vl::pump_until_idle();
    }
    // Takes the child windows with it, so no control can still paint when the source bitmap is
    // deleted.
    dialog.DestroyWindow();
    DeleteObject(source);
}
BENCHMARK(BM_DialogRepaint)->Unit(benchmark::kMicrosecond);

void BM_MemsetBaseline(benchmark::State& state)
{
    std::vector<uint32_t> surface(size_t(kWidth) * kHeight);
    int value = 0;
    for (auto _ : state) {
        // The fill byte changes on each pass, and the two calls below keep the compiler from
        // dropping the writes.
        std::memset(surface.data(), ++value, surface.size() * sizeof(uint32_t));
        benchmark::DoNotOptimize(surface.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MemsetBaseline)->Unit(benchmark::kMicrosecond);

// Keeps each benchmark's processor time per iteration for the ratio (the
// machine may be shared, and time spent waiting for it is no one's cost):
// the median of its repetitions when there are several, else its one figure.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            const std::string name = run.run_name.str();
            // A median comes scaled to the run's time unit, so dividing by the multiplier restores
            // seconds: 250 us / 1e6 = 0.00025. A lone run holds its total in seconds: 0.5 s over
            // 2000 iterations gives the same 0.00025.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                cpu_seconds[name] = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            else if (run.run_type == Run::RT_Iteration && run.repetitions <= 1 && run.iterations > 0)
                cpu_seconds[name] = run.cpu_accumulated_time / double(run.iterations);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> cpu_seconds;
};

} // namespace

int main(int argc, char** argv)
{
    initialize_with_repetitions(argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto repaint = reporter.cpu_seconds.find("BM_DialogRepaint");
    auto memset = reporter.cpu_seconds.find("BM_MemsetBaseline");
    // A benchmark left out by a command-line filter has no entry, and then no ratio is printed.
    if (repaint != reporter.cpu_seconds.end() && memset != reporter.cpu_seconds.end() && memset->second > 0) {
        const double ratio = repaint->second / memset->second;
        std::printf("\nrepaint %.1f us, memset of the same surface %.1f us (same run): %.1fx, target <= 20x: %s\n",
                    repaint->second * 1e6, memset->second * 1e6, ratio, ratio <= 20.0 ? "met" : "NOT met");
    }
    benchmark::Shutdown();
    return 0;
}
