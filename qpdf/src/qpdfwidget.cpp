#include "qpdfwidget.h"

#include "engine/engine.h"
#include "view/pageview.h"
#include "view/tuning.h"

#include <QFileInfo>
#include <QVBoxLayout>

class QPdfWidgetPrivate
{
public:
    qpdf::view::PageView *view = nullptr;
    qpdf::engine::OpenError lastError = qpdf::engine::OpenError::None;
};

QPdfWidget::QPdfWidget(QWidget *parent)
    : QWidget(parent)
    , d(new QPdfWidgetPrivate)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    d->view = new qpdf::view::PageView(this);
    layout->addWidget(d->view);
    setFocusProxy(d->view);
    connect(d->view, &qpdf::view::PageView::currentPageChanged, this, &QPdfWidget::currentPageChanged);
    connect(d->view, &qpdf::view::PageView::zoomChanged, this, &QPdfWidget::zoomChanged);
}

QPdfWidget::~QPdfWidget() = default;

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
    d->view->setDocument(std::move(document));
    emit documentChanged();
    return true;
}

int QPdfWidget::pageCount() const { return d->view->pageCount(); }
int QPdfWidget::currentPage() const { return d->view->currentPage(); }
qreal QPdfWidget::zoom() const { return d->view->zoom(); }
bool QPdfWidget::isFitWidth() const { return d->view->isFitWidth(); }
void QPdfWidget::setZoom(qreal zoom) { d->view->setZoom(zoom); }
void QPdfWidget::setFitWidth() { d->view->setFitWidth(); }
void QPdfWidget::zoomIn() { d->view->zoomBy(qpdf::tuning::kZoomStep, QPointF(d->view->viewport()->rect().center())); }
void QPdfWidget::zoomOut() { d->view->zoomBy(1 / qpdf::tuning::kZoomStep, QPointF(d->view->viewport()->rect().center())); }
