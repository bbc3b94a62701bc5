/*
 * Passes text requests to a session and filters its answers down to the current document, search
 * and copy request. Layer lookups go straight to the session. A search's per-page results are
 * passed on only while its id is the current one, and that id is cleared when the search finishes.
 * collectText uses pages already at hand at once and asks the session to read the span of missing
 * ones; each page's answer then goes through take(), which emits textCollected once every page in
 * the range is in.
 */
#include "textservice.h"

#include "../session/session.h"

#include <QMetaObject>

#include <algorithm>

namespace qpdf::text {

TextService::TextService(session::Session *session, QObject *parent)
    : QObject(parent)
    , m_session(session)
{
    qRegisterMetaType<TextMatch>();
    qRegisterMetaType<QVector<TextMatch>>();
    connect(session, &session::Session::textReady, this, &TextService::onTextReady);
    connect(session, &session::Session::textFailed, this, &TextService::onTextFailed);
    // Answers from an older search, or from one cancelled with m_search set to 0, stop here.
    connect(session, &session::Session::searchPageDone, this,
            [this](quint64 search, int order, int page, const QVector<TextMatch> &matches) {
                if (search == m_search)
                    emit searchPageDone(search, order, page, matches);
            });
    connect(session, &session::Session::searchFinished, this, [this](quint64 search) {
        if (search != m_search)
            return;
        m_search = 0;
        emit searchFinished(search);
    });
}

void TextService::setDocument(session::DocumentId document, int pageCount)
{
    cancelSearch();
    // A copy is pending only when m_collect.id is nonzero.
    if (m_collect.id)
        m_session->stopReadingText();
    m_collect = Collect();
    m_document = document;
    m_pageCount = pageCount;
}

TextService::Layer TextService::layer(int page)
{
    if (!m_document || page < 0 || page >= m_pageCount)
        return nullptr;
    return m_session->text(m_document, page);
}

quint64 TextService::startSearch(const SearchQuery &query, int fromPage)
{
    cancelSearch();
    m_search = m_session->search(m_document, query, fromPage, m_document ? m_pageCount : 0);
    return m_search;
}

void TextService::cancelSearch()
{
    if (!m_search)
        return;
    m_search = 0;
    m_session->cancelSearch();
}

quint64 TextService::collectText(TextPosition from, TextPosition to)
{
    if (to < from)
        std::swap(from, to);
    // A new request replaces any pending one; pages still arriving count toward the new range.
    m_collect = Collect();
    m_collect.id = m_nextCollect++;
    m_collect.from = from;
    m_collect.to = to;
    const quint64 id = m_collect.id;
    if (!m_document || !from.isValid()) {
        m_collect = Collect();
        // Queued, so the caller holds the returned id before the empty answer reaches it.
        QMetaObject::invokeMethod(this, [this, id] { emit textCollected(id, QString()); }, Qt::QueuedConnection);
        return id;
    }
    // Clamps both ends to real pages, e.g. page 12 of a 10-page document becomes 9.
    from.page = std::clamp(from.page, 0, m_pageCount - 1);
    to.page = std::clamp(to.page, 0, m_pageCount - 1);
    // Pages already at hand are taken now; the others are read in order.
    int first = -1, last = -1;
    // first..last spans every missing page and may include held pages between them; their later
    // answers only overwrite the same entry.
    for (int page = from.page; page <= to.page; ++page) {
        const Layer layer = m_session->text(m_document, page);
        if (layer) {
            m_collect.pages.insert(page, pageText(*layer, page));
        } else {
            if (first < 0)
                first = page;
            last = page;
        }
    }
    // With every page at hand, take(-1, ...) assembles the result at once without inserting
    // anything.
    if (first < 0)
        take(-1, QString());
    else
        m_session->readText(m_document, first, last);
    return id;
}

QString TextService::pageText(const engine::TextPage &layer, int page) const
{
    // Only the first page starts at from.index and only the last ends at to.index; a one-page
    // range uses both.
    const int start = page == m_collect.from.page ? m_collect.from.index : 0;
    const int end = page == m_collect.to.page ? m_collect.to.index : int(layer.text.size());
    return plainText(layer, start, end);
}

void TextService::onTextReady(session::DocumentId document, int page, const Layer &layer)
{
    if (document != m_document)
        return;
    emit pageReady(page);
    if (m_collect.id && page >= m_collect.from.page && page <= m_collect.to.page)
        take(page, pageText(*layer, page));
}

void TextService::onTextFailed(session::DocumentId document, int page)
{
    if (document != m_document)
        return;
    // A page whose text cannot be read adds nothing to a copy.
    if (m_collect.id && page >= m_collect.from.page && page <= m_collect.to.page)
        take(page, QString());
}

void TextService::take(int page, const QString &text)
{
    if (page >= 0)
        m_collect.pages.insert(page, text);
    // Counts distinct pages against the range size, e.g. pages 3 to 5 need three entries.
    if (m_collect.pages.size() < m_collect.to.page - m_collect.from.page + 1)
        return;
    QString out;
    for (int p = m_collect.from.page; p <= m_collect.to.page; ++p) {
        const QString part = m_collect.pages.value(p);
        // Empty pages add no blank lines, and a part already ending in a newline gets no second
        // one.
        if (p > m_collect.from.page && !out.isEmpty() && !out.endsWith(QLatin1Char('\n')))
            out += QLatin1Char('\n');
        out += part;
    }
    const quint64 id = m_collect.id;
    // Reset before emitting, so a slot that starts a new copy is not cleared afterwards.
    m_collect = Collect();
    emit textCollected(id, out);
}

} // namespace qpdf::text
