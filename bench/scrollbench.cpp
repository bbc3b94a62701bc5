// Scroll benchmark: the widget in a 1920×1080 window at fit width, scrolled
// by a timer at a steady speed through the whole document, then zoomed to
// 6400 % at a few places, then sent back to the top.
//
//   scrollbench [--speed PX_PER_S] [--pages N] [FILE.pdf]
//
// Reports the longest GUI-thread stall and how many passed 16 ms, the 99th
// percentile frame interval, the share of painted page area that had no image
// yet ("checkerboard") and resident memory. Each stall over 16 ms and each
// event that took the GUI thread over 12 ms is listed with its CLOCK_MONOTONIC
// time, to be matched with what `pauseprobe` saw of the cores meanwhile. Run
// it under Xvfb or with QT_QPA_PLATFORM=offscreen.

#include "session/executor.h"
#include "session/scheduler.h"
#include "session/session.h"
#include "view/pageview.h"

#include <qpdfwidget.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <cstdio>
#include <ctime>
#include <utility>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

constexpr int kTickMs = 8;   // scroll steps: 125 per second
constexpr int kProbeMs = 1;  // the event loop's pulse

long long procStatusKb(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLongLong();
    return -1;
}
double rssMb() { return procStatusKb("VmRSS") / 1024.0; }

// Proportional memory (shared pages divided among their users) of this
// process and the engine helpers it started, summed: what the viewer costs
// the machine, without counting the images the helpers share with it twice.
double pssKb(qint64 pid)
{
    QFile f(pid ? QStringLiteral("/proc/%1/smaps_rollup").arg(pid) : QStringLiteral("/proc/self/smaps_rollup"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("Pss:"))
            return line.mid(4).trimmed().split(' ').value(0).toDouble();
    return 0;
}
double pssMb(const qpdf::session::Session *session)
{
    double kb = pssKb(0);
    for (qint64 pid : session->helperProcessIds())
        kb += pssKb(pid);
    return kb / 1024.0;
}
double peakRssMb() { return procStatusKb("VmHWM") / 1024.0; }
void resetPeakRss()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

double monotonicSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * (v.size() - 1) + 0.5))];
}

// Watches the viewport's paints and the event loop's responsiveness.
class Recorder : public QObject
{
public:
    explicit Recorder(QWidget *viewport)
        : m_viewport(viewport)
    {
        viewport->installEventFilter(this);
        viewport->window()->installEventFilter(this);
        m_clock.start();
        m_probe.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_probe, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            if (m_recording && m_lastProbe) {
                const double gap = (now - m_lastProbe) / 1e6;
                m_longestStall = std::max(m_longestStall, gap);
                if (gap > 16.0)
                    m_stalls.push_back({monotonicSeconds() - gap / 1000, gap});
            }
            m_lastProbe = now;
        });
        m_probe.start(kProbeMs);
    }
    void start()
    {
        m_recording = true;
        m_frames.clear();
        m_lastFrame = m_lastProbe = 0;
        m_longestStall = 0;
        m_stalls.clear();
    }
    void stop() { m_recording = false; }
    double longestStall() const { return m_longestStall; }
    // Stalls over 16 ms: when each began (CLOCK_MONOTONIC, as `pauseprobe`
    // prints its gaps) and how long it lasted.
    const std::vector<std::pair<double, double>> &stalls() const { return m_stalls; }
    std::vector<double> frameIntervals() const { return m_frames; }

protected:
    // A frame is one pass of the window's repainting that paints the
    // viewport, however many paint events that pass sends it (the strip a
    // scroll uncovers and the part under a control over it come apart).
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::UpdateRequest && watched == m_viewport->window()) {
            m_inFrame = false;
        } else if (m_recording && event->type() == QEvent::Paint && watched == m_viewport && !m_inFrame) {
            m_inFrame = true;
            const qint64 now = m_clock.nsecsElapsed();
            if (m_lastFrame)
                m_frames.push_back((now - m_lastFrame) / 1e6);
            m_lastFrame = now;
        }
        return false;
    }

private:
    QWidget *m_viewport;
    bool m_inFrame = false;
    QElapsedTimer m_clock;
    QTimer m_probe;
    bool m_recording = false;
    qint64 m_lastFrame = 0, m_lastProbe = 0;
    double m_longestStall = 0;
    std::vector<std::pair<double, double>> m_stalls;
    std::vector<double> m_frames;
};

// Times every event the GUI thread handles at the top of its loop and keeps
// those that took longer than 12 ms: which event, for which object, when.
class TimedApplication : public QApplication
{
public:
    using QApplication::QApplication;
    bool notify(QObject *receiver, QEvent *event) override
    {
        if (m_depth++ > 0) {
            const bool handled = QApplication::notify(receiver, event);
            --m_depth;
            return handled;
        }
        const double start = monotonicSeconds();
        const int type = event->type(); // the event may not outlive its delivery
        const QByteArray name = receiver->metaObject()->className();
        const bool handled = QApplication::notify(receiver, event);
        --m_depth;
        const double ms = (monotonicSeconds() - start) * 1000;
        if (ms > 12 && m_slow.size() < 1000)
            m_slow.push_back({start, ms, type, name});
        return handled;
    }
    struct Slow
    {
        double at, ms;
        int type;
        QByteArray receiver;
    };
    const std::vector<Slow> &slowEvents() const { return m_slow; }

private:
    int m_depth = 0;
    std::vector<Slow> m_slow;
};

// Runs the event loop until the view has nothing left to render (or `limitMs`).
void waitIdle(qpdf::view::PageView *view, int limitMs)
{
    QElapsedTimer t, quiet;
    t.start();
    quiet.start();
    while (t.elapsed() < limitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (view->session()->scheduler()->pendingCount(qpdf::session::JobKind::Tile) > 0)
            quiet.restart();
        else if (quiet.elapsed() > 300)
            return;
    }
}

// Where the memory is: images, recordings and the engine's own heap.
void printMemory(const char *when, qpdf::view::PageView *view)
{
    std::printf("memory %-12s rss %.1f MB, pss with helpers %.1f MB (%d helpers), images %.1f MB, recordings %.1f MB\n",
                when, rssMb(), pssMb(view->session()), int(view->session()->helperProcessIds().size()),
                view->cache().bytes() / 1048576.0, view->session()->recordingBytes() / 1048576.0);
#ifdef __GLIBC__
    // What malloc holds from the system and how much of it is free.
    const struct mallinfo2 m = mallinfo2();
    std::printf("malloc %-12s heap %.1f MB (free %.1f MB), mapped %.1f MB\n", when, m.arena / 1048576.0,
                m.fordblks / 1048576.0, m.hblkhd / 1048576.0);
#endif
}

void pump(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

} // namespace

int main(int argc, char **argv)
{
    TimedApplication app(argc, argv);
    double speed = 3000;
    int pages = 0;
    QString path = QStringLiteral("/usr/share/doc/texlive-doc/generic/pgf/pgfmanual.pdf");
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--speed") && i + 1 < args.size())
            speed = args[++i].toDouble();
        else if (args[i] == QLatin1String("--pages") && i + 1 < args.size())
            pages = args[++i].toInt();
        else
            path = args[i];
    }

    // In a window of its own, as the viewer has it.
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *pdf = new QPdfWidget;
    layout->addWidget(pdf);
    QPdfWidget &widget = *pdf;
    window.resize(1920, 1080);
    if (!widget.loadFile(path)) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(path));
        return 1;
    }
    window.show();
    auto *view = widget.findChild<qpdf::view::PageView *>();
    QScrollBar *bar = view->verticalScrollBar();
    Recorder recorder(view->viewport());
    waitIdle(view, 10000);
    pump(1500); // page sizes read in the background
    const double rssAtTop = rssMb();
    printMemory("loaded", view);

    // 1. The whole document (or its first `pages` pages) at a steady speed.
    const double end = pages > 0 ? view->pageLayout().pageRect(std::min(pages, view->pageCount()) - 1).bottom()
                                 : double(bar->maximum());
    double blank, area;
    view->takePaintStatistics(&blank, &area);
    recorder.start();
    QElapsedTimer clock;
    clock.start();
    const double scrollStarted = monotonicSeconds();
    QEventLoop loop;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const double y = clock.nsecsElapsed() / 1e9 * speed;
        bar->setValue(int(std::min(y, end)));
        if (y >= end || bar->value() >= bar->maximum())
            loop.quit();
    });
    // The summed PSS, sampled off the GUI thread so that reading /proc never
    // shows up as a stall.
    std::atomic<bool> sampling{true};
    std::atomic<double> peakPss{pssMb(view->session())};
    std::thread sampler([&] {
        while (sampling.load()) {
            const double now = pssMb(view->session());
            if (now > peakPss.load())
                peakPss.store(now);
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
    });
    tick.start(kTickMs);
    loop.exec();
    sampling.store(false);
    sampler.join();
    tick.stop();
    recorder.stop();
    const double seconds = clock.elapsed() / 1000.0;
    view->takePaintStatistics(&blank, &area);
    const std::vector<double> frames = recorder.frameIntervals();
    const double rssEndOfPass = rssMb();
    const double peakScroll = peakRssMb();

    std::printf("document            %s (%d pages, %d scrolled)\n", qPrintable(path), view->pageCount(),
                view->pageLayout().pageAt(end) + 1);
    std::printf("speed_px_s          %.0f\n", speed);
    std::printf("scroll_seconds      %.1f (from %.3f)\n", seconds, scrollStarted);
    std::printf("frames              %zu\n", frames.size());
    std::printf("longest_stall_ms    %.1f\n", recorder.longestStall());
    std::printf("stalls_over_16_ms   %zu\n", recorder.stalls().size());
    for (const auto &[at, ms] : recorder.stalls())
        std::printf("stall at %.3f %.1f ms\n", at, ms);
    // Events that took long, during the scroll: a stall inside one is the
    // widget's (or the toolkit's) own doing, unless a core was away then.
    for (const TimedApplication::Slow &slow : app.slowEvents())
        if (slow.at >= scrollStarted && slow.at <= scrollStarted + seconds)
            std::printf("slow event at %.3f %.1f ms: type %d to %s\n", slow.at, slow.ms, slow.type,
                        slow.receiver.constData());
    std::printf("frame_p50_ms        %.1f\n", percentile(frames, 0.50));
    std::printf("frame_p99_ms        %.1f\n", percentile(frames, 0.99));
    std::printf("frame_max_ms        %.1f\n", percentile(frames, 1.0));
    std::printf("checkerboard_pct    %.2f\n", area > 0 ? 100.0 * blank / area : 0.0);
    std::printf("rss_top_first_mb    %.1f\n", rssAtTop);
    std::printf("rss_end_of_pass_mb  %.1f\n", rssEndOfPass);
    std::printf("peak_rss_scroll_mb  %.1f\n", peakScroll);
    std::printf("peak_pss_scroll_mb  %.1f (the viewer and its helpers, summed)\n", peakPss.load());
    printMemory("end of pass", view);
    std::fflush(stdout);

    // 2. Back to the top.
    bar->setValue(0);
    waitIdle(view, 10000);
    pump(1000);
    std::printf("rss_back_at_top_mb  %.1f\n", rssMb());
    printMemory("back at top", view);
    std::fflush(stdout);

    // 3. 6400 % at a few places across the document, looking around a little.
    resetPeakRss();
    const double peakBefore = peakRssMb();
    for (double where : {0.05, 0.3, 0.5, 0.7, 0.95}) {
        widget.setFitWidth();
        bar->setValue(int(bar->maximum() * where));
        waitIdle(view, 5000);
        widget.setZoom(64.0);
        waitIdle(view, 20000);
        for (int step = 0; step < 6; ++step) {
            QScrollBar *h = view->horizontalScrollBar();
            h->setValue(h->value() + (step % 2 ? -1 : 1) * 700);
            bar->setValue(bar->value() + 500);
            waitIdle(view, 20000);
        }
    }
    printMemory("at 6400 %", view);
    std::printf("peak_rss_6400_mb    %.1f (peak reset at %.1f)\n", peakRssMb(), peakBefore);
    widget.setFitWidth();
    bar->setValue(0);
    waitIdle(view, 10000);
    pump(1000);
    std::printf("rss_final_top_mb    %.1f\n", rssMb());
    return 0;
}
