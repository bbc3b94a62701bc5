// Helpers started before the first helper backend, and the document named on
// the command line opened in them speculatively.

#include "earlyhelpers.h"

#include "backend.h"
#include "protocol.h"

#include "../platform/platform.h"
#include "../tuning.h"

#include <algorithm>
#include <mutex>

namespace qpdf::session {
namespace {

struct EarlyHelpers
{
    std::mutex lock;
    QString program;
    int helpers = 0;
    std::vector<StartedHelper> started;
    int backends = 0; // helper backends alive: none are started early meanwhile
    bool starting = false;
    bool taken = false; // the early helpers went to a backend
    // The document the program named, opened speculatively by every early
    // helper, until the first document the program opens takes it (or not).
    DocumentId document = 0;
    std::shared_ptr<platform::UniqueHandle> file;
    QByteArray native; // its name, as the system has it
    QByteArray stamp;  // and the file's change stamp then
};

EarlyHelpers &earlyHelpers()
{
    static EarlyHelpers early;
    return early;
}

// Has a greeted helper open the early document and record its first page,
// as the opening of a document does; false when it could not be asked.
bool openSpeculatively(StartedHelper &started, const EarlyHelpers &early)
{
    Job open;
    open.id = kSpeculativeOpen;
    open.kind = JobKind::Open;
    open.document = early.document;
    open.page = 0;
    platform::UniqueHandle file = early.file->duplicate();
    platform::Channel &channel = started.process->channel();
    if (!file.isValid() || !channel.send(protocol::encodeRun(open), {file.get()}, tuning::kHelperReadTimeoutMs))
        return false;
    Job record = open;
    record.id = kSpeculativeRecord;
    record.kind = JobKind::Record;
    if (!channel.send(protocol::encodeRun(record), {}, tuning::kHelperReadTimeoutMs))
        return false;
    started.speculative = early.document;
    return true;
}

} // namespace

StartedHelper startHelper(const QString &program, int helpers)
{
    StartedHelper started;
    QString error;
    started.process = platform::HelperProcess::start(program, &error);
    if (!started.process)
        return {};
    started.control = platform::SharedMemory::create(engine::Cookie::kSharedBytes);
    protocol::Hello hello;
    hello.helpers = quint16(std::clamp(helpers, 1, tuning::kMaxWorkers));
    if (!started.control
        || !started.process->channel().send(protocol::encode(hello), {started.control->handle()},
                                            tuning::kHelperReadTimeoutMs))
        return {};
    return started;
}

std::vector<StartedHelper> takeEarlyHelpers(const QString &program, int helpers)
{
    EarlyHelpers &early = earlyHelpers();
    std::lock_guard<std::mutex> guard(early.lock);
    ++early.backends;
    // Helpers greeted for another program or another count are of no use
    // here, and end now.
    std::vector<StartedHelper> taken;
    if (early.program == program && early.helpers == helpers && !early.started.empty()) {
        taken = std::move(early.started);
        early.taken = true;
    }
    early.started.clear();
    return taken;
}

void backendGone()
{
    EarlyHelpers &early = earlyHelpers();
    std::lock_guard<std::mutex> guard(early.lock);
    --early.backends;
}

int startEarlyHelpers(int helpers, const QByteArray &native, DocumentId *opened)
{
    if (opened)
        *opened = 0;
    EarlyHelpers &early = earlyHelpers();
    {
        std::lock_guard<std::mutex> guard(early.lock);
        if (early.backends > 0 || !early.started.empty() || early.starting)
            return 0;
        early.starting = true;
    }
    // Started without the lock held: nobody waits on a helper's start.
    EarlyHelpers ahead;
    ahead.program = findHelperProgram();
    ahead.helpers = Scheduler::workersFor(helpers);
    if (!ahead.program.isEmpty() && !native.isEmpty()) {
        // Opened here exactly as a document the widget opens, by the name's
        // bytes: the locale that would decode it may not be known yet.
        platform::FileError error;
        platform::UniqueHandle file = platform::openNativeForReading(native, &error);
        if (file.isValid()) {
            ahead.document = newDocumentId();
            ahead.file = std::make_shared<platform::UniqueHandle>(std::move(file));
            ahead.native = native;
            ahead.stamp = platform::fileStamp(native);
        }
    }
    for (int i = 0; !ahead.program.isEmpty() && i < ahead.helpers; ++i) {
        StartedHelper started = startHelper(ahead.program, ahead.helpers);
        if (!started.process)
            break;
        if (ahead.file && !openSpeculatively(started, ahead))
            break;
        ahead.started.push_back(std::move(started));
    }
    std::lock_guard<std::mutex> guard(early.lock);
    early.starting = false;
    // A backend made meanwhile has started helpers of its own: these end.
    if (early.backends > 0 || ahead.started.empty())
        return 0;
    early.program = ahead.program;
    early.helpers = ahead.helpers;
    early.started = std::move(ahead.started);
    early.taken = false;
    early.document = ahead.document;
    early.file = std::move(ahead.file);
    early.native = ahead.native;
    early.stamp = ahead.stamp;
    if (opened && early.file)
        *opened = early.document;
    return int(early.started.size());
}

EarlyDocument takeEarlyDocument(const QString &path)
{
    EarlyHelpers &early = earlyHelpers();
    std::lock_guard<std::mutex> guard(early.lock);
    EarlyDocument taken;
    std::shared_ptr<platform::UniqueHandle> file = std::move(early.file); // asked once
    if (!file)
        return taken;
    const QByteArray native = platform::nativePath(path);
    if (native != early.native || platform::fileStamp(native) != early.stamp)
        return taken;
    taken.file = std::move(file);
    taken.id = early.document;
    taken.inHelpers = early.taken;
    return taken;
}

QList<qint64> earlyHelperIds()
{
    EarlyHelpers &early = earlyHelpers();
    std::lock_guard<std::mutex> guard(early.lock);
    QList<qint64> ids;
    for (const StartedHelper &started : early.started)
        ids.append(started.process->processId());
    return ids;
}

} // namespace qpdf::session
