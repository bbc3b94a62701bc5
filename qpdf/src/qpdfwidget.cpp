#include "qpdfwidget.h"

#include "engine/engine.h"
#include "view/accessibility/documentaccess.h"
#include "view/accessibility/linkfocus.h"
#include "view/bars/controlstrip.h"
#include "view/controllers/findcontroller.h"
#include "view/page/firstscreen.h"
#include "view/bars/linkbar.h"
#include "view/overlays/linklayer.h"
#include "view/overlays/linkpreview.h"
#include "view/overlays/commentlayer.h"
#include "view/panels/commentspanel.h"
#include "view/controllers/navigation.h"
#include "view/overlays/pageindicator.h"
#include "view/page/pageview.h"
#include "view/bars/passwordpanel.h"
#include "view/bars/notebar.h"
#include "view/bars/reloadpasswordbar.h"
#include "view/controllers/reloadwatcher.h"
#include "view/overlays/selectionoverlay.h"
#include "view/controllers/textactions.h"
#include "view/controllers/printcontroller.h"
#include "view/controllers/readingmodes.h"
#include "view/panels/sidepanel.h"
#include "commandline.h"
#include "tuning.h"
#include "view/controllers/viewactions.h"

#include "platform/platform.h"
#include "platform/process.h"
#include "session/backend.h"
#include "session/session.h"

#include <QApplication>
#include <QFileInfo>
#include <QHash>
#include <QFontMetrics>
#include <QMenu>
#include <QSplitter>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>
#include <utility>

using qpdf::session::DocumentId;

class QPdfWidgetPrivate
{
public:
    void onOpened(DocumentId document, const qpdf::session::OpenInfo &info);
    void onUnlocked(DocumentId document, qpdf::session::UnlockError error, const qpdf::session::OpenInfo &info,
                    const QString &tried);
    void takeReload(DocumentId document, const qpdf::session::OpenInfo &info);
    void showNewVersion(DocumentId document, const qpdf::session::OpenInfo &info);
    void askForNewVersion(DocumentId document);
    void dropNewVersion();
    void showLocked(DocumentId document, const QString &path);
    void showPages(DocumentId document, const qpdf::session::OpenInfo &info);
    void takePageLabels(DocumentId document);
    void showError(qpdf::engine::OpenError error, const QString &path);
    qpdf::view::PasswordPanel *ensurePasswordPanel();
    void reload(bool settled);
    void keepWindowRaster();

    QPdfWidget *q = nullptr;
    qpdf::session::Session *session = nullptr;
    qpdf::view::PageView *view = nullptr;
    qpdf::view::FirstScreen *firstScreen = nullptr;
    // The shared actions: shortcuts, controls and context menu.
    qpdf::view::ViewActions *actions = nullptr;
    qpdf::view::Navigation *navigation = nullptr;
    qpdf::view::PasswordPanel *passwordPanel = nullptr;
    qpdf::view::LinkLayer *links = nullptr;
    qpdf::view::LinkBar *linkBar = nullptr;
    qpdf::view::LinkFocus *linkFocus = nullptr;
    qpdf::view::accessibility::DocumentAccess *access = nullptr;
    qpdf::view::PageIndicator *indicator = nullptr;
    qpdf::view::TextActions *text = nullptr;
    qpdf::view::SidePanel *sidePanel = nullptr;
    qpdf::view::ReadingModes *modes = nullptr;
    qpdf::view::PrintController *printing = nullptr;
    qpdf::engine::OpenError lastError = qpdf::engine::OpenError::None;
    double announcedZoom = -1;

    // The file asked for by loadFile() while it opens, and what it answered.
    DocumentId opening = 0;
    QString openingPath;
    bool opened = false;
    // A document waiting for its password; the view shows nothing meanwhile.
    DocumentId locked = 0;
    bool unlockedNow = false;
    QString password; // that unlocked the shown document, for its next versions
    bool shownRepaired = false; // the shown version only opened after repair
    QByteArray shownStamp;      // of the shown version's file, as it was opened
    // The file's stamp as each document still to be shown was opened: taken
    // just before, so that a file rewritten between opening and showing is
    // not taken for the version on screen.
    QHash<DocumentId, QByteArray> openedStamps;
    DocumentId openFile(const QString &path, const QString &password, int firstPage);
    void takeStamp(DocumentId document);
    // Says on the pages, and in their count, that the shown document's page
    // list was cut short.
    void showPagesCut(bool cut);
    qpdf::view::NoteBar *noteBar = nullptr;
    // A new version of the shown file being opened, and whether the writer
    // had settled; another change meanwhile is read once this one is done.
    DocumentId reloading = 0;
    bool reloadSettled = false;
    bool reloadAgain = false;
    bool reloadAgainSettled = false;
    // A new version of the shown file that needs another password; the old
    // version stays on screen while the bar asks for it.
    DocumentId newVersion = 0;
    qpdf::view::ReloadPasswordBar *newVersionBar = nullptr;
    qpdf::view::ReloadWatcher *watcher = nullptr;
};

// Left alone, the toolkit prepares every top-level widget window for GL
// children too. The window's handle is made early (a top-level is native
// anyway; this asks the window system for nothing) and set to plain raster
// before the window is created. A widget that is itself the top-level may
// yet be put in another window, so it is left as it is; so is a window with
// a parent (a dialog), on which the attribute used here would make every
// child of that parent a native window.
void QPdfWidgetPrivate::keepWindowRaster()
{
    QWidget *window = q->window();
    if (window == q || window->testAttribute(Qt::WA_WState_Created))
        return;
    if (!window->windowHandle()) {
        if (window->parentWidget())
            return;
        const bool native = window->testAttribute(Qt::WA_NativeWindow);
        window->setAttribute(Qt::WA_NativeWindow);
        window->setAttribute(Qt::WA_NativeWindow, native);
    }
    QWindow *handle = window->windowHandle();
    if (handle && handle->surfaceType() == QSurface::RasterGLSurface)
        handle->setSurfaceType(QSurface::RasterSurface);
}

// The file changed on disk: its new version is opened in the background,
// and the old one stays on screen until the new one is ready. A version
// that cannot be read yet (a build still writing it) leaves the old one on
// screen; the next change tries again.
// A version that needs a password never takes the shown pages away.
void QPdfWidgetPrivate::reload(bool settled)
{
    if (!locked && !view->hasDocument())
        return;
    if (reloading) {
        reloadAgain = true;
        reloadAgainSettled = reloadAgainSettled || settled;
        return;
    }
    reloadSettled = settled;
    reloading = openFile(watcher->path(), password, view->hasDocument() ? view->currentPage() : 0);
}

DocumentId QPdfWidgetPrivate::openFile(const QString &path, const QString &password, int firstPage)
{
    const QByteArray stamp = qpdf::platform::fileStamp(qpdf::platform::nativePath(path));
    const DocumentId document = session->open(path, password, firstPage);
    if (document)
        openedStamps.insert(document, stamp);
    return document;
}

// Documents are numbered in the order they were opened; what was opened
// before the one now shown will not be shown.
void QPdfWidgetPrivate::takeStamp(DocumentId document)
{
    shownStamp = openedStamps.value(document);
    for (auto it = openedStamps.begin(); it != openedStamps.end();)
        it = it.key() <= document ? openedStamps.erase(it) : std::next(it);
}

void QPdfWidgetPrivate::showPagesCut(bool cut)
{
    view->setPagesCut(cut);
    noteBar->setNote(cut ? QPdfWidget::tr("Some pages of this document may not be shown: its page list is "
                                          "damaged, or longer than is read safely (%1 pages are shown).")
                                 .arg(view->pageCount())
                         : QString());
}

void QPdfWidgetPrivate::takeReload(DocumentId document, const qpdf::session::OpenInfo &info)
{
    reloading = 0;
    if (info.error != qpdf::engine::OpenError::None) {
        // Gone or half-written: what is shown stays.
    } else if (info.needsPassword) {
        if (view->hasDocument()) {
            askForNewVersion(document);
        } else {
            // The password being asked for opens the latest version.
            session->close(locked);
            locked = document;
        }
    } else if (info.repaired && !(view->hasDocument() && shownRepaired) && !reloadSettled) {
        // A half-written file often opens after repair, with what was
        // written so far; it is only taken once the writer has stopped for
        // a while.
        session->close(document);
        watcher->retryWhenSettled();
    } else {
        showNewVersion(document, info);
    }
    if (reloadAgain) {
        reloadAgain = false;
        const bool settled = std::exchange(reloadAgainSettled, false);
        reload(settled);
    }
}

void QPdfWidgetPrivate::showNewVersion(DocumentId document, const qpdf::session::OpenInfo &info)
{
    dropNewVersion();
    if (locked) {
        // Was waiting for its password: there is nothing to keep.
        showPages(document, info);
    } else {
        const DocumentId old = view->documentId();
        view->reloadDocument({document, info.pageCount, info.firstPageSize, info.pagesCut});
        showPagesCut(info.pagesCut);
        takePageLabels(document);
        shownRepaired = info.repaired;
        takeStamp(document);
        session->close(old);
    }
    emit q->documentChanged();
    emit q->documentReloaded();
}

void QPdfWidgetPrivate::askForNewVersion(DocumentId document)
{
    if (newVersion && newVersion != document)
        session->close(newVersion);
    newVersion = document;
    if (!newVersionBar) {
        newVersionBar = new qpdf::view::ReloadPasswordBar(q);
        static_cast<QVBoxLayout *>(q->layout())->insertWidget(q->layout()->indexOf(linkBar) + 1, newVersionBar);
        QObject::connect(newVersionBar, &qpdf::view::ReloadPasswordBar::passwordEntered, q, &QPdfWidget::unlock);
        QObject::connect(newVersionBar, &qpdf::view::ReloadPasswordBar::dismissed, q, [this] {
            const bool hadFocus = newVersionBar->hasFocus() || newVersionBar->isAncestorOf(QApplication::focusWidget());
            dropNewVersion();
            if (hadFocus)
                view->setFocus();
        });
    }
    if (newVersionBar->isHidden()) {
        newVersionBar->prompt(QFileInfo(watcher->path()).fileName());
        newVersionBar->show();
        if (q->isAncestorOf(QApplication::focusWidget()))
            newVersionBar->setFocus();
    }
}

void QPdfWidgetPrivate::dropNewVersion()
{
    if (newVersion)
        session->close(newVersion);
    newVersion = 0;
    if (newVersionBar)
        newVersionBar->hide();
}

void QPdfWidgetPrivate::onOpened(DocumentId document, const qpdf::session::OpenInfo &info)
{
    if (document == reloading) {
        takeReload(document, info);
        return;
    }
    if (document != opening)
        return; // a load replaced by a later one
    opening = 0;
    lastError = info.error;
    opened = info.error == qpdf::engine::OpenError::None;
    if (!opened) {
        showError(info.error, openingPath);
        return;
    }
    password.clear();
    linkBar->cancel();
    if (reloading) {
        session->close(reloading);
        reloading = 0;
        reloadAgain = false;
    }
    watcher->watch(openingPath);
    if (info.needsPassword)
        showLocked(document, openingPath);
    else
        showPages(document, info);
    emit q->documentChanged();
}

void QPdfWidgetPrivate::onUnlocked(DocumentId document, qpdf::session::UnlockError error,
                                   const qpdf::session::OpenInfo &info, const QString &tried)
{
    if (document && document == newVersion) {
        if (error != qpdf::session::UnlockError::None) {
            newVersionBar->reject();
            return;
        }
        unlockedNow = true;
        password = tried; // not the last one typed: tries overlap
        const bool hadFocus = newVersionBar->isAncestorOf(QApplication::focusWidget());
        newVersion = 0; // shown now, not dropped
        showNewVersion(document, info);
        if (hadFocus)
            view->setFocus();
        return;
    }
    if (document != locked)
        return;
    switch (error) {
    case qpdf::session::UnlockError::WrongPassword:
        passwordPanel->reject();
        return;
    case qpdf::session::UnlockError::Damaged:
        lastError = info.error;
        passwordPanel->fail(qpdf::engine::describe(info.error));
        return;
    case qpdf::session::UnlockError::None: break;
    }
    unlockedNow = true;
    password = tried; // not the last one typed: tries overlap
    showPages(document, info);
    emit q->documentChanged();
}

// Whatever was shown before stays; a fresh widget says why it is empty.
void QPdfWidgetPrivate::showError(qpdf::engine::OpenError error, const QString &path)
{
    if (view->hasDocument() || locked)
        return;
    const QString name = QFileInfo(path).fileName();
    const QString reason = qpdf::engine::describe(error);
    view->setMessage(name.isEmpty() ? QPdfWidget::tr("No document: %1").arg(reason)
                                    : QPdfWidget::tr("Cannot open %1: %2").arg(name, reason));
}

void QPdfWidgetPrivate::showLocked(DocumentId document, const QString &path)
{
    const DocumentId shown = view->documentId();
    if (locked && locked != document)
        session->close(locked);
    locked = document;
    view->setDocument({});
    noteBar->setNote(QString());
    session->close(shown);
    shownRepaired = false;
    view->hide();
    // The panel takes the whole widget and sits in its middle.
    view->parentWidget()->hide();
    ensurePasswordPanel()->prompt(QFileInfo(path).fileName());
    passwordPanel->show();
    const bool hadFocus = q->isAncestorOf(QApplication::focusWidget());
    q->setFocusProxy(passwordPanel);
    if (hadFocus)
        passwordPanel->setFocus();
}

// Made when a document first asks for a password.
qpdf::view::PasswordPanel *QPdfWidgetPrivate::ensurePasswordPanel()
{
    if (!passwordPanel) {
        passwordPanel = new qpdf::view::PasswordPanel(q);
        static_cast<QVBoxLayout *>(q->layout())->insertWidget(q->layout()->indexOf(view->parentWidget()) + 1,
                                                              passwordPanel, 1);
        QObject::connect(passwordPanel, &qpdf::view::PasswordPanel::passwordEntered, q, &QPdfWidget::unlock);
    }
    return passwordPanel;
}

// Labels read before the view took the document; a new version keeps the
// old one's until its own are read.
void QPdfWidgetPrivate::takePageLabels(DocumentId document)
{
    std::vector<qpdf::engine::PageLabelRange> labels;
    if (session->pageLabels(document, &labels))
        view->setPageLabels(labels);
}

void QPdfWidgetPrivate::showPages(DocumentId document, const qpdf::session::OpenInfo &info)
{
    locked = 0;
    const bool hadFocus = q->isAncestorOf(QApplication::focusWidget());
    if (passwordPanel)
        passwordPanel->hide();
    view->parentWidget()->show();
    view->show();
    const DocumentId shown = view->documentId();
    view->setDocument({document, info.pageCount, info.firstPageSize, info.pagesCut});
    showPagesCut(info.pagesCut);
    takePageLabels(document);
    if (shown != document)
        session->close(shown);
    shownRepaired = info.repaired;
    takeStamp(document);
    firstScreen->arm();
    access->setDocumentName(QFileInfo(watcher->path()).fileName());
    sidePanel->setFilePath(watcher->path());
    printing->setDocumentName(QFileInfo(watcher->path()).fileName());
    q->setFocusProxy(view);
    if (hadFocus)
        view->setFocus();
}

QPdfWidget::QPdfWidget(QWidget *parent)
    : QWidget(parent)
    , d(new QPdfWidgetPrivate)
{
    d->q = this;
    d->session = new qpdf::session::Session;
    connect(d->session, &qpdf::session::Session::opened, this,
            [this](DocumentId document, const qpdf::session::OpenInfo &info) { d->onOpened(document, info); });
    connect(d->session, &qpdf::session::Session::unlocked, this,
            [this](DocumentId document, qpdf::session::UnlockError error, const qpdf::session::OpenInfo &info,
                   const QString &password) { d->onUnlocked(document, error, info, password);
            });
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    d->noteBar = new qpdf::view::NoteBar(this);
    layout->addWidget(d->noteBar);
    // The side panel beside the pages, hidden until asked for.
    auto *splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setChildrenCollapsible(false);
    layout->addWidget(splitter, 1);
    d->view = new qpdf::view::PageView(d->session, splitter);
    d->sidePanel = new qpdf::view::SidePanel(d->view, splitter);
    d->sidePanel->hide();
    splitter->addWidget(d->sidePanel);
    splitter->addWidget(d->view);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({qpdf::tuning::kSidePanelWidth, 4 * qpdf::tuning::kSidePanelWidth});
    d->firstScreen = new qpdf::view::FirstScreen(this, d->view);
    d->view->setFileCheck([this] {
        return qpdf::platform::fileStamp(qpdf::platform::nativePath(d->watcher->path())) == d->shownStamp;
    });
    setFocusProxy(d->view);
    d->watcher = new qpdf::view::ReloadWatcher(this);
    connect(d->watcher, &qpdf::view::ReloadWatcher::changed, this, [this](bool settled) { d->reload(settled); });
    connect(d->view, &qpdf::view::PageView::currentPageChanged, this, &QPdfWidget::currentPageChanged);
    // The view also says when only the zoom mode changed: the widget's
    // listeners hear of the zoom itself.
    connect(d->view, &qpdf::view::PageView::zoomChanged, this, [this](double zoom) {
        if (zoom == d->announcedZoom)
            return;
        d->announcedZoom = zoom;
        emit zoomChanged(zoom);
    });
    connect(d->view, &qpdf::view::PageView::rotationChanged, this,
            [this](int quarterTurns) { emit rotationChanged(quarterTurns * 90); });
    connect(d->view, &qpdf::view::PageView::darkModeChanged, this, &QPdfWidget::darkModeChanged);
    d->actions = new qpdf::view::ViewActions(this);
    d->navigation = new qpdf::view::Navigation(d->view, d->actions);
    d->indicator = new qpdf::view::PageIndicator(d->view);
    connect(d->navigation, &qpdf::view::Navigation::pendingNumberChanged, d->indicator,
            &qpdf::view::PageIndicator::setPendingNumber);
    qpdf::view::ControlStrip::makeWhenWanted(d->view, d->actions);

    // Links come first among the overlays: a click on a link follows it
    // rather than starting a selection (a drag from it selects, below).
    d->links = new qpdf::view::LinkLayer(d->view);
    d->view->addOverlay(d->links);
    // Links from the keyboard: Tab, Enter and Escape on the pages.
    d->linkFocus = new qpdf::view::LinkFocus(d->view, d->links);
    d->view->addOverlay(d->linkFocus);
    connect(d->navigation, &qpdf::view::Navigation::pendingNumberChanged, d->linkFocus,
            [this](const QString &number) { d->linkFocus->setNumberPending(!number.isEmpty()); });
    // Where an internal link leads, shown while the pointer rests on it.
    d->view->addOverlay(new qpdf::view::LinkPreview(d->view, d->links, d->linkFocus, this));
    // The comments of annotations, and their list in the side panel.
    auto *comments = new qpdf::view::CommentLayer(d->view, this);
    d->view->addOverlay(comments);
    auto *commentList = new qpdf::view::CommentsPanel(d->view, comments, d->sidePanel);
    connect(this, &QPdfWidget::documentChanged, commentList, &qpdf::view::CommentsPanel::restart);
    // Floats over the top of the widget; the pages keep the keyboard.
    d->linkBar = new qpdf::view::LinkBar(this);
    d->linkBar->setKeySource(d->view);
    connect(d->links, &qpdf::view::LinkLayer::externalLinkActivated, d->linkBar, &qpdf::view::LinkBar::ask);
    connect(d->linkBar, &qpdf::view::LinkBar::finished, d->view, [this] { d->view->setFocus(); });
    d->modes = new qpdf::view::ReadingModes(d->view, d->sidePanel, d->actions);
    d->printing = new qpdf::view::PrintController(d->view, d->actions, this);
    layout->addWidget(d->printing);
    connect(this, &QPdfWidget::documentChanged, d->sidePanel, &qpdf::view::SidePanel::reset);
    connect(d->view, &qpdf::view::PageView::contextMenuRequested, this,
            [this](const QPoint &globalPos, const qpdf::view::PageHit &hit) {
                emit d->actions->menuAboutToShow(hit);
                QMenu menu(this);
                d->actions->fillMenu(&menu);
                d->links->addLinkActions(&menu, hit);
                menu.exec(globalPos);
            });
    d->text = new qpdf::view::TextActions(d->view, d->actions, this);
    connect(d->links, &qpdf::view::LinkLayer::dragStarted, d->text->selection(),
            &qpdf::view::SelectionOverlay::startDrag);
    connect(d->text, &qpdf::view::TextActions::selectionChanged, this, &QPdfWidget::selectionChanged);
    d->access = new qpdf::view::accessibility::DocumentAccess(d->view, d->links, d->text->selection(), d->linkFocus);
    connect(this, &QPdfWidget::documentChanged, d->text,
            [this] { d->text->setDocument(d->view->documentId(), d->view->pageCount()); });
    // A number typed before n or N counts the matches (3n), as it counts pages.
    d->text->find()->setCountSource([navigation = d->navigation] { return navigation->takeCount(); });
    // A search open when the file changes goes on in the new version.
    connect(this, &QPdfWidget::documentReloaded, d->text->find(), &qpdf::view::FindController::searchAgain);
    // A long document's page count is what it claims until its page tree is
    // read to the end, in the background.
    connect(d->session, &qpdf::session::Session::pageCountChanged, this,
            [this](DocumentId document, int count) {
                if (document == d->view->documentId())
                    d->view->setPageCount(count);
            });
    connect(d->view, &qpdf::view::PageView::pageCountChanged, d->text, &qpdf::view::TextActions::setPageCount);
    connect(d->session, &qpdf::session::Session::pagesCutShort, this, [this](DocumentId document) {
        if (document == d->view->documentId())
            d->showPagesCut(true);
    });
    // Page labels are read after the page tree, in the background too.
    connect(d->session, &qpdf::session::Session::pageLabelsRead, this,
            [this](DocumentId document, const std::vector<qpdf::engine::PageLabelRange> &labels) {
                if (document == d->view->documentId())
                    d->view->setPageLabels(labels);
            });
    d->keepWindowRaster();
}

void QPdfWidget::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::ParentChange)
        d->keepWindowRaster();
    QWidget::changeEvent(event);
}

QPdfWidget::~QPdfWidget()
{
    // Find and selection draw over the view: they go while it is still whole.
    delete d->text;
    // Everything that asks the session goes before it.
    const QObjectList children = this->children();
    for (QObject *child : children)
        delete child;
    // Stops the engine's work, without waiting for any the engine holds.
    delete d->session;
}

bool QPdfWidget::loadFile(const QString &path)
{
    d->dropNewVersion();
    if (d->opening)
        d->session->close(d->opening);
    d->openingPath = path;
    d->opened = false;
    d->opening = d->openFile(path, QString(), 0);
    // While the engine opens the file, the fonts the pages are labelled with
    // are loaded: the first text measured reads the system's font
    // configuration, better done now than on the way to the first page, or
    // in the middle of the first scroll.
    QFont bold = d->view->viewport()->font();
    bold.setBold(true);
    for (const QFont &f : {d->view->viewport()->font(), bold})
        QFontMetrics(f).horizontalAdvance(QStringLiteral("0123456789 of Go to"));
    // Opening runs on the session's workers. The answer is waited for only a
    // moment, so that a file that takes long to open (a huge or crafted one)
    // never holds up the window: it is then taken to be opening, and shows
    // once it is ready or says why it cannot be.
    if (d->session->waitForAnswer(d->opening, qpdf::tuning::kOpenWaitMs))
        return d->opened;
    if (!d->view->hasDocument() && !d->locked)
        d->view->setMessage(tr("Opening %1...").arg(QFileInfo(path).fileName()));
    return true;
}

bool QPdfWidget::isPasswordRequired() const { return d->locked != 0; }

bool QPdfWidget::unlock(const QString &password)
{
    const DocumentId document = d->locked ? d->locked : d->newVersion;
    if (!document)
        return false;
    d->unlockedNow = false;
    d->session->unlock(document, password);
    return d->session->waitForAnswer(document, qpdf::tuning::kOpenWaitMs) && d->unlockedNow;
}

QString QPdfWidget::errorString() const { return qpdf::engine::describe(d->lastError); }
QStringList QPdfWidget::diagnostics() const { return d->session->diagnostics(); }

void QPdfWidget::startHelpers(int documentArgument)
{
    QByteArray document;
    if (documentArgument > 0) {
        // The argument as the program reads it, after the toolkit took its
        // own options (-platform xcb) out of argv.
        QList<QByteArray> raw;
        for (QByteArray argument; raw.size() < 256 && !(argument = qpdf::platform::commandLineArgument(raw.size())).isNull();)
            raw.append(argument);
        const int at = qpdf::argumentAfterToolkitOptions(raw, documentArgument);
        document = at > 0 ? raw.at(at) : QByteArray();
        if (document.isEmpty())
            return; // no document: the program will not get to show one
    }
    qpdf::session::startEarlyHelpers(qpdf::tuning::kEngineWorkers, document);
}

void QPdfWidget::keepSessionBusFromStarting() { qpdf::platform::keepBusFromStarting(); }

int QPdfWidget::pageCount() const { return d->view->pageCount(); }
int QPdfWidget::currentPage() const { return d->view->currentPage(); }
qreal QPdfWidget::zoom() const { return d->view->zoom(); }
bool QPdfWidget::isFitWidth() const { return d->view->isFitWidth(); }
void QPdfWidget::setZoom(qreal zoom) { d->view->setZoom(zoom); }
void QPdfWidget::setFitWidth() { d->view->setFitWidth(); }
void QPdfWidget::zoomIn() { d->navigation->zoomIn(); }
void QPdfWidget::zoomOut() { d->navigation->zoomOut(); }
void QPdfWidget::setFitPage() { d->view->setZoomMode(qpdf::view::PageView::ZoomMode::FitPage); }
bool QPdfWidget::isFitPage() const { return d->view->zoomMode() == qpdf::view::PageView::ZoomMode::FitPage; }
void QPdfWidget::goToPage(int page) { d->view->goToPage(page); }
void QPdfWidget::back() { d->view->back(); }
void QPdfWidget::forward() { d->view->forward(); }
int QPdfWidget::rotation() const { return d->view->rotation() * 90; }
void QPdfWidget::setRotation(int degrees) { d->view->setRotation(int(std::lround(degrees / 90.0))); }
bool QPdfWidget::isDarkMode() const { return d->view->isDarkMode(); }
void QPdfWidget::setDarkMode(bool dark) { d->view->setDarkMode(dark); }

void QPdfWidget::find(const QString &text) { d->text->find()->open(text); }
void QPdfWidget::findNext() { d->text->find()->next(); }
void QPdfWidget::findPrevious() { d->text->find()->previous(); }
void QPdfWidget::closeFind() { d->text->find()->close(); }
int QPdfWidget::findMatchCount() const { return d->text->find()->matchCount(); }
int QPdfWidget::currentFindMatch() const { return d->text->find()->currentIndex(); }
bool QPdfWidget::hasSelection() const { return d->text->selection()->hasSelection(); }

QString QPdfWidget::selectedText() const
{
    bool complete;
    return d->text->selection()->textAtHand(&complete);
}

void QPdfWidget::selectAll() { d->text->selectAll(); }
void QPdfWidget::clearSelection() { d->text->selection()->clear(); }
void QPdfWidget::copy() { d->text->copy(); }
bool QPdfWidget::isBookMode() const { return d->view->isBookMode(); }
void QPdfWidget::setBookMode(bool on) { d->view->setBookMode(on); }
bool QPdfWidget::isTwoPageMode() const { return d->view->isTwoPageMode(); }
void QPdfWidget::setTwoPageMode(bool on) { d->view->setTwoPageMode(on); }
bool QPdfWidget::isSidePanelVisible() const { return d->modes->isSidePanelVisible(); }
void QPdfWidget::setSidePanelVisible(bool visible) { d->modes->setSidePanelVisible(visible); }
void QPdfWidget::startPresentation() { d->modes->startPresentation(); }
bool QPdfWidget::isPresenting() const { return d->modes->presentation() != nullptr; }
void QPdfWidget::print() { d->printing->print(); }
