// Find on a long document: the first match from page 1, counting every
// match of a word across the whole document (against the engine's own text
// extraction tool over the same file, timed in the same run), and the GUI
// thread's longest stall while a whole-document search runs in the widget.
//
// TESK_BENCH_PDF names the document (default: the PGF manual).

#include "engine/engine.h"
#include "session/session.h"
#include "view/controllers/textservice.h"
#include "view/controllers/findcontroller.h"
#include "tuning.h"

#include <qpdfwidget.h>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <algorithm>

namespace {

using namespace qpdf;

// A common word for the first match, and one that the manual has a few
// hundred times.
const QString kCommonWord = QStringLiteral("the");
const QString kCountedWord = QStringLiteral("shading");

QString documentPath()
{
    const QByteArray env = qgetenv("TESK_BENCH_PDF");
    return env.isEmpty() ? QStringLiteral("/usr/share/doc/texlive-doc/generic/pgf/pgfmanual.pdf")
                         : QString::fromLocal8Bit(env);
}

// The document open in a session of its own, with the text service on it.
struct Opened
{
    session::Session session;
    text::TextService service{&session};
    session::DocumentId document = 0;
    int pageCount = 0;

    Opened()
    {
        pageCount = session.openAndWait(documentPath(), &document).pageCount;
        service.setDocument(document, pageCount);
    }
};

// Seconds `mutool draw -F txt` takes for the whole document, once per run.
double mutoolSeconds()
{
    static const double seconds = [] {
        QElapsedTimer timer;
        timer.start();
        QProcess p;
        p.start(QStringLiteral("mutool"), {QStringLiteral("draw"), QStringLiteral("-q"), QStringLiteral("-F"),
                                           QStringLiteral("txt"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                           documentPath()});
        if (!p.waitForFinished(-1) || p.exitCode() != 0)
            return -1.0;
        return timer.nsecsElapsed() / 1e9;
    }();
    return seconds;
}

void BM_FirstMatchFromFirstPage(benchmark::State &state)
{
    for (auto _ : state) {
        Opened opened;
        if (!opened.document)
            return state.SkipWithError("cannot open the document");
        text::TextService &service = opened.service;
        QEventLoop loop;
        QElapsedTimer timer;
        int page = -1;
        // Orders arrive out of turn from several workers: the first match is
        // known once every page before it is done.
        std::vector<int> counts(std::size_t(opened.pageCount), -1);
        QObject::connect(&service, &text::TextService::searchPageDone, &loop,
                         [&](quint64, int order, int p, int total, const QVector<text::TextMatch> &) {
                             counts[std::size_t(order)] = total;
                             for (int o = 0; o < int(counts.size()) && counts[std::size_t(o)] >= 0; ++o)
                                 if (counts[std::size_t(o)] > 0) {
                                     page = o == order ? p : o;
                                     loop.quit();
                                     return;
                                 }
                         });
        timer.start();
        service.startSearch(text::SearchQuery::fromUserText(kCommonWord, false), 0);
        loop.exec();
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        service.cancelSearch();
        state.counters["page"] = page + 1;
    }
}
BENCHMARK(BM_FirstMatchFromFirstPage)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_CountAllMatches(benchmark::State &state)
{
    const double mutool = mutoolSeconds();
    double total = 0;
    for (auto _ : state) {
        Opened opened;
        if (!opened.document)
            return state.SkipWithError("cannot open the document");
        text::TextService &service = opened.service;
        QEventLoop loop;
        int matches = 0;
        QObject::connect(&service, &text::TextService::searchPageDone, &loop,
                         [&](quint64, int, int, int total, const QVector<text::TextMatch> &) { matches += total; });
        QObject::connect(&service, &text::TextService::searchFinished, &loop, &QEventLoop::quit);
        QElapsedTimer timer;
        timer.start();
        service.startSearch(text::SearchQuery::fromUserText(kCountedWord, false), 0);
        loop.exec();
        const double seconds = timer.nsecsElapsed() / 1e9;
        total += seconds;
        state.SetIterationTime(seconds);
        state.counters["matches"] = matches;
    }
    state.counters["mutool_txt_s"] = mutool;
    if (mutool > 0)
        state.counters["ratio_to_mutool"] = total / state.iterations() / mutool;
}
BENCHMARK(BM_CountAllMatches)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The widget shown, fit to width, searching the whole document: the longest
// time the GUI thread went without getting back to its event loop.
void BM_GuiStallDuringSearch(benchmark::State &state)
{
    for (auto _ : state) {
        QPdfWidget widget;
        widget.resize(1200, 900);
        widget.show();
        if (!widget.loadFile(documentPath()))
            return state.SkipWithError("cannot open the document");
        auto *find = widget.findChild<view::FindController *>();
        // The bar is opened once beforehand: its first showing (style, fonts)
        // is not part of searching.
        find->open();
        QEventLoop settle;
        QTimer::singleShot(1000, &settle, &QEventLoop::quit);
        settle.exec();

        QElapsedTimer sinceTick, whole;
        qint64 longest = 0, longestAt = 0;
        // The same measure with the widget idle, for the machine's own noise.
        {
            QElapsedTimer idleTick;
            qint64 idleLongest = 0;
            QTimer idleTicker;
            idleTicker.setInterval(0);
            QObject::connect(&idleTicker, &QTimer::timeout, [&] {
                idleLongest = std::max(idleLongest, idleTick.nsecsElapsed());
                idleTick.restart();
            });
            QEventLoop idle;
            QTimer::singleShot(2000, &idle, &QEventLoop::quit);
            idleTick.start();
            idleTicker.start();
            idle.exec();
            state.counters["idle_longest_stall_ms"] = idleLongest / 1e6;
        }
        QTimer ticker;
        ticker.setInterval(0);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            if (sinceTick.nsecsElapsed() > longest) {
                longest = sinceTick.nsecsElapsed();
                longestAt = whole.elapsed();
            }
            sinceTick.restart();
        });
        QEventLoop loop;
        QObject::connect(find, &view::FindController::searchFinished, &loop, &QEventLoop::quit);
        sinceTick.start();
        whole.start();
        ticker.start();
        widget.find(kCountedWord);
        loop.exec();
        ticker.stop();
        state.SetIterationTime(whole.nsecsElapsed() / 1e9);
        state.counters["longest_stall_ms"] = longest / 1e6;
        state.counters["stall_at_ms"] = longestAt;
        state.counters["matches"] = widget.findMatchCount();
    }
}
BENCHMARK(BM_GuiStallDuringSearch)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen")
                                                                      : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
