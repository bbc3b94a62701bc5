// Writes a generated document for the time-to-first-page runs:
//   makepdf PAGES OUTPUT.pdf

#include "pdfgen.h"

#include <QString>

#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    const int pages = std::atoi(argv[1]);
    if (pages < 1)
        return 2;
    return bench::writePdf(QString::fromLocal8Bit(argv[2]), pages) ? 0 : 1;
}
