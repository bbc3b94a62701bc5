// Opening a document from a handle to a file that is already open. As
// everywhere in the engine, calls that can throw live in small helpers
// holding only plain C data.

#include "context_p.h"
#include "engine.h"

#include "../platform/process.h"

#include <mupdf/pdf.h>

namespace qpdf::engine {
namespace {

pdf_document *openPdfStream(fz_context *ctx, std::FILE *file, bool *memory)
{
    pdf_document *doc = nullptr;
    fz_stream *stream = nullptr;
    *memory = false;
    fz_var(stream);
    fz_var(doc);
    fz_try(ctx)
    {
        stream = fz_open_file_ptr_no_close(ctx, file);
        doc = pdf_open_document_with_stream(ctx, stream);
    }
    fz_always(ctx) fz_drop_stream(ctx, stream);
    fz_catch(ctx)
    {
        *memory = fz_caught(ctx) == FZ_ERROR_MEMORY;
        doc = nullptr;
    }
    return doc;
}

bool startsLikePdf(const QByteArray &head) { return head.contains("%PDF-"); }

} // namespace

std::shared_ptr<Document> Document::openHandle(std::intptr_t handle, OpenError *error)
{
    platform::UniqueHandle file(handle);
    QByteArray head(1024, '\0');
    const long long got = platform::readAt(file.get(), 0, head.data(), head.size());
    head.resize(got > 0 ? int(got) : 0);
    std::shared_ptr<std::FILE> stream(platform::streamForReading(std::move(file)), [](std::FILE *f) {
        if (f)
            std::fclose(f);
    });
    fz_context *ctx = threadContext();
    if (!stream || !ctx) {
        *error = stream ? OpenError::OutOfMemory : OpenError::PermissionDenied;
        return nullptr;
    }
    bool memory;
    pdf_document *doc = openPdfStream(ctx, stream.get(), &memory);
    if (!doc) {
        *error = memory ? OpenError::OutOfMemory : startsLikePdf(head) ? OpenError::Damaged : OpenError::NotPdf;
        return nullptr;
    }
    std::shared_ptr<Document> result = finishOpen(doc, error);
    if (!result) {
        if (*error == OpenError::Damaged && !startsLikePdf(head))
            *error = OpenError::NotPdf;
        return nullptr;
    }
    // The engine reads from the stream for the document's whole life.
    result->m_file = std::move(stream);
    return result;
}

} // namespace qpdf::engine
