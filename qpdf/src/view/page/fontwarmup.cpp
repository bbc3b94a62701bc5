/*
 * Starts, at most once per process, a thread-pool task that measures a sample string in the given
 * font and in its bold form.
 */
#include "fontwarmup.h"

#include <QFontMetrics>
#include <QThreadPool>

#include <atomic>

namespace qpdf::view {

void warmUpFontsOnce(const QFont &font)
{
    static std::atomic<bool> started{false};
    // exchange sets the flag and returns its old value, so even simultaneous first calls start
    // only one task.
    if (started.exchange(true))
        return;
    QFont bold = font;
    bold.setBold(true);
    QThreadPool::globalInstance()->start([font, bold] {
        for (const QFont &f : {font, bold})
            QFontMetrics(f).horizontalAdvance(QStringLiteral("0123456789 of Go to"));
    });
}

} // namespace qpdf::view
