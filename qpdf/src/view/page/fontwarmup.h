#ifndef QPDF_VIEW_FONTWARMUP_H
#define QPDF_VIEW_FONTWARMUP_H

#include <QFont>

namespace qpdf::view {

// The first text a process measures reads the whole font configuration:
// tens of milliseconds of XML and cache files. The widget shows no text
// until the user first scrolls (the page indicator) or points at the
// controls, so that cost would land on the GUI thread in the middle of the
// first scroll. Called once the first screen is complete, this measures
// `font` and its bold form (the page indicator's) on a background thread
// instead; the font configuration and the font database are shared by all
// threads. Only the first call in a process does anything.
void warmUpFontsOnce(const QFont &font);

} // namespace qpdf::view

#endif
