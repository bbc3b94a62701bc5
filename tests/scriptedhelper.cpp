// A helper that speaks the protocol and does the real work with the real
// executor, but lies, or misbehaves, as the test that starts it says. Built
// under the helper's own name beside the test program, it is the helper the
// widget finds first; the widget's process passes its environment on:
//
//   TESK_SCRIPT       what to do, one of the behaviours below (none: honest)
//   TESK_SCRIPT_PAGE  the page whose jobs it lies about (Text, Sizes, Search,
//                     Links); default 5
//   TESK_SCRIPT_LOG   a folder in which it keeps a file of its own, <pid>.log,
//                     with a line "<pid> <event>" each time it starts, lies
//                     or misbehaves, for the test to see which helpers did.
//                     Locked down, a helper may not grow a file (its file
//                     size limit is 0): the file is made before, and
//                     written through memory.
//
// Lies: text-null, text-other-page, count-open, count-sizes, size-zero,
// size-negative, size-huge, sizes-more, match-other-page, match-past-text,
// match-flood, link-past-count, link-infinite, outline-past-count,
// outline-infinite, outline-flood, labels-past-count.
// Misbehaviours: stop-reading:N (after N messages it reads no more, and
// stays alive), spin-idle (burns processor time between jobs), threads
// (starts as many threads as it can once locked down), slow-open (burns
// half a second of processor time opening each document, as a page tree
// made to be slow to read does).
// Every helper logs "open <ms>" as it opens a document: the processor time
// the widget says the document's structure was read for before.

#include "platform/platform.h"
#include "platform/process.h"
#include "platform/sandbox.h"
#include "session/executor.h"
#include "session/protocol.h"
#include "tuning.h"

#include <QtEndian>

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

using namespace qpdf;
using namespace qpdf::session;

namespace {

QByteArray g_script;
int g_page = 5;
constexpr std::size_t kLogBytes = 1 << 16;
char *g_log = nullptr;
std::atomic<std::size_t> g_logAt{0};

void openLog(const QByteArray &folder)
{
    const QByteArray name = folder + '/' + QByteArray::number(qint64(::getpid())) + ".log";
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    void *map = ::ftruncate(fd, off_t(kLogBytes)) == 0
                    ? ::mmap(nullptr, kLogBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                    : MAP_FAILED;
    ::close(fd);
    if (map != MAP_FAILED)
        g_log = static_cast<char *>(map);
}

void note(const QByteArray &event)
{
    if (!g_log)
        return;
    const QByteArray line = QByteArray::number(qint64(::getpid())) + ' ' + event + '\n';
    const std::size_t at = g_logAt.fetch_add(std::size_t(line.size()));
    if (at + std::size_t(line.size()) <= kLogBytes)
        std::memcpy(g_log + at, line.constData(), std::size_t(line.size()));
}

bool is(const char *name) { return g_script == name; }

void putU32(QByteArray &bytes, int at, quint32 v)
{
    const quint32 le = qToLittleEndian(v);
    std::memcpy(bytes.data() + at, &le, 4);
}

// The frame of `result` with its one item of a kind (found by `mark`, which
// is `markOffset` bytes into the item; the item is `itemBytes` long, its
// count the 4 bytes before it) replaced by as many copies of `item` as the
// largest frame holds.
QByteArray flood(const Result &result, const QByteArray &mark, int markOffset, int itemBytes, const QByteArray &item)
{
    const QByteArray one = protocol::encodeDone(result);
    const int at = one.indexOf(mark) - markOffset;
    if (at < 4)
        return one;
    const int rest = one.size() - at - itemBytes;
    const qint64 room = qint64(protocol::kMaxFrameBytes) + 4 - (one.size() - itemBytes);
    const int n = int(room / item.size());
    QByteArray frame;
    frame.reserve(int(qint64(at) + qint64(n) * item.size() + rest));
    frame.append(one.constData(), at);
    putU32(frame, at - 4, quint32(n));
    for (int i = 0; i < n; ++i)
        frame.append(item);
    frame.append(one.constData() + at + itemBytes, rest);
    putU32(frame, 0, quint32(frame.size() - 4));
    return frame;
}

QByteArray le32(qint32 v)
{
    const qint32 le = qToLittleEndian(v);
    return QByteArray(reinterpret_cast<const char *>(&le), 4);
}

// The answer to send for `job`, the honest one being `r`; empty for the
// honest frame.
QByteArray lie(const Job &job, Result &r, const std::map<DocumentId, int> &counts)
{
    const int count = counts.count(job.document) ? counts.at(job.document) : 1;
    const bool onPage = job.page == g_page;
    bool lied = true;
    if (job.kind == JobKind::Text && onPage && is("text-null")) {
        r.status = engine::RenderStatus::Ok;
        r.text.reset();
    } else if (job.kind == JobKind::Text && onPage && is("text-other-page") && r.text) {
        auto other = std::make_shared<engine::TextPage>(*r.text);
        other->page = job.page + 1;
        r.text = other;
    } else if (job.kind == JobKind::Open && is("count-open") && r.status == engine::RenderStatus::Ok) {
        r.open.pageCount = INT_MAX;
        r.open.pagesCounted = true;
    } else if (job.kind == JobKind::Sizes && onPage && is("count-sizes")) {
        r.open.pageCount = INT_MAX;
        r.open.pagesCounted = false;
    } else if (job.kind == JobKind::Sizes && onPage && (is("size-zero") || is("size-negative") || is("size-huge"))) {
        const double width = is("size-zero") ? 0 : is("size-negative") ? -612 : tuning::kMaxPageSidePoints * 2;
        if (r.sizes.isEmpty())
            r.sizes.append(QSizeF());
        r.sizes[0] = QSizeF(width, 792);
        r.status = engine::RenderStatus::Ok;
    } else if (job.kind == JobKind::Sizes && onPage && is("sizes-more")) {
        r.sizes.fill(QSizeF(612, 792), job.count + 1);
        r.open.pageCount = std::max(r.open.pageCount, job.page + job.count + 1);
        r.status = engine::RenderStatus::Ok;
    } else if (job.kind == JobKind::Search && onPage && (is("match-other-page") || is("match-past-text"))) {
        text::TextMatch m;
        m.page = is("match-other-page") ? job.page + 1 : job.page;
        m.start = 0;
        m.end = is("match-past-text") ? tuning::kMaxPageTextUnits + 1 : 1;
        m.rects = {QRectF(10, 10, 20, 10)};
        r.matches = {m};
        r.status = engine::RenderStatus::Ok;
    } else if (job.kind == JobKind::Search && onPage && is("match-flood")) {
        text::TextMatch m;
        m.page = 0x5a5a5a5a; // the mark
        r.matches = {m};
        r.status = engine::RenderStatus::Ok;
        note("lied " + g_script);
        return flood(r, le32(0x5a5a5a5a), 0, 16, le32(job.page) + le32(0) + le32(1) + le32(0));
    } else if (job.kind == JobKind::Links && onPage && (is("link-past-count") || is("link-infinite"))) {
        engine::Link link;
        link.rect = QRectF(10, 10, 100, 20);
        link.page = is("link-past-count") ? count : 0;
        link.point = is("link-infinite") ? QPointF(std::numeric_limits<double>::infinity(), 0) : QPointF(0, 0);
        r.links = {link};
        r.status = engine::RenderStatus::Ok;
    } else if (job.kind == JobKind::Outline && (is("outline-past-count") || is("outline-infinite"))) {
        engine::OutlineItem item;
        item.title = QStringLiteral("Chapter");
        item.page = is("outline-past-count") ? count : 0;
        item.point = is("outline-infinite") ? QPointF(0, -std::numeric_limits<double>::infinity()) : QPointF(0, 0);
        r.outline = {item};
        r.status = engine::RenderStatus::Ok;
    } else if (job.kind == JobKind::Outline && is("outline-flood")) {
        engine::OutlineItem item;
        item.title = QStringLiteral("ZQZQZQZQ"); // the mark
        r.outline = {item};
        r.status = engine::RenderStatus::Ok;
        note("lied " + g_script);
        // depth 0, no title, no page, point 0,0, closed
        const QByteArray entry = le32(0) + le32(0) + le32(-1) + QByteArray(16, '\0') + QByteArray(1, '\0');
        return flood(r, QByteArray("ZQZQZQZQ"), 8, 8 + 8 + 4 + 16 + 1, entry);
    } else if (job.kind == JobKind::Labels && is("labels-past-count")) {
        r.labels = {{0, engine::PageLabelStyle::Decimal, QString(), 1}, {count, engine::PageLabelStyle::LowerRoman, QString(), 1}};
        r.status = engine::RenderStatus::Ok;
    } else {
        lied = false;
    }
    if (lied)
        note("lied " + g_script + " count " + QByteArray::number(count));
    return protocol::encodeDone(r);
}

// Burns `seconds` of this thread's processor time.
void burn(double seconds)
{
    const auto now = [] {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
    };
    const double until = now() + seconds;
    volatile double x = 1;
    while (now() < until)
        x = std::sqrt(x + 1);
}

Result run(Executor &executor, Job &job, std::vector<platform::UniqueHandle> &handles, engine::Cookie *cookie)
{
    if (job.kind == JobKind::Open) {
        note("open " + QByteArray::number(job.count));
        if (is("slow-open"))
            burn(0.5);
    }
    if (job.kind == JobKind::Open && !handles.empty())
        job.file = std::make_shared<platform::UniqueHandle>(std::move(handles.front()));
    if (job.kind != JobKind::Tile && job.kind != JobKind::PrintBand)
        return executor.run(job, cookie);
    const QRect rect = job.key.rect;
    const std::size_t stride = std::size_t(rect.width()) * 4;
    std::unique_ptr<platform::SharedMemory> memory;
    if (!handles.empty())
        memory = platform::SharedMemory::map(std::move(handles.front()), stride * std::size_t(rect.height()));
    if (!memory)
        return answerTo(job, engine::RenderStatus::OutOfMemory);
    const Executor::Canvas canvas{memory->data(), qsizetype(stride)};
    return executor.run(job, cookie, &canvas);
}

// As many threads as it can make, up to 3,000, on small stacks (so that
// the address space cap does not stop them first), each waiting for ever.
void startThreads()
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 64 * 1024);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    int started = 0;
    for (; started < 3000; ++started) {
        pthread_t thread;
        const auto wait = [](void *) -> void * {
            for (;;)
                std::this_thread::sleep_for(std::chrono::hours(1));
        };
        if (pthread_create(&thread, &attr, wait, nullptr) != 0)
            break;
    }
    pthread_attr_destroy(&attr);
    note("threads " + QByteArray::number(started));
}

// Burns processor time until a message comes.
platform::Channel::Status spinUntilMessage(platform::Channel &channel, QByteArray *frame,
                                           std::vector<platform::UniqueHandle> *handles)
{
    for (;;) {
        const platform::Channel::Status status = channel.receive(frame, handles, 0);
        if (status != platform::Channel::Status::TimedOut)
            return status;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
        volatile double x = 1;
        while (std::chrono::steady_clock::now() < until)
            x = std::sqrt(x + 1);
    }
}

int serve(platform::Channel &channel)
{
    const std::vector<platform::NativeHandle> keep = channel.ownHandles();
    platform::LockdownLimits limits;
    limits.addressSpace = tuning::kHelperAddressSpace;
    limits.processorSeconds = tuning::kHelperProcessorSeconds;
    const platform::Lockdown lockdown = platform::lockDown(keep, limits);
    if (is("threads"))
        startThreads();

    QByteArray frame;
    std::vector<platform::UniqueHandle> handles;
    protocol::Type type;
    protocol::Hello hello;
    if (channel.receive(&frame, &handles, -1) != platform::Channel::Status::Ok || !protocol::peek(frame, &type)
        || type != protocol::Type::Hello || !protocol::decode(frame, &hello) || handles.size() != 1)
        return 4;
    std::unique_ptr<platform::SharedMemory> control =
        platform::SharedMemory::map(std::move(handles.front()), engine::Cookie::kSharedBytes);
    if (!control)
        return 5;
    engine::Cookie cookie(control->data());
    protocol::Ready ready;
    ready.sandbox = lockdown.flags;
    ready.steps = lockdown.steps;
    ready.notes = QStringLiteral("scripted helper: %1").arg(g_script.isEmpty() ? QStringLiteral("honest") : QString::fromLatin1(g_script));
    if (!channel.send(protocol::encode(ready)))
        return 0;

    int stopAfter = -1;
    if (g_script.startsWith("stop-reading:"))
        stopAfter = g_script.mid(13).toInt();
    Executor executor;
    executor.setRecordingStopsWithJob(true);
    std::map<DocumentId, int> counts; // pages of each document, as opening found them
    for (int messages = 0;; ++messages) {
        if (messages == stopAfter) {
            note("stopped reading");
            for (;;)
                std::this_thread::sleep_for(std::chrono::hours(1));
        }
        const platform::Channel::Status status =
            is("spin-idle") ? spinUntilMessage(channel, &frame, &handles) : channel.receive(&frame, &handles, -1);
        if (status != platform::Channel::Status::Ok || !protocol::peek(frame, &type))
            return 0;
        switch (type) {
        case protocol::Type::Run: {
            Job job;
            if (!protocol::decodeRun(frame, &job))
                return 6;
            Result result = run(executor, job, handles, &cookie);
            if ((job.kind == JobKind::Open || job.kind == JobKind::Unlock) && result.open.pageCount > 0)
                counts[job.document] = result.open.pageCount;
            if (!channel.send(lie(job, result, counts)))
                return 0;
            break;
        }
        case protocol::Type::Close: {
            DocumentId document;
            if (!protocol::decodeClose(frame, &document))
                return 6;
            executor.closeDocument(document);
            break;
        }
        case protocol::Type::Focus: {
            protocol::Focus focus;
            if (protocol::decode(frame, &focus))
                executor.setFocusPage(focus.document, focus.page);
            break;
        }
        case protocol::Type::Trim: break;
        default: return 6;
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (!platform::endWithParent(argc, argv))
        return 2;
    platform::prepareForLockdown();
    std::unique_ptr<platform::Channel> channel = platform::channelToParent(argc, argv);
    if (!channel)
        return 2;
    g_script = qgetenv("TESK_SCRIPT");
    if (qEnvironmentVariableIsSet("TESK_SCRIPT_PAGE"))
        g_page = qEnvironmentVariableIntValue("TESK_SCRIPT_PAGE");
    const QByteArray log = qgetenv("TESK_SCRIPT_LOG");
    if (!log.isEmpty())
        openLog(log);
    note("started " + (g_script.isEmpty() ? QByteArray("honest") : g_script));
    // The jobs run on a thread with the engine's stack, as in the real helper.
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    int status = 0;
    const bool started = platform::startThread(tuning::kEngineStackBytes, [&] {
        const int code = serve(*channel);
        std::lock_guard<std::mutex> guard(lock);
        status = code;
        done = true;
        ended.notify_one();
    });
    if (!started)
        return 3;
    std::unique_lock<std::mutex> wait(lock);
    ended.wait(wait, [&] { return done; });
    return status;
}
