// Engine and scheduler benchmarks (Google Benchmark).
//
//   enginebench [--benchmark_filter=...]
//
// TESK_BENCH_PDF names the long document (default: the PGF manual);
// TESK_BENCH_PAGES limits how many of its pages the throughput runs render.

#include "engine/engine.h"
#include "pdfgen.h"
#include "session/executor.h"
#include "session/session.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

using namespace qpdf;

namespace {

constexpr double kDpi150 = 150.0 / 72.0;
constexpr int kFirstPageWidth = 1900; // a maximised window at fit width

QString longDocument()
{
    const QByteArray env = qgetenv("TESK_BENCH_PDF");
    return env.isEmpty() ? QStringLiteral("/usr/share/doc/texlive-doc/generic/pgf/pgfmanual.pdf")
                         : QString::fromLocal8Bit(env);
}

int pageLimit(int count)
{
    const int limit = qEnvironmentVariableIntValue("TESK_BENCH_PAGES");
    return limit > 0 ? std::min(limit, count) : count;
}

// Generated documents, written once per run.
QString generated(int pages)
{
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("gen-%1.pdf").arg(pages));
    if (!QFile::exists(path) && !bench::writePdf(path, pages))
        return QString();
    return path;
}

std::shared_ptr<engine::Document> openOrSkip(benchmark::State &state, const QString &path)
{
    engine::OpenError error;
    auto doc = engine::Document::open(path, &error);
    if (!doc)
        state.SkipWithError(qPrintable(QStringLiteral("cannot open ") + path));
    return doc;
}

// Opening as the widget does before its window shows: the document, its
// page count and the first page's size.
void openLoop(benchmark::State &state, const QString &path)
{
    for (auto _ : state) {
        auto doc = openOrSkip(state, path);
        if (!doc)
            break;
        benchmark::DoNotOptimize(doc->pageSizes(0, 1));
    }
}

void BM_Open(benchmark::State &state) { openLoop(state, generated(int(state.range(0)))); }
BENCHMARK(BM_Open)->Arg(1)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_OpenLongDocument(benchmark::State &state) { openLoop(state, longDocument()); }
BENCHMARK(BM_OpenLongDocument)->Unit(benchmark::kMillisecond);

// Every page's size, read in the background after opening, in the chunks
// the scheduler uses.
void BM_ReadAllSizes(benchmark::State &state)
{
    const QString path = generated(int(state.range(0)));
    for (auto _ : state) {
        engine::OpenError error;
        auto doc = engine::Document::open(path, &error);
        for (int first = 0; doc && first < doc->pageCount(); first += 64)
            benchmark::DoNotOptimize(doc->pageSizes(first, 64));
    }
}
BENCHMARK(BM_ReadAllSizes)->Arg(20000)->Unit(benchmark::kMillisecond);

// From nothing to the first page's image at fit width.
void BM_OpenToFirstImage(benchmark::State &state)
{
    const QString path = generated(int(state.range(0)));
    for (auto _ : state) {
        auto doc = openOrSkip(state, path);
        if (!doc)
            break;
        const QSizeF size = doc->pageSizes(0, 1).value(0);
        engine::RenderStatus status;
        auto list = doc->displayList(0, nullptr, &status);
        const double scale = kFirstPageWidth / size.width();
        QImage image;
        engine::render(*list, scale, 0, QRect(QPoint(), engine::deviceSize(size, scale, 0)), nullptr, &image);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_OpenToFirstImage)->Arg(1)->Arg(20000)->Unit(benchmark::kMillisecond);

// The long document's first page, recorded once, then rasterised at fit width
// in a maximised window: whole, and as the 512-pixel tiles or the bands of
// 136 rows (a negative argument) that cover a screen.
void BM_FirstPageRecord(benchmark::State &state)
{
    auto doc = openOrSkip(state, longDocument());
    if (!doc)
        return;
    for (auto _ : state) {
        engine::RenderStatus status;
        benchmark::DoNotOptimize(doc->displayList(0, nullptr, &status));
    }
}
BENCHMARK(BM_FirstPageRecord)->Unit(benchmark::kMillisecond);

void BM_FirstPageRaster(benchmark::State &state)
{
    auto doc = openOrSkip(state, longDocument());
    if (!doc)
        return;
    engine::RenderStatus status;
    auto list = doc->displayList(0, nullptr, &status);
    const double scale = kFirstPageWidth / list->pageSize().width();
    const QSize size = engine::deviceSize(list->pageSize(), scale, 0);
    const int tile = int(state.range(0));
    for (auto _ : state) {
        QImage image;
        if (tile == 0) {
            engine::render(*list, scale, 0, QRect(QPoint(), size), nullptr, &image);
        } else if (tile < 0) {
            // Full-width bands of -tile rows, as the view asks for them at fit width.
            for (int y = 0; y < 1080; y += -tile)
                engine::render(*list, scale, 0, QRect(0, y, size.width(), -tile).intersected(QRect(QPoint(), size)),
                               nullptr, &image);
        } else {
            for (int y = 0; y < 1080; y += tile)
                for (int x = 0; x < size.width(); x += tile)
                    engine::render(*list, scale, 0, QRect(x, y, tile, tile).intersected(QRect(QPoint(), size)),
                                   nullptr, &image);
        }
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_FirstPageRaster)->Arg(0)->Arg(512)->Arg(256)->Arg(-136)->Unit(benchmark::kMillisecond);

// One page recorded and rasterised at 150 dpi, single thread; pages spread
// over the whole long document.
void BM_RasterisePage150(benchmark::State &state)
{
    auto doc = openOrSkip(state, longDocument());
    if (!doc)
        return;
    const int count = doc->pageCount();
    int next = 0;
    for (auto _ : state) {
        const int page = next;
        next = (next + 10) % count;
        engine::RenderStatus status;
        auto list = doc->displayList(page, nullptr, &status);
        if (!list)
            continue;
        QImage image;
        engine::render(*list, kDpi150, 0, QRect(QPoint(), engine::deviceSize(list->pageSize(), kDpi150, 0)),
                       nullptr, &image);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RasterisePage150)->Iterations(133)->Unit(benchmark::kMillisecond);

// Every page at 150 dpi through a session with `workers` workers: the wall
// time in milliseconds (opening included); *failed counts the pages that did
// not render.
double renderAll(const QVector<QSizeF> &sizes, int workers, int *failed)
{
    QElapsedTimer clock;
    clock.start();
    const int pages = sizes.size();
    // Helper processes, as the widget has them (the engine here when the
    // helper program is missing).
    session::Session scheduler(nullptr, workers);
    if (scheduler.executor())
        scheduler.executor()->setRecordingBudget(32u << 20);
    session::DocumentId document = 0;
    scheduler.openAndWait(longDocument(), &document);
    QVector<render::TileKey> keys;
    for (int i = 0; i < pages; ++i) {
        render::TileKey key;
        key.document = document;
        key.page = i;
        key.scale = render::TileKey::quantize(kDpi150);
        key.rect = QRect(QPoint(), engine::deviceSize(sizes[i].isEmpty() ? QSizeF(612, 792) : sizes[i], kDpi150, 0));
        keys.append(key);
    }
    int done = 0;
    *failed = 0;
    QEventLoop loop;
    QObject::connect(&scheduler, &session::Session::tileReady, &loop, [&] {
        if (++done + *failed == pages)
            loop.quit();
    });
    QObject::connect(&scheduler, &session::Session::tileFailed, &loop, [&] {
        if (done + ++*failed == pages)
            loop.quit();
    });
    scheduler.requestTiles(session::ViewClient, keys);
    loop.exec();
    return double(clock.nsecsElapsed()) / 1e6;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The long document and the sizes of the pages the scheduler benchmarks
// render; null (and the benchmark skipped) when it cannot be opened.
std::shared_ptr<engine::Document> pagesToRender(benchmark::State &state, QVector<QSizeF> *sizes)
{
    auto doc = openOrSkip(state, longDocument());
    if (doc)
        *sizes = doc->pageSizes(0, pageLimit(doc->pageCount()));
    return doc;
}

// Every page of the long document at 150 dpi through the scheduler, with
// state.range(0) workers; the wall time of the whole run.
void BM_SchedulerThroughput(benchmark::State &state)
{
    QVector<QSizeF> sizes;
    auto doc = pagesToRender(state, &sizes);
    if (!doc)
        return;
    const int pages = sizes.size();
    int failed = 0;
    for (auto _ : state)
        state.SetIterationTime(renderAll(sizes, int(state.range(0)), &failed) / 1e3);
    state.counters["failed"] = failed;
    state.SetItemsProcessed(state.iterations() * pages);
    state.counters["pages"] = pages;
}
BENCHMARK(BM_SchedulerThroughput)->Arg(1)->Arg(2)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same with 1 and with 2 workers in turn, five times: the other users
// of a shared machine come and go within seconds, so each ratio is taken
// from two runs made one right after the other. Reports the median of each
// and the median ratio.
void BM_SchedulerSpeedup(benchmark::State &state)
{
    QVector<QSizeF> sizes;
    auto doc = pagesToRender(state, &sizes);
    if (!doc)
        return;
    std::vector<double> one, two, ratios;
    int failed = 0;
    for (auto _ : state) {
        for (int round = 0; round < 5; ++round) {
            int failedOne = 0, failedTwo = 0;
            one.push_back(renderAll(sizes, 1, &failedOne));
            two.push_back(renderAll(sizes, 2, &failedTwo));
            failed += failedOne + failedTwo;
            ratios.push_back(one.back() / two.back());
        }
    }
    state.counters["one_worker_ms"] = median(one);
    state.counters["two_workers_ms"] = median(two);
    state.counters["speedup"] = median(ratios);
    state.counters["failed"] = failed;
}
BENCHMARK(BM_SchedulerSpeedup)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
