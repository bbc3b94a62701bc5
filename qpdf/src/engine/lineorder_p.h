#ifndef QPDF_ENGINE_LINEORDER_P_H
#define QPDF_ENGINE_LINEORDER_P_H

// Private to the engine folder: putting a line of right-to-left text into
// the order it is read in.

#include "text.h"

#include <vector>

struct fz_context;

namespace qpdf::engine {

// One character of a line as the page draws it.
struct LineGlyph
{
    uint c = 0;
    TextBox box;
};

// Whether the line holds a letter of a right-to-left script.
bool hasRightToLeft(const std::vector<LineGlyph> &line);

// A page gives a line's characters in the order it draws them: for Arabic
// and Hebrew that is left to right on the page, or logical order within a
// word but its words left to right, or anything else a producer chose.
// This sorts the line by place (left to right along `dirX`, the sign of the
// baseline's direction), adds a space where words stand apart with none
// drawn between them, and undoes the bidirectional layout, so that the line
// comes out in logical order with mirrored brackets turned back. Marks stay
// after the letter they were drawn with; every character keeps its box.
// Leaves the line as it is when the engine cannot help (memory).
void toLogicalOrder(fz_context *ctx, std::vector<LineGlyph> *line, float dirX);

} // namespace qpdf::engine

#endif
