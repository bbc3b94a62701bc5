// Feeds arbitrary bytes to the engine layer the way the widget uses it:
// open from memory, unlock, count and size the pages, read the outline, the
// page labels and the links, record the first pages, extract their text and
// rasterise them small.
//
// The engine itself is a prebuilt library without instrumentation, so the
// coverage that guides the fuzzer is that of our own code around it; the
// sanitizers still catch any crash, leak or overflow on either side.

#include "engine/engine.h"
#include "engine/text.h"

#include <QByteArray>
#include <QImage>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

namespace {

// Enough to reach every kind of page without one input taking seconds.
constexpr int kMaxPages = 4;
constexpr double kThumbnailPixels = 96;

// Stops a page after a moment, as the viewer's scheduler does after a few
// seconds: a page that is merely slow is not what the fuzzer looks for.
class Watchdog
{
public:
    Watchdog()
    {
        std::thread([this] {
            for (;;) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                std::lock_guard<std::mutex> guard(m_lock);
                if (m_cookie && std::chrono::steady_clock::now() - m_since > std::chrono::milliseconds(500))
                    m_cookie->cancel();
            }
        }).detach();
    }
    void watch(qpdf::engine::Cookie *cookie)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_cookie = cookie;
        m_since = std::chrono::steady_clock::now();
    }

private:
    std::mutex m_lock;
    qpdf::engine::Cookie *m_cookie = nullptr;
    std::chrono::steady_clock::time_point m_since;
};

Watchdog &watchdog()
{
    static Watchdog *dog = new Watchdog; // runs until the process ends
    return *dog;
}

struct Watched
{
    explicit Watched(qpdf::engine::Cookie *cookie) { watchdog().watch(cookie); }
    ~Watched() { watchdog().watch(nullptr); }
};

void walk(const qpdf::engine::Outline &items, int depth)
{
    for (const auto &item : items) {
        (void)item.title.size();
        if (depth < 64)
            walk(item.children, depth + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace qpdf::engine;
    OpenError error;
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(std::min<size_t>(size, 1 << 24)));
    std::shared_ptr<Document> doc = Document::openMemory(bytes, &error);
    if (!doc)
        return 0;
    if (doc->needsPassword()) {
        // Locked: nothing may be read; then try what a user might type.
        if (doc->pageCount() != 0 || !doc->pageSizes(0, 1).isEmpty() || !doc->outline().isEmpty()
            || !doc->pageLabels().empty())
            __builtin_trap();
        if (!doc->authenticate(QStringLiteral("password"), &error))
            return 0;
    }
    const int pages = doc->pageCount();
    const QVector<QSizeF> sizes = doc->pageSizes(0, pages);
    walk(doc->outline(), 0);
    const std::vector<PageLabelRange> labels = doc->pageLabels();
    std::vector<PageLabelRange> labelsBack;
    if (!deserializePageLabels(serializePageLabels(labels), &labelsBack) || labelsBack != labels)
        __builtin_trap(); // what the engine gives must cross to another process unchanged
    for (int page = 0; page < std::min(pages, kMaxPages); ++page)
        (void)pageForLabel(labels, pages, pageLabel(labels, page));
    (void)doc->wasRepaired();
    for (int page = 0; page < std::min(pages, kMaxPages); ++page) {
        for (const Link &link : doc->links(page))
            (void)link.uri.size();
        Cookie cookie;
        const Watched watched(&cookie);
        RenderStatus status;
        std::shared_ptr<DisplayList> list = doc->displayList(page, &cookie, &status);
        if (!list)
            continue;
        TextPage text;
        if (extractText(*list, &cookie, &text) == RenderStatus::Ok && text.boxes.size() != text.text.size())
            __builtin_trap(); // every character must have its box
        const QSizeF points = list->pageSize();
        const double longest = std::max({points.width(), points.height(), 1.0});
        const double scale = kThumbnailPixels / longest;
        for (int turns = 0; turns < 4; turns += 3) {
            const QSize pixels = deviceSize(points, scale, turns);
            QImage image;
            render(*list, scale, turns, QRect(QPoint(0, 0), pixels.boundedTo(QSize(256, 256))), &cookie, &image);
        }
    }
    return 0;
}
