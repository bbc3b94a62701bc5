// Opening a document from a file, through a handle to it that is already
// open. As everywhere in the engine, calls that can throw live in small
// helpers holding only plain C data.

#include "context_p.h"
#include "engine.h"

#include "../platform/process.h"

#include <mupdf/pdf.h>

#include <cstdio>

namespace qpdf::engine {
namespace {

// A stream over the file's handle, read at positions of its own: copies of
// the handle (in each helper, say) share the system's file position, so it
// is never relied on. Nothing else is asked of the system (a helper's filter
// allows nothing else).
struct HandleStream
{
    platform::UniqueHandle file;
    unsigned char buffer[8192];
};

int nextFromHandle(fz_context *ctx, fz_stream *stm, size_t)
{
    auto *state = static_cast<HandleStream *>(stm->state);
    const long long n = platform::readAt(state->file.get(), stm->pos, reinterpret_cast<char *>(state->buffer),
                                         sizeof state->buffer);
    if (n < 0)
        fz_throw(ctx, FZ_ERROR_GENERIC, "read error");
    stm->rp = state->buffer;
    stm->wp = state->buffer + n;
    stm->pos += n;
    if (n == 0)
        return EOF;
    return *stm->rp++;
}

void seekHandle(fz_context *ctx, fz_stream *stm, int64_t offset, int whence)
{
    auto *state = static_cast<HandleStream *>(stm->state);
    int64_t at = offset;
    if (whence == SEEK_CUR)
        at = stm->pos + offset;
    else if (whence == SEEK_END) {
        const long long size = platform::fileSize(state->file.get());
        if (size < 0)
            fz_throw(ctx, FZ_ERROR_GENERIC, "cannot seek");
        at = size + offset;
    }
    if (at < 0)
        fz_throw(ctx, FZ_ERROR_GENERIC, "cannot seek");
    stm->pos = at;
    stm->rp = stm->wp = state->buffer;
}

void dropHandle(fz_context *, void *state) { delete static_cast<HandleStream *>(state); }

pdf_document *openPdfStream(fz_context *ctx, HandleStream *state, bool *memory)
{
    pdf_document *doc = nullptr;
    fz_stream *stream = nullptr;
    *memory = false;
    fz_var(stream);
    fz_var(doc);
    fz_try(ctx)
    {
        // The stream owns the state from here on, also when this fails.
        stream = fz_new_stream(ctx, state, nextFromHandle, dropHandle);
        stream->seek = seekHandle;
        doc = pdf_open_document_with_stream(ctx, stream);
    }
    fz_always(ctx) fz_drop_stream(ctx, stream);
    fz_catch(ctx)
    {
        if (!stream)
            dropHandle(ctx, state);
        *memory = fz_caught(ctx) == FZ_ERROR_MEMORY;
        doc = nullptr;
    }
    return doc;
}

bool startsLikePdf(const QByteArray &head) { return head.contains("%PDF-"); }

} // namespace

std::shared_ptr<Document> Document::open(const QString &path, OpenError *error, double walkedSeconds)
{
    platform::FileError fileError;
    platform::UniqueHandle file = platform::openForReading(path, &fileError);
    if (!file.isValid()) {
        *error = openErrorOf(fileError);
        return nullptr;
    }
    return openHandle(file.release(), error, walkedSeconds);
}

std::shared_ptr<Document> Document::openHandle(std::intptr_t handle, OpenError *error, double walkedSeconds)
{
    auto *state = new HandleStream;
    state->file.reset(handle);
    QByteArray head(1024, '\0');
    const long long got = platform::readAt(state->file.get(), 0, head.data(), head.size());
    head.resize(got > 0 ? int(got) : 0);
    fz_context *ctx = threadContext();
    if (!ctx) {
        delete state;
        *error = OpenError::OutOfMemory;
        return nullptr;
    }
    bool memory;
    pdf_document *doc = openPdfStream(ctx, state, &memory);
    if (!doc) {
        *error = memory ? OpenError::OutOfMemory : startsLikePdf(head) ? OpenError::Damaged : OpenError::NotPdf;
        return nullptr;
    }
    // The document keeps the stream, and with it the handle, for its life.
    std::shared_ptr<Document> result = finishOpen(doc, error, walkedSeconds);
    if (!result && *error == OpenError::Damaged && !startsLikePdf(head))
        *error = OpenError::NotPdf;
    return result;
}

} // namespace qpdf::engine
