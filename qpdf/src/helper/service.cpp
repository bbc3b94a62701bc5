#include "service.h"

#include "../platform/process.h"
#include "../platform/sandbox.h"
#include "../session/executor.h"
#include "../session/protocol.h"
#include "../tuning.h"

#include <memory>

namespace qpdf::helper {
namespace {

using namespace qpdf::session;

// Runs one job the widget sent: the file or the image memory that came with
// it, the widget's stop flag as its cookie.
Result run(Executor &executor, Job &job, std::vector<platform::UniqueHandle> &handles, engine::Cookie *cookie)
{
    if (job.kind == JobKind::Open && !handles.empty())
        job.file = std::make_shared<platform::UniqueHandle>(std::move(handles.front()));
    if (job.kind != JobKind::Tile && job.kind != JobKind::PrintBand)
        return executor.run(job, cookie);
    const QRect rect = job.key.rect;
    const std::size_t stride = std::size_t(rect.width()) * 4;
    std::unique_ptr<platform::SharedMemory> memory;
    if (!handles.empty() && stride / 4 == std::size_t(rect.width()))
        memory = platform::SharedMemory::map(std::move(handles.front()), stride * std::size_t(rect.height()));
    if (!memory) {
        return answerTo(job, engine::RenderStatus::OutOfMemory);
    }
    const Executor::Canvas canvas{memory->data(), qsizetype(stride)};
    return executor.run(job, cookie, &canvas);
}

} // namespace

int serve(platform::Channel &channel)
{
    // Every thread the helper will have is made now: once locked down, it
    // may make no more (a document that took the engine over could
    // otherwise start thousands).
    Executor executor;
    executor.setSplitsImages(true);
    if (!executor.startThreads())
        return 3;

    // Nothing of a document has been read yet: lock down first.
    platform::LockdownLimits limits;
    limits.addressSpace = tuning::kHelperAddressSpace;
    limits.processorSeconds = tuning::kHelperProcessorSeconds;
    // The channel's descriptor is the only one kept; the handles that come
    // with messages arrive later.
    const platform::Lockdown lockdown = platform::lockDown(channel.ownHandles(), limits);

    QByteArray frame;
    std::vector<platform::UniqueHandle> handles;
    protocol::Type type;
    protocol::Hello hello;
    if (channel.receive(&frame, &handles, -1) != platform::Channel::Status::Ok || !protocol::peek(frame, &type)
        || type != protocol::Type::Hello || !protocol::decode(frame, &hello) || handles.size() != 1)
        return 4;
    // The widget's stop flag for the job at hand lives in memory it shares.
    std::unique_ptr<platform::SharedMemory> control =
        platform::SharedMemory::map(std::move(handles.front()), engine::Cookie::kSharedBytes);
    if (!control)
        return 5;
    engine::Cookie cookie(control->data());
    protocol::Ready ready;
    ready.sandbox = lockdown.flags;
    ready.steps = lockdown.steps;
    ready.notes = lockdown.notes;
    if (!channel.send(protocol::encode(ready)))
        return 0;

    // The widget's other helpers draw the same documents: the memory kept
    // between jobs is this helper's share of what one engine would keep.
    engine::shareMemory(hello.helpers);
    executor.setRecordingBudget(tuning::kDisplayListBudget / std::size_t(hello.helpers));
    executor.setTextBudget(tuning::kTextCacheBudget / std::size_t(hello.helpers));
    // One job at a time here: a recording stops with the job that makes it.
    executor.setRecordingStopsWithJob(true);
    for (;;) {
        if (channel.receive(&frame, &handles, -1) != platform::Channel::Status::Ok || !protocol::peek(frame, &type))
            return 0; // the widget has gone
        switch (type) {
        case protocol::Type::Run: {
            Job job;
            if (!protocol::decodeRun(frame, &job))
                return 6;
            const Result result = run(executor, job, handles, &cookie);
            if (!channel.send(protocol::encodeDone(result)))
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
            if (!protocol::decode(frame, &focus))
                return 6;
            executor.setFocusPage(focus.document, focus.page);
            break;
        }
        case protocol::Type::Trim: engine::releaseFreeMemory(); break;
        default: return 6; // not for a helper to receive
        }
    }
}

} // namespace qpdf::helper
