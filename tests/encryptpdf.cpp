// Test-only: encrypting a fixture needs the engine's writer, which the
// widget never uses (the viewer writes no files).

#include "encryptpdf.h"

#include <QFile>

#include <mupdf/pdf.h>

#include <cstring>

namespace {

// Swallows the engine's warnings and error messages, so a failure shows only as a false return.
void ignore(void *, const char *) {}

// Opens `source` and saves an AES-256 copy at `target` with every permission bit set. Any engine
// exception lands in fz_catch and gives false.
bool encrypt(fz_context *ctx, const char *source, const char *target, const char *user, const char *owner)
{
    pdf_document *doc = nullptr;
    bool ok = true;
    // fz_var keeps doc's value valid after fz_try unwinds, so fz_always drops whatever document
    // was opened.
    fz_var(doc);
    fz_try(ctx)
    {
        doc = pdf_open_document(ctx, source);
        pdf_write_options options = pdf_default_write_options;
        options.do_encrypt = PDF_ENCRYPT_AES_256;
        options.permissions = ~0;
        // A longer password is cut to fit, and the field's last byte is never written.
        std::strncpy(options.upwd_utf8, user, sizeof options.upwd_utf8 - 1);
        std::strncpy(options.opwd_utf8, owner, sizeof options.opwd_utf8 - 1);
        pdf_save_document(ctx, doc, target, &options);
    }
    fz_always(ctx) pdf_drop_document(ctx, doc);
    fz_catch(ctx) ok = false;
    return ok;
}

} // namespace

namespace Fixtures {

bool writeEncrypted(const QString &source, const QString &target, const QByteArray &userPassword,
                    const QByteArray &ownerPassword)
{
    // Each call gets a fresh context with default allocators and store size, dropped before
    // returning.
    fz_context *ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (!ctx)
        return false;
    fz_set_warning_callback(ctx, ignore, nullptr);
    fz_set_error_callback(ctx, ignore, nullptr);
    const QByteArray from = QFile::encodeName(source), to = QFile::encodeName(target);
    const bool ok = encrypt(ctx, from.constData(), to.constData(), userPassword.constData(),
                            ownerPassword.constData());
    fz_drop_context(ctx);
    return ok;
}

} // namespace Fixtures
