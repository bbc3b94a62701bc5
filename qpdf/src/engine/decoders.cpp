// The image decoders MuPDF uses, held to the engine's memory budget and kept
// quiet.
//
// Debian's MuPDF is built against the system's decoder libraries. Most take
// MuPDF's allocator (zlib, FreeType, jbig2dec); two do not:
// - OpenJPEG allocates through its own opj_malloc() family. MuPDF defines
//   that family on top of its allocator, but a shared libopenjp2 keeps its
//   own, straight to the C library: a 1.9 KB JPEG 2000 file made it allocate
//   8.9 GB. Linked statically, OpenJPEG uses MuPDF's definitions.
// - libjpeg allocates through its "system-dependent memory manager"
//   (jpeg_get_small() and friends, the interface libjpeg documents for
//   replacing it), which goes to the C library too. Linked statically, it
//   takes the definitions below, which go to the engine's allocator.
// libjpeg also prints its warnings ("Corrupt JPEG data: ...") to standard
// error unless the error manager says otherwise, and MuPDF leaves that as
// it is: jpeg_std_error() is wrapped (GNU ld's --wrap) to silence it.
// OpenJPEG's reading of an image header is wrapped as well, to refuse an
// image whose declared size does not fit in what is left of the budget
// before anything is decoded.
//
// FindMuPDF says whether the static libraries were found; without them
// (another system) none of this is compiled in and the decoders are only
// bounded by the system.

#include "context_p.h"

#ifdef QPDF_DECODER_HOOKS

#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>
#include <openjpeg.h>

extern "C" {

// libjpeg's memory manager, in place of its jmemnobs.c.
void *jpeg_get_small(j_common_ptr, size_t size) { return qpdf::engine::engineAllocate(size); }
void jpeg_free_small(j_common_ptr, void *object, size_t) { qpdf::engine::engineRelease(object); }
void *jpeg_get_large(j_common_ptr, size_t size) { return qpdf::engine::engineAllocate(size); }
void jpeg_free_large(j_common_ptr, void *object, size_t) { qpdf::engine::engineRelease(object); }
size_t jpeg_mem_available(j_common_ptr cinfo, size_t, size_t maxBytesNeeded, size_t alreadyAllocated)
{
    const long limit = cinfo->mem->max_memory_to_use;
    if (limit > 0)
        return size_t(limit) > alreadyAllocated ? size_t(limit) - alreadyAllocated : 0;
    return maxBytesNeeded;
}
void jpeg_open_backing_store(j_common_ptr cinfo, void *, long)
{
    cinfo->err->msg_code = JERR_NO_BACKING_STORE;
    (*cinfo->err->error_exit)(cinfo);
}
long jpeg_mem_init(j_common_ptr) { return 0; }
void jpeg_mem_term(j_common_ptr) {}

// Warnings and trace messages go nowhere; errors still reach MuPDF through
// error_exit, which it sets itself.
static void quietJpegMessage(j_common_ptr) {}

struct jpeg_error_mgr *__real_jpeg_std_error(struct jpeg_error_mgr *err);
struct jpeg_error_mgr *__wrap_jpeg_std_error(struct jpeg_error_mgr *err)
{
    struct jpeg_error_mgr *result = __real_jpeg_std_error(err);
    result->output_message = quietJpegMessage;
    return result;
}

OPJ_BOOL __real_opj_read_header(opj_stream_t *stream, opj_codec_t *codec, opj_image_t **image);
OPJ_BOOL __wrap_opj_read_header(opj_stream_t *stream, opj_codec_t *codec, opj_image_t **image)
{
    if (!__real_opj_read_header(stream, codec, image))
        return OPJ_FALSE;
    const opj_image_t *header = *image;
    if (!header)
        return OPJ_FALSE;
    // OpenJPEG decodes each component into 32-bit samples; MuPDF then makes a
    // pixmap of a byte a component (and may convert it once more).
    const double width = double(header->x1) - header->x0, height = double(header->y1) - header->y0;
    double bytes = 2.0 * width * height * header->numcomps;
    for (OPJ_UINT32 i = 0; i < header->numcomps; ++i) {
        const opj_image_comp_t &c = header->comps[i];
        const double dx = c.dx ? c.dx : 1, dy = c.dy ? c.dy : 1;
        bytes += 4.0 * (width / dx + 1) * (height / dy + 1);
    }
    if (!(width > 0) || !(height > 0) || bytes > double(qpdf::engine::engineHeapBytesLeft())) {
        opj_image_destroy(*image);
        *image = nullptr;
        return OPJ_FALSE;
    }
    return OPJ_TRUE;
}

} // extern "C"

#endif

namespace qpdf::engine {

bool decodersBounded()
{
#ifdef QPDF_DECODER_HOOKS
    return true;
#else
    return false;
#endif
}

} // namespace qpdf::engine
