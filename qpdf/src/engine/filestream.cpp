/*
 * Wraps a C `FILE` as an engine stream. `nextFile` refills a 4096-byte buffer with `fread` and
 * advances `pos`, `seekFile` moves the file and empties the buffer, and `dropFile` closes the file
 * and frees the state. `openFileStream` allocates that state, closing the file if allocation
 * fails, and hands both to the engine.
 */
#include "filestream_p.h"

#include "../platform/platform.h"

#include <cerrno>
#include <cstring>

namespace qpdf::engine {
namespace {

// The engine's own file streams read in pieces of this size too.
struct FileState
{
    std::FILE *file;
    unsigned char buffer[4096];
};

int nextFile(fz_context *ctx, fz_stream *stm, size_t)
{
    auto *state = static_cast<FileState *>(stm->state);
    const size_t n = std::fread(state->buffer, 1, sizeof state->buffer, state->file);
    // A short read counts as an error only when `ferror` says so; otherwise it is the file's end.
    if (n < sizeof state->buffer && std::ferror(state->file))
        fz_throw(ctx, FZ_ERROR_GENERIC, "read error: %s", std::strerror(errno));
    stm->rp = state->buffer;
    stm->wp = state->buffer + n;
    stm->pos += int64_t(n);
    if (n == 0)
        return EOF;
    return *stm->rp++;
}

void seekFile(fz_context *ctx, fz_stream *stm, int64_t offset, int whence)
{
    auto *state = static_cast<FileState *>(stm->state);
    if (!platform::seekFile(state->file, offset, whence))
        fz_throw(ctx, FZ_ERROR_GENERIC, "cannot seek: %s", std::strerror(errno));
    // `pos` is read back from the file, so a relative or end-based seek becomes an absolute
    // offset; `rp == wp` forces the next read to refill from there.
    stm->pos = platform::fileOffset(state->file);
    stm->rp = state->buffer;
    stm->wp = state->buffer;
}

void dropFile(fz_context *ctx, void *state)
{
    std::fclose(static_cast<FileState *>(state)->file);
    fz_free(ctx, state);
}

} // namespace

fz_stream *openFileStream(fz_context *ctx, std::FILE *file)
{
    FileState *state = nullptr;
    fz_var(state);
    fz_try(ctx) state = fz_malloc_struct(ctx, FileState);
    fz_catch(ctx)
    {
        // Closing before rethrowing means the caller never owns `file` after this call, even when
        // it fails.
        std::fclose(file);
        fz_rethrow(ctx);
    }
    state->file = file;
    // Drops the state itself when it fails.
    fz_stream *stm = fz_new_stream(ctx, state, nextFile, dropFile);
    stm->seek = seekFile;
    return stm;
}

} // namespace qpdf::engine
