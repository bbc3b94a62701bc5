#include "qpdfwidget.h"

#include "engine/engine.h"
#include "platform/platform.h"
#include "view/controlstrip.h"
#include "view/findcontroller.h"
#include "view/firstscreen.h"
#include "view/linkbar.h"
#include "view/linklayer.h"
#include "view/navigation.h"
#include "view/pageindicator.h"
#include "view/pageview.h"
#include "view/passwordpanel.h"
#include "view/reloadwatcher.h"
#include "view/selectionoverlay.h"
#include "view/textactions.h"
#include "view/printcontroller.h"
#include "view/readingmodes.h"
#include "view/reloadpasswordbar.h"
#include "view/sidepanel.h"
#include "view/tuning.h"
#include "view/viewactions.h"

#include <QApplication>
#include <QFileInfo>
#include <QMenu>
#include <QSplitter>
#include <QVBoxLayout>
#include <QWindow>

class QPdfWidgetPrivate
{
public:
    void showLocked(std::shared_ptr<qpdf::engine::Document> document, const QString &path);
    void showPages(std::shared_ptr<qpdf::engine::Document> document);
    void askForNewVersion(std::shared_ptr<qpdf::engine::Document> document);
    void dropNewVersion();
    void showNewVersion(std::shared_ptr<qpdf::engine::Document> document);
    qpdf::view::PasswordPanel *ensurePasswordPanel();
    void reload(bool settled);
    void keepWindowRaster();

    QPdfWidget *q = nullptr;
    qpdf::view::PageView *view = nullptr;
    qpdf::view::FirstScreen *firstScreen = nullptr;
    // The shared actions: shortcuts, controls and context menu.
    qpdf::view::ViewActions *actions = nullptr;
    qpdf::view::Navigation *navigation = nullptr;
    qpdf::view::PasswordPanel *passwordPanel = nullptr;
    qpdf::view::LinkLayer *links = nullptr;
    qpdf::view::LinkBar *linkBar = nullptr;
    qpdf::view::PageIndicator *indicator = nullptr;
    qpdf::view::TextActions *text = nullptr;
    qpdf::view::SidePanel *sidePanel = nullptr;
    qpdf::view::ReadingModes *modes = nullptr;
    qpdf::view::PrintController *printing = nullptr;
    qpdf::engine::OpenError lastError = qpdf::engine::OpenError::None;
    // A document waiting for its password; the view shows nothing meanwhile.
    std::shared_ptr<qpdf::engine::Document> locked;
    QString password; // that unlocked the shown document, for its next versions
    // A new version of the shown file that needs another password; the old
    // version stays on screen while the bar asks for it.
    std::shared_ptr<qpdf::engine::Document> newVersion;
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

// The file changed on disk. A version that cannot be read yet (a build still
// writing it) leaves the old one on screen; the next change tries again.
// A version that needs a password never takes the shown pages away.
void QPdfWidgetPrivate::reload(bool settled)
{
    using namespace qpdf::engine;
    std::shared_ptr<Document> shown = view->document();
    if (!locked && !shown)
        return;
    OpenError error = OpenError::None;
    std::shared_ptr<Document> document = Document::open(watcher->path(), &error);
    if (!document)
        return;
    if (document->needsPassword() && !document->authenticate(password)) {
        if (shown)
            askForNewVersion(std::move(document));
        else
            locked = std::move(document); // the password being asked for opens the latest version
        return;
    }
    // A half-written file often opens after repair, with what was written so
    // far; it is only taken once the writer has stopped for a while.
    if (document->wasRepaired() && !(shown && shown->wasRepaired()) && !settled) {
        watcher->retryWhenSettled();
        return;
    }
    showNewVersion(std::move(document));
}

void QPdfWidgetPrivate::showNewVersion(std::shared_ptr<qpdf::engine::Document> document)
{
    dropNewVersion();
    if (locked)
        showPages(std::move(document)); // was waiting for its password: nothing to keep
    else
        view->reloadDocument(std::move(document));
    emit q->documentChanged();
    emit q->documentReloaded();
}

void QPdfWidgetPrivate::askForNewVersion(std::shared_ptr<qpdf::engine::Document> document)
{
    newVersion = std::move(document);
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
    newVersion.reset();
    if (newVersionBar)
        newVersionBar->hide();
}

void QPdfWidgetPrivate::showLocked(std::shared_ptr<qpdf::engine::Document> document, const QString &path)
{
    locked = std::move(document);
    view->setDocument(nullptr);
    view->hide();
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
                                                              passwordPanel);
        QObject::connect(passwordPanel, &qpdf::view::PasswordPanel::passwordEntered, q, &QPdfWidget::unlock);
    }
    return passwordPanel;
}

void QPdfWidgetPrivate::showPages(std::shared_ptr<qpdf::engine::Document> document)
{
    locked.reset();
    const bool hadFocus = q->isAncestorOf(QApplication::focusWidget());
    if (passwordPanel)
        passwordPanel->hide();
    view->show();
    view->setDocument(std::move(document));
    firstScreen->arm();
    q->setFocusProxy(view);
    if (hadFocus)
        view->setFocus();
}

QPdfWidget::QPdfWidget(QWidget *parent)
    : QWidget(parent)
    , d(new QPdfWidgetPrivate)
{
    d->q = this;
    // Before any widget below is made: the first one asks the toolkit's
    // accessibility bridge for the session bus.
    qpdf::platform::keepBusFromStarting();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The side panel beside the pages, hidden until asked for.
    auto *splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setChildrenCollapsible(false);
    layout->addWidget(splitter, 1);
    d->view = new qpdf::view::PageView(splitter);
    d->sidePanel = new qpdf::view::SidePanel(d->view, splitter);
    d->sidePanel->hide();
    splitter->addWidget(d->sidePanel);
    splitter->addWidget(d->view);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({qpdf::tuning::kSidePanelWidth, 4 * qpdf::tuning::kSidePanelWidth});
    d->firstScreen = new qpdf::view::FirstScreen(this, d->view);
    setFocusProxy(d->view);
    d->watcher = new qpdf::view::ReloadWatcher(this);
    connect(d->watcher, &qpdf::view::ReloadWatcher::changed, this, [this](bool settled) { d->reload(settled); });
    connect(d->view, &qpdf::view::PageView::currentPageChanged, this, &QPdfWidget::currentPageChanged);
    connect(d->view, &qpdf::view::PageView::zoomChanged, this, &QPdfWidget::zoomChanged);
    d->actions = new qpdf::view::ViewActions(this);
    d->navigation = new qpdf::view::Navigation(d->view, d->actions);
    d->indicator = new qpdf::view::PageIndicator(d->view);
    connect(d->navigation, &qpdf::view::Navigation::pendingNumberChanged, d->indicator,
            &qpdf::view::PageIndicator::setPendingNumber);
    qpdf::view::ControlStrip::makeWhenWanted(d->view, d->actions);

    // Links come first among the overlays: a click on a link follows it
    // rather than starting a selection.
    d->links = new qpdf::view::LinkLayer(d->view);
    d->view->addOverlay(d->links);
    d->linkBar = new qpdf::view::LinkBar(this);
    layout->insertWidget(0, d->linkBar);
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
                menu.exec(globalPos);
            });
    d->text = new qpdf::view::TextActions(d->view, d->actions, this);
    connect(d->text, &qpdf::view::TextActions::selectionChanged, this, &QPdfWidget::selectionChanged);
    connect(this, &QPdfWidget::documentChanged, d->text, [this] { d->text->setDocument(d->view->document()); });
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
}

bool QPdfWidget::loadFile(const QString &path)
{
    using namespace qpdf::engine;
    OpenError error = OpenError::None;
    std::shared_ptr<Document> document = Document::open(path, &error);
    d->lastError = error;
    if (!document) {
        // Whatever was shown before stays; a fresh widget says why it is empty.
        if (!d->view->document()) {
            const QString name = QFileInfo(path).fileName();
            d->view->setMessage(name.isEmpty() ? tr("No document: %1").arg(describe(error))
                                               : tr("Cannot open %1: %2").arg(name, describe(error)));
        }
        return false;
    }
    d->password.clear();
    d->linkBar->cancel();
    d->dropNewVersion();
    if (document->needsPassword())
        d->showLocked(std::move(document), path);
    else
        d->showPages(std::move(document));
    d->watcher->watch(path);
    emit documentChanged();
    return true;
}

bool QPdfWidget::isPasswordRequired() const { return d->locked != nullptr; }

bool QPdfWidget::unlock(const QString &password)
{
    if (!d->locked && d->newVersion) {
        if (!d->newVersion->authenticate(password)) {
            d->newVersionBar->reject();
            return false;
        }
        d->password = password;
        const bool hadFocus = d->newVersionBar->isAncestorOf(QApplication::focusWidget());
        d->showNewVersion(std::move(d->newVersion));
        if (hadFocus)
            d->view->setFocus();
        return true;
    }
    if (!d->locked)
        return false;
    if (!d->locked->authenticate(password)) {
        d->passwordPanel->reject();
        return false;
    }
    d->password = password;
    d->showPages(std::move(d->locked));
    emit documentChanged();
    return true;
}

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
void QPdfWidget::setRotation(int degrees) { d->view->setRotation(degrees / 90); }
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
bool QPdfWidget::isSidePanelVisible() const { return d->modes->isSidePanelVisible(); }
void QPdfWidget::setSidePanelVisible(bool visible) { d->modes->setSidePanelVisible(visible); }
void QPdfWidget::startPresentation() { d->modes->startPresentation(); }
bool QPdfWidget::isPresenting() const { return d->modes->presentation() != nullptr; }
void QPdfWidget::print() { d->printing->print(); }
