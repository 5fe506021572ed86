// The property grid with 1,000 rows at 480 x 640: a full repaint of the list
// and one scroll step (5 pixels down, then the repaint it causes), against a
// plain QPainter drawing of the same visible rows (two filled cells and two
// texts each) into an image of the same size, in the same run. Rounds
// interleave the sides; the figures are median ratios with their range and
// each side's median time.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QScrollBar>

#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "controls/PropCtrl.h"

using namespace tvx;

namespace {

// Times a property grid drawn off screen against a hand-written painter loop. Host feeds the grid
// rows bound to its own vectors; BM_PropGrid shows the grid, lets Qt process the pending events
// and checks the row count before timing anything. The plain side takes its row rectangles, font
// and texts from the same list, so both sides draw the same content. A custom main is needed
// because the widgets require a QApplication first.
constexpr int kRows = 1000;
constexpr int kWidth = 480, kHeight = 640;

class Host : public controls::IPropertyHost {
public:
    // The vectors get their full size here and are not resized later, because the grid is given
    // pointers to their elements.
    Host() : values(kRows), texts(kRows) {}
    void GetProperties(controls::EPropList& list) override
    {
        for (int i = 0; i < kRows; ++i) {
            values[i] = i * 0.25;
            texts[i] = "value " + std::to_string(i);
            const std::string name = "property " + std::to_string(i);
            // Odd rows are numbers and even rows are texts, 500 of each: row 3 shows 0.75 with the
            // unit mm, row 4 shows \"value 4\".
            if (i % 2)
                list.AddDouble(this, name, &values[i], "mm");
            else
                list.AddString(this, name, &texts[i]);
        }
    }
    bool PropertyChanging(const void*, const void*) override { return true; }
    bool IsPropertyEnabled(const void*) override { return true; }
    std::vector<double> values;
    std::vector<std::string> texts;
};

void BM_PropGrid(benchmark::State& state)
{
    // Declared before the grid so that it outlives it: the grid's rows point into the host's
    // vectors.
    Host host;
    controls::EPropCtrl grid;
    grid.resize(kWidth, kHeight);
    grid.SetPropertyHost(&host);
    grid.show();
    QApplication::processEvents();
    controls::EPropListCtrl* list = grid.ListCtrl();
    QWidget* viewport = list->viewport();
    QImage target(viewport->size(), QImage::Format_RGB32);
    // VisibleRows counts rows beyond the viewport too, since all 1,000 are expected in a 640-pixel
    // window. The plain drawing must therefore do its own clipping.
    if (list->VisibleRows().size() != static_cast<size_t>(kRows)) {
        state.SkipWithError("the grid did not take the rows");
        return;
    }

    // The reference: the same visible rows drawn plainly.
    QImage plainTarget(viewport->size(), QImage::Format_RGB32);
    const QFont font = list->ListFont();
    auto plain = [&](int offset) {
        QPainter p(&plainTarget);
        p.setFont(font);
        p.translate(0, -offset);
        for (controls::EProperty* row : list->VisibleRows()) {
            const QRect r = row->rect;
            // At offset 100, a row with top 80 and height 20 has bottom 99 and is skipped.
            if (r.bottom() < offset)
                continue;
            // Stopping here relies on the rows being listed from top to bottom; at offset 100, the
            // first row with its top at 741 or more ends the loop.
            if (r.top() > offset + kHeight)
                break;
            p.fillRect(QRect(0, r.top(), list->NameWidth(), r.height()), QColor(212, 208, 200));
            p.fillRect(QRect(list->NameWidth() + 6, r.top(), kWidth, r.height()), Qt::white);
            p.setPen(Qt::black);
            p.drawText(QRect(5, r.top(), list->NameWidth() - 10, r.height()), Qt::AlignVCenter,
                       QString::fromStdString(row->GetName()));
            p.drawText(QRect(list->NameWidth() + 12, r.top(), kWidth, r.height()), Qt::AlignVCenter,
                       QString::fromStdString(row->GetTextValue()));
        }
    };
    auto repaint = [&] { viewport->render(&target); };
    int scrollPos = 0;
    auto scrollStep = [&] {
        // The position has to change on each step, because setValue does nothing for an unchanged
        // value. After 9995 it returns to 0.
        scrollPos = (scrollPos + 5) % 10000;
        list->verticalScrollBar()->setValue(scrollPos);
        viewport->render(&target);
    };
    // Each side counts its own steps in the same way, so they draw at matching offsets as long as
    // both are called equally often.
    int plainPos = 0;

    bench::RatioFigure full, scroll;
    for (auto _ : state) {
        full = bench::InterleavedRatio(bench::Timed(repaint), bench::Timed([&] { plain(0); }), 9);
        scroll = bench::InterleavedRatio(bench::Timed(scrollStep), bench::Timed([&] {
                                             plainPos = (plainPos + 5) % 10000;
                                             plain(plainPos);
                                         }),
                                         9);
    }
    // aMs belongs to the side passed first, which is the grid in both measurements.
    state.counters["repaint_ms"] = full.aMs;
    state.counters["repaint_ratio"] = full.median;
    state.counters["scroll_ms"] = scroll.aMs;
    state.counters["scroll_ratio"] = scroll.median;
    bench::PrintRatio("grid full repaint (1,000 rows) / plain drawing", full, "under 16 ms");
    bench::PrintRatio("grid scroll step / plain drawing", scroll, "under 8 ms");
}

BENCHMARK(BM_PropGrid)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    bench::IsolateEnvironment();
    // Qt reads this when the application object is constructed, so it must be set before that; no
    // display is then needed.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication qapp(argc, argv);
    // On Unix, QApplication adopts the user's locale, so the numeric part is put back afterwards
    // to keep the decimal point a dot.
    std::setlocale(LC_NUMERIC, "C");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
