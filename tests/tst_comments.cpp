// The comments of annotations: what the engine reads of every kind, rich
// text made plain, reply threads (loops included), the bounds on a page of
// 100,000 comments through the helpers, the popup and the side panel's list.

#include "pdfbuilder.h"

#include "engine/engine.h"
#include "qpdfwidget.h"
#include "session/session.h"
#include "tuning.h"
#include "view/overlays/commentlayer.h"
#include "view/panels/commentspanel.h"
#include "view/page/pageview.h"

#include <QAccessible>
#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace qpdf::view;
using qpdf::engine::Comment;

namespace {

struct Annotation
{
    QByteArray dict; // without << >>; /Rect is added
    QRectF rect;     // PDF points, y up
};

// One 612 × 792 page (or more, without annotations) carrying `annots`, each
// an object of its own, numbered from 5 in order (catalog 1, pages 2,
// page 3, its contents 4).
QByteArray pdfWith(const QVector<Annotation> &annots, int pages = 1)
{
    // Objects 1 to 3 are reserved before anything is added, so that the contents stream becomes
    // object 4 and the annotations follow from 5. Each reference written below relies on these
    // numbers.
    PdfBuilder pdf;
    const int catalog = pdf.reserve();
    const int tree = pdf.reserve();
    const int page = pdf.reserve();
    const int contents = pdf.addStream("0.9 g 0 0 612 792 re f");
    Q_UNUSED(contents);
    QByteArray refs;
    // Each annotation is added in order and so takes the next object number. A rect at y 700 of
    // height 30 is written as [x 700 x+w 730], that is, left, bottom, right and top in the PDF's
    // y-up space.
    for (const Annotation &a : annots) {
        const QRectF r = a.rect;
        refs += PdfBuilder::ref(pdf.add("<< /Type /Annot " + a.dict + " /Rect [" + QByteArray::number(r.left()) + " "
                                        + QByteArray::number(r.top()) + " " + QByteArray::number(r.right()) + " "
                                        + QByteArray::number(r.bottom()) + "] >>"))
              + " ";
    }
    QByteArray kids = PdfBuilder::ref(page);
    // Extra pages are added only after the annotations, so their object numbers come after the
    // last annotation and never shift the numbering that starts at 5.
    for (int i = 1; i < pages; ++i)
        kids += " " + PdfBuilder::ref(pdf.add("<< /Type /Page /Parent " + PdfBuilder::ref(tree)
                                              + " /MediaBox [0 0 612 792] >>"));
    pdf.set(catalog, "<< /Type /Catalog /Pages " + PdfBuilder::ref(tree) + " >>");
    pdf.set(tree, "<< /Type /Pages /Count " + QByteArray::number(pages) + " /Kids [" + kids + "] >>");
    pdf.set(page, "<< /Type /Page /Parent " + PdfBuilder::ref(tree) + " /MediaBox [0 0 612 792] /Contents "
                      + PdfBuilder::ref(4) + " /Annots [" + refs + "] >>");
    return pdf.finish(catalog);
}

// Four slots to a row, 140 points apart, and each row 60 points lower than the one before. For
// example, slot 5 is (180, 640, 100, 30) and slot 23 is (460, 400, 100, 30), both on the page.
QRectF slot(int i) { return QRectF(40 + (i % 4) * 140, 700 - (i / 4) * 60, 100, 30); }

// Every kind that carries a comment, and kinds that do not.
const QVector<QPair<QByteArray, int>> kKinds = {
    {"Text", int(Comment::Kind::Note)},          {"FreeText", int(Comment::Kind::FreeText)},
    {"Highlight", int(Comment::Kind::Highlight)}, {"Underline", int(Comment::Kind::Underline)},
    {"StrikeOut", int(Comment::Kind::StrikeOut)}, {"Squiggly", int(Comment::Kind::Squiggly)},
    {"Square", int(Comment::Kind::Shape)},        {"Circle", int(Comment::Kind::Shape)},
    {"Line", int(Comment::Kind::Shape)},          {"Polygon", int(Comment::Kind::Shape)},
    {"Ink", int(Comment::Kind::Ink)},             {"Stamp", int(Comment::Kind::Stamp)},
    {"FileAttachment", int(Comment::Kind::Attachment)},
};

// Entry i gets the author "Author i" and the text "Comment i", so a test can tell each comment
// apart. Every entry has the same date: 10:15 at +01:00, which is 09:15 UTC.
QVector<Annotation> everyKind()
{
    QVector<Annotation> out;
    for (int i = 0; i < kKinds.size(); ++i)
        out.append({"/Subtype /" + kKinds[i].first + " /T (Author " + QByteArray::number(i) + ") /Contents (Comment "
                        + QByteArray::number(i) + ") /M (D:20240305101500+01'00')",
                    slot(i)});
    return out;
}

// The open error is not passed on to the caller. Callers only check that a document came back.
std::shared_ptr<qpdf::engine::Document> openBytes(const QByteArray &bytes)
{
    qpdf::engine::OpenError error;
    return qpdf::engine::Document::openMemory(bytes, &error);
}

// Sends a move with no button pressed, at a position local to the widget. sendEvent delivers it at
// once, before the call returns.
void moveTo(QWidget *widget, QPointF pos)
{
    QMouseEvent move(QEvent::MouseMove, pos, widget->mapToGlobal(pos.toPoint()), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
}

} // namespace

class tst_Comments : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void everyKind();
    void text_data();
    void text();
    void threads_data();
    void threads();
    void boundedThroughHelpers();
    void popupAndList();

private:
    // Holds the files written by boundedThroughHelpers and popupAndList.
    QTemporaryDir m_dir;
};

void tst_Comments::initTestCase() { QVERIFY(m_dir.isValid()); }

// Each kind with a comment is read with its author, date and place; links,
// pop-ups and widgets are not comments.
void tst_Comments::everyKind()
{
    QVector<Annotation> annots = ::everyKind();
    // The four entries that must not be read take slots 20 to 23, away from the commented kinds in
    // slots 0 to 12.
    annots.append({"/Subtype /Link /Contents (not a comment)", slot(20)});
    annots.append({"/Subtype /Popup /Contents (not a comment)", slot(21)});
    annots.append({"/Subtype /Widget /FT /Tx /T (field) /Contents (not a comment)", slot(22)});
    annots.append({"/Subtype /Square", slot(23)}); // nothing to say
    auto doc = openBytes(pdfWith(annots));
    QVERIFY(doc);
    const QVector<Comment> comments = doc->comments(0);
    // Only the kinds in kKinds count. The link, pop-up, widget and empty square add nothing, and
    // the comments come back in the order they were written.
    QCOMPARE(comments.size(), kKinds.size());
    const qint64 date = QDateTime(QDate(2024, 3, 5), QTime(9, 15), Qt::UTC).toMSecsSinceEpoch();
    for (int i = 0; i < kKinds.size(); ++i) {
        const Comment &c = comments[i];
        QCOMPARE(int(c.kind), kKinds[i].second);
        QCOMPARE(c.text, QStringLiteral("Comment %1").arg(i));
        QCOMPARE(c.author, QStringLiteral("Author %1").arg(i));
        QCOMPARE(c.date, date);
        const QRectF r = slot(i);
        // The engine gives places with y down from the top of the page. Slot 0, at (40, 700, 100,
        // 30), becomes (40, 792 - 730 = 62, 100, 30).
        QCOMPARE(c.rect, QRectF(r.left(), 792 - r.bottom(), r.width(), r.height()));
    }
}

void tst_Comments::text_data()
{
    QTest::addColumn<QByteArray>("entries");
    QTest::addColumn<QString>("text");
    QTest::newRow("contents") << QByteArray("/Contents (Plain note)") << "Plain note";
    QTest::newRow("html in contents stays text")
        << QByteArray("/Contents (<b>bold</b> & <script>x</script>)") << "<b>bold</b> & <script>x</script>";
    QTest::newRow("rich text")
        << QByteArray("/RC (<?xml version=\"1.0\"?><body xmlns=\"http://www.w3.org/1999/xhtml\"><p>First "
                      "<span style=\"font-weight:bold\">line</span></p><p>Second &amp; &lt;last&gt; &#233;</p></body>)")
        << QString::fromUtf8("First line\nSecond & <last> é");
    // When both are present, /Contents is taken over the rich text in /RC.
    QTest::newRow("contents before rich text") << QByteArray("/Contents (Plain) /RC (<p>Rich</p>)") << "Plain";
    // The bell character (\007) is dropped and the carriage return becomes a line break.
    QTest::newRow("control characters") << QByteArray("/Contents (a\\007b\\rc)") << "ab\nc";
    // A text longer than kMaxCommentChars is cut to that many characters, followed by one
    // ellipsis.
    QTest::newRow("cut at the bound")
        << QByteArray("/Contents (" + QByteArray(qpdf::tuning::kMaxCommentChars + 500, 'x') + ")")
        << QString(qpdf::tuning::kMaxCommentChars, 'x') + QChar(0x2026);
}

// Text is plain and bounded; markup in a comment is shown as written.
void tst_Comments::text()
{
    QFETCH(QByteArray, entries);
    QFETCH(QString, text);
    // Each row's entries go on a single note at slot 0.
    auto doc = openBytes(pdfWith({{"/Subtype /Text " + entries, slot(0)}}));
    QVERIFY(doc);
    const QVector<Comment> comments = doc->comments(0);
    QCOMPARE(comments.size(), 1);
    QCOMPARE(comments[0].text, text);
}

void tst_Comments::threads_data()
{
    // Annotations are objects 5, 6, ... in order; each entry is what the
    // i-th one replies to (0: none), then the threads expected, each as the
    // indices of its comment and its replies.
    QTest::addColumn<QVector<int>>("replyTo");
    QTest::addColumn<QVector<QVector<int>>>("threads");
    // The values are object numbers: 5 is annotation 0, 6 is annotation 1, and so on.
    QTest::newRow("none") << QVector<int>{0, 0} << QVector<QVector<int>>{{0}, {1}};
    QTest::newRow("chain") << QVector<int>{0, 5, 6, 0} << QVector<QVector<int>>{{0, 1, 2}, {3}};
    // Annotations 0, 1 and 2 reply round in a circle. They still make one thread, ordered as they
    // were written.
    QTest::newRow("loop") << QVector<int>{7, 5, 6} << QVector<QVector<int>>{{0, 1, 2}};
    // A comment that replies to itself starts its own thread.
    QTest::newRow("self") << QVector<int>{5, 0} << QVector<QVector<int>>{{0}, {1}};
    // A parent that does not exist (99) leaves annotation 0 as a thread of its own, with
    // annotation 1 as its reply.
    QTest::newRow("missing parent") << QVector<int>{99, 5} << QVector<QVector<int>>{{0, 1}};
    // Annotations 1 and 2 reply to each other, and annotation 3 hangs off 2. All three form one
    // thread, separate from annotation 0.
    QTest::newRow("tail into a loop") << QVector<int>{0, 7, 6, 7} << QVector<QVector<int>>{{0}, {1, 2, 3}};
}

// Every comment lands in exactly one thread, however the replies point.
void tst_Comments::threads()
{
    QFETCH(QVector<int>, replyTo);
    QFETCH(QVector<QVector<int>>, threads);
    QVector<Annotation> annots;
    for (int i = 0; i < replyTo.size(); ++i) {
        QByteArray dict = "/Subtype /Text /Contents (c" + QByteArray::number(i) + ") /M (D:2024010112"
                        + QByteArray::number(10 + i) + "00Z)";
        if (replyTo[i])
            dict += " /IRT " + PdfBuilder::ref(replyTo[i]);
        annots.append({dict, slot(i)});
    }
    auto doc = openBytes(pdfWith(annots));
    QVERIFY(doc);
    const QVector<CommentThread> got = threadComments(doc->comments(0));
    QCOMPARE(got.size(), threads.size());
    for (int t = 0; t < threads.size(); ++t) {
        // Drops the leading "c" and reads the index of the thread's first comment, then of each
        // reply in turn.
        QVector<int> indices{got[t].comment.text.mid(1).toInt()};
        for (const Comment &reply : got[t].replies)
            indices.append(reply.text.mid(1).toInt());
        QCOMPARE(indices, threads[t]);
    }
}

// A page of 100,000 commented annotations comes through a helper as its
// first kMaxAnnotations, and the window stays with them.
void tst_Comments::boundedThroughHelpers()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("under the address sanitizer no answer comes for this page (the helper sits idle); the plain build runs this");
#endif
    const QString path = m_dir.filePath("many.pdf");
    {
        QVector<Annotation> annots;
        annots.reserve(100000);
        for (int i = 0; i < 100000; ++i)
            annots.append({"/Subtype /Text /Contents (n" + QByteArray::number(i) + ")", QRectF(i % 600, i % 780, 10, 10)});
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The file is written and closed inside the block, before the session opens it.
        file.write(pdfWith(annots));
    }
    qpdf::session::Session session;
    qpdf::session::DocumentId document = 0;
    QCOMPARE(session.openAndWait(path, &document).error, qpdf::engine::OpenError::None);
    // The spy is made before the request, so an answer that comes quickly is not missed.
    QSignalSpy read(&session, &qpdf::session::Session::commentsRead);
    session.requestComments(document, 0);
    QVERIFY(read.wait(120000));
    // The third argument of commentsRead carries the comments.
    const auto comments = read.at(0).at(2).value<QVector<Comment>>();
    // Only the first kMaxAnnotations come through, in file order, which is why the first is "n0".
    QCOMPARE(comments.size(), qpdf::tuning::kMaxAnnotations);
    QCOMPARE(comments.first().text, QStringLiteral("n0"));
}

// Resting on a note shows its thread in a popup of plain text with the
// author, the date in the user's format and the replies; the side panel
// lists it, and a click there goes to it and marks it.
void tst_Comments::popupAndList()
{
    const QString path = m_dir.filePath("thread.pdf");
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The reply (/IRT 5 0 R) points at the first note and sits on the same slot. The document
        // has three pages, so the later jump back to page 0 can be seen.
        file.write(pdfWith({{"/Subtype /Text /T (Ann) /Contents (<i>Check</i> this\nplease) /M (D:20240305101500Z)",
                             slot(0)},
                            {"/Subtype /Text /T (Bob) /Contents (Done) /IRT 5 0 R /M (D:20240306101500Z)", slot(0)}},
                           3));
    }
    QPdfWidget widget;
    widget.resize(900, 700);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    QVERIFY(widget.loadFile(path));
    auto *view = widget.findChild<PageView *>();
    auto *layer = widget.findChild<CommentLayer *>();
    QTRY_VERIFY_WITH_TIMEOUT(layer->hasComments(0), 20000);
    // The reply joins the note's thread, which leaves one thread.
    QCOMPARE(layer->threads(0).size(), 1);
    const QRectF r = slot(0);
    // The slot's centre, (90, 715) in y-up points, is flipped to (90, 77) before it is mapped into
    // the viewport.
    moveTo(view->viewport(), view->pageToViewport(0, QPointF(r.center().x(), 792 - r.center().y())));
    QTRY_VERIFY(layer->isPopupShown());
    const QString text = layer->popup()->text();
    const QLocale locale = layer->popup()->locale();
    // The popup starts with the author and then the UTC time, shown in local time in the popup's
    // short locale format.
    QVERIFY2(text.startsWith("Ann, " + locale.toString(QDateTime(QDate(2024, 3, 5), QTime(10, 15), Qt::UTC).toLocalTime(),
                                                         QLocale::ShortFormat)),
             qPrintable(text));
    // The markup and the line break in /Contents are shown as written.
    QVERIFY(text.contains("<i>Check</i> this\nplease"));
    // The reply comes after the note's whole text.
    QVERIFY(text.indexOf("Bob") > text.indexOf("please"));
    QVERIFY(text.contains("Done"));
    QAccessibleInterface *popup = QAccessible::queryAccessibleInterface(layer->popup());
    // The replies are also in the popup's accessible description.
    QVERIFY(popup->text(QAccessible::Description).contains("Done"));
    QTest::keyClick(view, Qt::Key_Escape);
    QVERIFY(!layer->isPopupShown());

    widget.setSidePanelVisible(true);
    auto *list = widget.findChild<CommentsPanel *>();
    QTRY_VERIFY_WITH_TIMEOUT(list->isComplete(), 20000);
    QCOMPARE(list->commentCount(), 1);
    // The first child of the first top-level item is the note by Ann.
    QTreeWidgetItem *item = list->topLevelItem(0)->child(0);
    QVERIFY(item->text(0).contains("Ann"));
    // The list shows only the text before the note's first line break.
    QVERIFY(item->text(0).endsWith("<i>Check</i> this"));
    // Moving to page 2 first means the click has to bring the view back to page 0.
    view->goToPage(2);
    list->itemClicked(item, 0);
    QTRY_COMPARE(view->currentPage(), 0);
    // The clicked thread, thread 0 on page 0, is marked.
    QVERIFY(layer->isMarked(0, 0));
}

QTEST_MAIN(tst_Comments)
#include "tst_comments.moc"
