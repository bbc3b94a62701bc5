#ifndef TESTS_ENCRYPTPDF_H
#define TESTS_ENCRYPTPDF_H

#include <QString>

namespace Fixtures {

// Writes an AES-256 encrypted copy of the PDF at `source`. An empty user
// password makes a document that opens without one (owner password only).
bool writeEncrypted(const QString &source, const QString &target, const QByteArray &userPassword,
                    const QByteArray &ownerPassword);

} // namespace Fixtures

#endif
