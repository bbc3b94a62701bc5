#ifndef QPDF_SESSION_ANSWERCHECK_H
#define QPDF_SESSION_ANSWERCHECK_H

// What a helper answers is checked by meaning against the job that asked for
// it, here and nowhere else, before anything else sees it. The protocol's
// reader has checked the framing already (counts, lengths, the caps of
// tuning.h); these are the rules an answer of each kind keeps when the
// engine made it: text for the page asked, sizes no more than asked and of a
// size a page can have, matches on the page asked, targets among the
// document's pages, and nothing a kind does not carry. A helper that breaks
// one is no longer believed: the caller ends it, as for a malformed frame.

#include "jobs.h"
#include "protocol.h"

namespace qpdf::session {

// What answers checked so far tell of a document.
struct KnownDocument
{
    int pageCount = 0;    // as the last count that is final said; 0 until one did
    bool counted = false; // pageCount is final

    // Pages the document may have at most: until its count is final, each
    // helper answers with what the page tree claims so far (which may be
    // more than it holds, or fewer than a later answer says), and only the
    // engine's own limit bounds it.
    int pageBound() const;
};

// Whether `answer` is one the engine could have given to `asked`, for a
// document known as `known`.
bool checkAnswer(const Job &asked, const Result &answer, const KnownDocument &known);

// Takes in what a checked answer tells of its document (a final page count).
void learnFrom(const Result &answer, KnownDocument *known);

// Whether a helper's first answer, its lockdown, is one a helper of this
// system gives: the steps this system takes, only those of them on, and a
// note of printable text of bounded length.
bool checkReady(const protocol::Ready &ready);

} // namespace qpdf::session

#endif
