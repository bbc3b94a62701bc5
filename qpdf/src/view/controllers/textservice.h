#ifndef QPDF_TEXT_TEXTSERVICE_H
#define QPDF_TEXT_TEXTSERVICE_H

#include "engine/text.h"
#include "session/jobs.h"
#include "text/pagetext.h"

#include <QHash>
#include <QSet>
#include <QObject>
#include <QString>
#include <QVector>

#include <memory>

namespace qpdf::session {
class Session;
}

namespace qpdf::text {

// A place in the document's text: a caret position on a page.
struct TextPosition
{
    int page = -1;
    int index = 0;
    bool isValid() const { return page >= 0; }
    bool operator<(const TextPosition &o) const { return page != o.page ? page < o.page : index < o.index; }
    bool operator==(const TextPosition &o) const { return page == o.page && index == o.index; }
    bool operator!=(const TextPosition &o) const { return !(*this == o); }
};

// The text of the shown document for find and selection: pages' text as it
// is read, searching the whole document, and gathering long stretches of
// text, all through the session and never making the owner's thread wait.
class TextService : public QObject
{
    Q_OBJECT

public:
    using Layer = std::shared_ptr<const engine::TextPage>;

    explicit TextService(session::Session *session, QObject *parent = nullptr);
    ~TextService() override;

    // Forgets the previous document's text and work.
    void setDocument(session::DocumentId document, int pageCount);
    // The document turned out to have this many pages; what runs goes on.
    void setPageCount(int pageCount) { m_pageCount = pageCount; }

    // The page's text if it is at hand; otherwise null, and pageReady()
    // follows once it has been read.
    Layer layer(int page);
    // The page's text if it is at hand, without asking for it.
    Layer layerAtHand(int page);

    // Searches every page, starting at `fromPage` and wrapping around.
    // Starting a search cancels the one before. Answers the search's id.
    quint64 startSearch(const SearchQuery &query, int fromPage);
    void cancelSearch();
    // Reads a page's matches of `query` again, from the `first`th on;
    // matchesRead() answers with the id. Reads beside a search.
    quint64 readMatches(const SearchQuery &query, int page, int first);
    void cancelMatchReads();

    // The plain text from `from` to `to` (in reading order), pages joined
    // with newlines; textCollected() answers with the request's id. Asking
    // again for the stretch being gathered joins that pass (same id); a
    // request for another stretch replaces it.
    quint64 collectText(TextPosition from, TextPosition to);
    // The pass under way (0 for none) and how far it is, in pages.
    quint64 collecting() const { return m_collect.id; }
    // Whether the pass under way gathers this stretch.
    bool isCollecting(TextPosition from, TextPosition to) const;
    int collectedPages() const { return m_collect.pages.size(); }
    int collectPageTotal() const { return m_collect.id ? m_collect.to.page - m_collect.from.page + 1 : 0; }

signals:
    void pageReady(int page);
    // Matches on one page; `order` counts pages from the start page on.
    // `matches` are the first of the page's `total`.
    void searchPageDone(quint64 search, int order, int page, int total,
                        const QVector<qpdf::text::TextMatch> &matches);
    // Matches [first, first + matches.size()) of the page's `total` (-1: the
    // page could not be read).
    void matchesRead(quint64 request, int page, int first, int total, const QVector<qpdf::text::TextMatch> &matches);
    void searchFinished(quint64 search);
    void textCollected(quint64 request, const QString &text);
    // A page of the pass under way has been gathered.
    void collectProgress(quint64 request, int done, int total);

private:
    // A copy's text is made off this thread, a page at a time and then
    // joined, so that a copy of pages of a million characters never holds
    // the window up; only the finished string comes back.
    struct Collect
    {
        quint64 id = 0;
        TextPosition from, to;
        QHash<int, QString> pages; // plain text of each page in the range, as it arrives
        QSet<int> started;         // pages whose text is being made, or made
        bool joining = false;
    };
    // Where the threads making text post it; emptied when the service goes,
    // so that text finished later reaches nobody.
    struct Mailbox;

    void onTextReady(session::DocumentId document, int page, const Layer &layer);
    void onTextFailed(session::DocumentId document, int page);
    // Makes the plain text of a page of the pass off this thread.
    void startPage(int page, const Layer &layer);
    void take(quint64 collect, int page, const QString &text);
    void finish(quint64 collect, const QString &text);

    session::Session *m_session;
    session::DocumentId m_document = 0;
    int m_pageCount = 0;
    quint64 m_search = 0;
    Collect m_collect;
    quint64 m_nextCollect = 1;
    std::shared_ptr<Mailbox> m_mailbox;
};

} // namespace qpdf::text

Q_DECLARE_METATYPE(qpdf::text::TextMatch)

#endif
