/*
 * Measures a sample string in each given font on a thread-pool thread, once per process; calls
 * after the first return at once, whatever fonts they pass.
 */
#include "fontwarmup.h"

#include <QFontMetrics>
#include <QThreadPool>

#include <atomic>

namespace qpdf::view {

void warmUpFontsOnce(const QVector<QFont> &fonts)
{
    static std::atomic<bool> started{false};
    if (started.exchange(true))
        return;
    QThreadPool::globalInstance()->start([fonts] {
        for (const QFont &font : fonts) {
            const QFontMetrics metrics(font);
            metrics.horizontalAdvance(QStringLiteral("0123456789 of Go to"));
        }
    });
}

} // namespace qpdf::view
