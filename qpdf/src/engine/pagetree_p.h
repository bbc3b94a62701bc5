#ifndef QPDF_ENGINE_PAGETREE_P_H
#define QPDF_ENGINE_PAGETREE_P_H

// Private to the engine folder: the pages a document really has.
//
// A file's page tree says how many pages it holds (/Count) and lists them
// (/Kids); both are claims. The engine believes /Count: a tree claiming two
// billion pages and holding one made the program allocate for two billion.
// Here the tree is walked once, without recursion, and what counts is what
// is found: the page objects in order, with their sizes from the inherited
// boxes. Everything else (the count shown, the layout, the engine's own page
// lookups) follows from that list.

#include <mupdf/pdf.h>

#include "../tuning.h"

#include <QSizeF>

#include <chrono>
#include <unordered_set>
#include <vector>

namespace qpdf::engine {

// How deep the tree is followed and how many pages it gives are
// tuning::kMaxPageTreeDepth and tuning::kMaxPages (the widget holds a helper
// to the latter too).
using tuning::kMaxPageTreeDepth;
using tuning::kMaxPages;

// The walk, taken step by step: a long document's page objects are parsed
// as far as the pages asked for so far (a 1321-page manual spent a quarter
// of a second parsing all of them before its first page could show). What
// is found stays found; the tree is never read twice.
//
// Each intermediate node is followed once (a tree that lists a node twice,
// or itself, does not multiply its pages), nodes deeper than
// kMaxPageTreeDepth are left out. A step stops after `step` of its thread's
// processor time and leaves the rest for the next one (paused()); all steps
// together stop at `total` with what they found, and the walk is then cut
// short like one that met a bound of the tree.
class PageWalker
{
public:
    PageWalker(std::chrono::duration<double> step, std::chrono::duration<double> total);
    ~PageWalker(); // after release()
    PageWalker(const PageWalker &) = delete;
    PageWalker &operator=(const PageWalker &) = delete;

    enum class Step { Done, OutOfMemory };
    // Walks on until `pages` pages are found or the tree is done. OutOfMemory
    // leaves the walk where it was, to be taken up again.
    Step walkTo(fz_context *ctx, pdf_document *doc, int pages);
    // Drops the engine objects the walk holds; before the document goes.
    void release(fz_context *ctx);

    bool done() const { return m_started && m_stack.empty(); }
    bool complete() const { return m_complete; } // false: limits cut the walk short
    // The last step stopped for its time with more to read: walkTo() again
    // reads on.
    bool paused() const { return m_paused; }
    // How many pages the tree's root claims (its /Count), 0 when it claims
    // nothing usable; only a hint of how many there are.
    int claimed() const { return m_claimed; }
    const std::vector<int> &objects() const { return m_objects; } // object number of each page, in order
    const std::vector<QSizeF> &sizes() const { return m_sizes; }    // points, rotation and UserUnit applied

    // The attributes a page inherits from the nodes above it.
    struct Inherited
    {
        bool hasMediaBox = false;
        bool hasCropBox = false;
        bool hasRotate = false;
        fz_rect mediaBox = fz_empty_rect;
        fz_rect cropBox = fz_empty_rect;
        int rotate = 0;
    };

private:
    struct Frame
    {
        pdf_obj *kids; // a reference of the walk's own
        int next;
        int count;
        Inherited inherited;
    };
    bool start(fz_context *ctx, pdf_document *doc, bool *outOfMemory);
    void finish(fz_context *ctx, bool complete);

    double m_step;
    double m_left; // seconds of processor time
    bool m_paused = false;
    bool m_started = false;
    bool m_complete = true;
    int m_claimed = 0;
    std::vector<Frame> m_stack;
    std::unordered_set<int> m_followed;
    std::vector<int> m_objects;
    std::vector<QSizeF> m_sizes;
};

} // namespace qpdf::engine

#endif
