/*
 * Puts a floating bar of page and zoom controls over the bottom of a PageView's viewport. It holds
 * action buttons, a page field with a count and a note, a zoom field with a preset menu, and tool
 * buttons added as actions arrive. It shows when the pointer nears the bottom edge, and a timer, a
 * view move or Escape hides it unless it is in use. place centres it at the bottom, and fitWidth
 * hides optional widgets in a fixed order until it fits. StripMaker waits for the first mouse move
 * or Go-to-page trigger before building the strip, then gets out of the way.
 */
#include "controlstrip.h"

#include "view/page/pageview.h"
#include "tuning.h"
#include "view/controllers/viewactions.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QLocale>
#include <QToolButton>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace qpdf::view {

using namespace qpdf::tuning;

namespace {

// Icons are 16 logical pixels; drawnIcon renders them at twice that size for high-density screens.
constexpr int kIconSize = 16;
// Zoom factors for the preset menu: 0.5 appears as "50%".
const double kZoomPresets[] = {0.5, 0.75, 1.0, 1.25, 1.5, 2.0, 3.0, 4.0};

// Simple line icons drawn in the palette's text colour, so the strip looks
// the same with or without an icon theme and follows a dark palette.
QIcon drawnIcon(const QString &id, const QColor &ink)
{
    // A 32-pixel pixmap with a device pixel ratio of 2, so the coordinates below are in 16x16
    // logical units.
    QPixmap pixmap(kIconSize * 2, kIconSize * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(ink, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    // A magnifier: a circle with a handle. "-" adds a horizontal bar, "+" adds a vertical one as
    // well, and an empty sign gives the plain lens used for Find.
    auto lens = [&](QString sign) {
        p.drawEllipse(QPointF(6.5, 6.5), 4.5, 4.5);
        p.drawLine(QPointF(10, 10), QPointF(14.5, 14.5));
        if (!sign.isEmpty())
            p.drawLine(QPointF(4.5, 6.5), QPointF(8.5, 6.5));
        if (sign == QLatin1String("+"))
            p.drawLine(QPointF(6.5, 4.5), QPointF(6.5, 8.5));
    };
    if (id == ActionId::PreviousPage)
        p.drawPolyline(QPolygonF({QPointF(10, 3), QPointF(5, 8), QPointF(10, 13)}));
    else if (id == ActionId::NextPage)
        p.drawPolyline(QPolygonF({QPointF(6, 3), QPointF(11, 8), QPointF(6, 13)}));
    else if (id == ActionId::ZoomOut)
        lens(QStringLiteral("-"));
    else if (id == ActionId::ZoomIn)
        lens(QStringLiteral("+"));
    else if (id == ActionId::Find)
        lens(QString());
    else if (id == ActionId::FitWidth) {
        p.drawLine(QPointF(1.5, 3), QPointF(1.5, 13));
        p.drawLine(QPointF(14.5, 3), QPointF(14.5, 13));
        p.drawLine(QPointF(4, 8), QPointF(12, 8));
        p.drawPolyline(QPolygonF({QPointF(6, 6), QPointF(4, 8), QPointF(6, 10)}));
        p.drawPolyline(QPolygonF({QPointF(10, 6), QPointF(12, 8), QPointF(10, 10)}));
    } else if (id == ActionId::FitPage) {
        p.drawRect(QRectF(3.5, 1.5, 9, 13));
        p.drawLine(QPointF(5.5, 5), QPointF(10.5, 5));
        p.drawLine(QPointF(5.5, 8), QPointF(10.5, 8));
        p.drawLine(QPointF(5.5, 11), QPointF(9, 11));
    } else if (id == ActionId::RotateClockwise || id == ActionId::RotateCounterClockwise) {
        // The counter-clockwise icon is the clockwise one mirrored, with x mapped to 16 - x.
        if (id == ActionId::RotateCounterClockwise)
            p.setTransform(QTransform(-1, 0, 0, 1, 16, 0));
        // Arc angles are in sixteenths of a degree: the arc starts at the top (90°) and runs 270°,
        // leaving a gap for the arrowhead.
        p.drawArc(QRectF(2.5, 2.5, 11, 11), 90 * 16, 270 * 16);
        p.drawPolyline(QPolygonF({QPointF(8, 0.5), QPointF(10.5, 2.5), QPointF(8, 4.5)}));
    } else if (id == ActionId::SidePanel) {
        p.drawRect(QRectF(1.5, 2.5, 13, 11));
        p.drawLine(QPointF(6, 2.5), QPointF(6, 13.5));
    } else {
        // Ids without a drawing get a null icon; addButton then shows the action's text instead.
        return QIcon();
    }
    p.end();
    return QIcon(pixmap);
}

} // namespace

// The viewport is the parent, so the strip floats over the pages and its geometry is in viewport
// coordinates.
ControlStrip::ControlStrip(PageView *view, ViewActions *actions)
    : QFrame(view->viewport())
    , m_view(view)
    , m_actions(actions)
    , m_layout(new QHBoxLayout(this))
    , m_pageField(new QLineEdit(this))
    , m_pageCount(new QLabel(this))
    , m_zoomField(new QLineEdit(this))
    , m_zoomButton(new QToolButton(this))
{
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    m_layout->setContentsMargins(4, 2, 4, 2);
    m_layout->setSpacing(2);

    addButton(ActionId::PreviousPage);
    m_pageField->setObjectName(QStringLiteral("page-number"));
    m_pageField->setAlignment(Qt::AlignRight);
    // A page number, or a page label ("iv", "A-3").
    m_pageField->setMaxLength(engine::kMaxPageLabelPrefix + 16);
    // The field is wide enough for six digits plus padding.
    m_pageField->setFixedWidth(m_pageField->fontMetrics().horizontalAdvance(QStringLiteral("000000")) + 12);
    m_pageField->setToolTip(ViewActions::toolTipFor(actions->action(ActionId::GoToPage)));
    m_pageField->installEventFilter(this);
    m_pageField->setAccessibleName(tr("Page number"));
    m_layout->addWidget(m_pageField);
    m_layout->addWidget(m_pageCount);
    // What became of a page asked for that is not there; gone once the
    // reader types again or the strip hides.
    m_note = new QLabel(this);
    m_note->setObjectName(QStringLiteral("page-note"));
    m_note->setTextFormat(Qt::PlainText);
    m_note->hide();
    m_layout->addWidget(m_note);
    // Any edit by the reader clears the note about an earlier request.
    connect(m_pageField, &QLineEdit::textEdited, this, [this] { showNote(QString()); });
    addButton(ActionId::NextPage);
    m_layout->addSpacing(8);
    addButton(ActionId::ZoomOut);
    m_zoomField->setObjectName(QStringLiteral("zoom-percentage"));
    m_zoomField->setAlignment(Qt::AlignRight);
    m_zoomField->setMaxLength(12);
    m_zoomField->setFixedWidth(m_zoomField->fontMetrics().horizontalAdvance(QStringLiteral("00000%")) + 12);
    m_zoomField->setToolTip(tr("Zoom: type a percentage, then Enter"));
    m_zoomField->setAccessibleName(tr("Zoom percentage"));
    m_zoomField->installEventFilter(this);
    m_layout->addWidget(m_zoomField);
    m_zoomButton->setObjectName(QStringLiteral("zoom-menu"));
    m_zoomButton->setPopupMode(QToolButton::InstantPopup);
    m_zoomButton->setArrowType(Qt::DownArrow);
    m_zoomButton->setAutoRaise(true);
    // Clicking the menu button does not take the keyboard from where it was.
    m_zoomButton->setFocusPolicy(Qt::NoFocus);
    m_zoomButton->setToolTip(tr("Zoom"));
    m_zoomButton->setAccessibleName(tr("Zoom"));
    auto *zoomMenu = new QMenu(m_zoomButton);
    // Each preset action captures its own factor. The view is the context object, so the
    // connection ends with the view.
    for (double zoom : kZoomPresets)
        zoomMenu->addAction(tr("%1%").arg(qRound(zoom * 100)), m_view, [this, zoom] { m_view->setZoom(zoom); });
    zoomMenu->addSeparator();
    zoomMenu->addAction(actions->action(ActionId::ActualSize));
    zoomMenu->addAction(actions->action(ActionId::FitWidth));
    zoomMenu->addAction(actions->action(ActionId::FitPage));
    m_zoomButton->setMenu(zoomMenu);
    m_layout->addWidget(m_zoomButton);
    addButton(ActionId::ZoomIn);
    m_layout->addSpacing(8);
    QToolButton *fitWidth = addButton(ActionId::FitWidth);
    QToolButton *fitPage = addButton(ActionId::FitPage);
    QToolButton *left = addButton(ActionId::RotateCounterClockwise);
    QToolButton *right = addButton(ActionId::RotateClockwise);
    m_layout->addSpacing(8);
    addTools();
    // In a narrow window: rotation first, then the fits, the zoom buttons
    // and the count (the tools, the zoom field and the page buttons follow
    // them); the page field stays.
    m_optional = {left, right, fitPage, fitWidth, m_buttonsByAction.value(ActionId::ZoomOut),
                  m_buttonsByAction.value(ActionId::ZoomIn), m_zoomButton, m_pageCount};

    connect(actions, &ViewActions::actionAdded, this, &ControlStrip::addTools);
    connect(actions, &ViewActions::controlsChanged, this, &ControlStrip::addTools);
    connect(actions->action(ActionId::GoToPage), &QAction::triggered, this, &ControlStrip::editPageNumber);
    connect(m_pageField, &QLineEdit::returnPressed, this, &ControlStrip::applyPageField);
    connect(m_zoomField, &QLineEdit::returnPressed, this, &ControlStrip::applyZoomField);
    connect(view, &PageView::currentPageChanged, this, &ControlStrip::updatePage);
    connect(view, &PageView::pageCountChanged, this, &ControlStrip::updatePage);
    connect(view, &PageView::pageLabelsChanged, this, &ControlStrip::updatePage);
    connect(view, &PageView::zoomChanged, this, &ControlStrip::updateZoom);
    // Scrolling or zooming the view hides the strip unless the reader is working in it.
    connect(view, &PageView::moved, this, [this] {
        if (!inUse())
            conceal();
    });
    m_hideTimer.setSingleShot(true);
    m_hideTimer.setInterval(kStripHideDelayMs);
    connect(&m_hideTimer, &QTimer::timeout, this, [this] {
        if (!inUse())
            conceal();
    });
    // Mouse tracking makes button-less moves reach the filter, which is how the strip learns the
    // pointer is near the bottom.
    view->viewport()->setMouseTracking(true);
    view->viewport()->installEventFilter(this);
    updatePage();
    updateZoom();
    // The strip starts hidden; reveal shows it.
    hide();
}

QToolButton *ControlStrip::addButton(const QString &id)
{
    // An id with no action gets no button and null is returned; fitWidth removes such nulls.
    QAction *action = m_actions->action(id);
    if (!action)
        return nullptr;
    auto *button = new QToolButton(this);
    button->setObjectName(id);
    button->setDefaultAction(action);
    // Mnemonic ampersands and a trailing "..." are left out of the spoken name: "&Find..." is read
    // as "Find".
    button->setAccessibleName(QString(action->text()).remove(QLatin1Char('&')).remove(QStringLiteral("...")));
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setIconSize(QSize(kIconSize, kIconSize));
    // Only an action without an icon gets a drawn one. It is set on the action itself, so every
    // widget showing that action shares it.
    if (action->icon().isNull()) {
        const QIcon icon = drawnIcon(id, palette().color(QPalette::ButtonText));
        if (!icon.isNull())
            action->setIcon(icon);
    }
    button->setToolButtonStyle(action->icon().isNull() ? Qt::ToolButtonTextOnly : Qt::ToolButtonIconOnly);
    m_layout->addWidget(button);
    m_buttonsByAction.insert(id, button);
    return button;
}

// The tools grow as other parts of the widget put their actions in the
// controls, whenever the action itself arrives.
void ControlStrip::addTools()
{
    // m_toolIds keeps each tool to one button. Ids whose action does not exist yet are skipped and
    // picked up on a later actionAdded.
    for (const QString &id : m_actions->controls()) {
        if (m_toolIds.contains(id) || !m_actions->action(id))
            continue;
        m_toolIds.append(id);
        addButton(id);
    }
    if (isVisible())
        place();
}

QList<QToolButton *> ControlStrip::buttons() const { return findChildren<QToolButton *>(); }

QString ControlStrip::zoomText() const { return m_zoomField->text(); }

void ControlStrip::updatePage()
{
    const int count = m_view->pageCount();
    const int page = m_view->currentPage();
    const QString label = count > 0 ? m_view->pageLabel(page) : QString();
    // With labels, the field holds the label and the number follows.
    if (count > 0 && label != QString::number(page + 1))
        m_pageCount->setText(tr("(%1 / %2)").arg(page + 1).arg(m_view->pageCountText()));
    else
        m_pageCount->setText(tr("/ %1").arg(m_view->pageCountText()));
    // The field is not overwritten while the reader is typing in it.
    if (!m_pageField->hasFocus())
        m_pageField->setText(label);
    m_pageField->setEnabled(count > 0);
}

void ControlStrip::updateZoom()
{
    if (!m_zoomField->hasFocus())
        m_zoomField->setText(tr("%1%").arg(qRound(m_view->zoom() * 100)));
}

// "150", "150%", "150 %" or "62.5%"; out of range is brought within it.
void ControlStrip::applyZoomField()
{
    // "62,5 %" under a comma-decimal locale loses its "%" and spaces, then parses as 62.5. The
    // C-style fallback accepts "62.5" under any locale. Failed, zero, negative or infinite values
    // leave the zoom as it was, and 5000 is clamped to kMaxZoom.
    QString text = m_zoomField->text().trimmed();
    if (text.endsWith(QLatin1Char('%')))
        text.chop(1);
    bool ok = false;
    double percent = QLocale().toDouble(text.trimmed(), &ok);
    if (!ok)
        percent = text.trimmed().toDouble(&ok);
    if (ok && std::isfinite(percent) && percent > 0)
        m_view->setZoom(std::clamp(percent / 100, kMinZoom, kMaxZoom));
    // Focus leaves the field before updateZoom, which skips the field while it has focus; this
    // order lets the field show the zoom actually applied.
    m_view->setFocus();
    updateZoom();
}

void ControlStrip::applyPageField()
{
    const QString text = m_pageField->text().trimmed();
    bool outside = false;
    // pageNamed returns an index or -1. `outside` marks a request it brought within the document,
    // and the note then says which end was reached.
    const int page = m_view->pageNamed(text, &outside);
    // An empty field with no page is not an error: it falls through and updatePage restores the
    // current label.
    if (page < 0) {
        // Said where it was typed, and left there to be put right.
        if (!text.isEmpty()) {
            showNote(tr("No page \u201c%1\u201d").arg(text));
            m_pageField->selectAll();
            return;
        }
    } else {
        m_view->goToPage(page);
        if (outside)
            showNote(page == 0 ? tr("Went to the first page") : tr("Only %n page(s): went to the last", nullptr,
                                                                   m_view->pageCount()));
    }
    // As with the zoom field, focus moves first so updatePage can rewrite the field.
    m_view->setFocus();
    updatePage();
}

void ControlStrip::showNote(const QString &text)
{
    m_note->setText(text);
    m_note->setAccessibleName(text);
    m_note->setVisible(!text.isEmpty());
    // Showing or hiding the note changes the strip's width, so it is laid out again.
    if (isVisible())
        place();
    // Read out too: the reader's eyes may be on the pages.
    if (!text.isEmpty() && QAccessible::isActive()) {
        QAccessibleEvent event(m_note, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
}

QString ControlStrip::note() const { return m_note->isVisible() ? m_note->text() : QString(); }

void ControlStrip::editPageNumber()
{
    reveal();
    // The ShortcutFocusReason matches a focus that came from the Go-to-page action.
    m_pageField->setFocus(Qt::ShortcutFocusReason);
    m_pageField->selectAll();
}

void ControlStrip::place()
{
    // The strip is centred horizontally, 8 pixels above the bottom, with 8 pixels spare on each
    // side. In an 800x600 viewport a 500x32 strip lands at x 399-250=149 and y 599-32-8=559.
    const QRect area = parentWidget()->rect();
    fitWidth(area.width() - 16);
    const QSize size = sizeHint().boundedTo(area.size());
    setGeometry(QRect(QPoint(area.center().x() - size.width() / 2, area.bottom() - size.height() - 8), size));
}

void ControlStrip::fitWidth(int width)
{
    // The full hiding order is m_optional, then the tools from the last added back, then the zoom
    // field and the two page buttons. The page field is never listed, so it always stays.
    QList<QWidget *> optional = m_optional;
    for (auto id = m_toolIds.crbegin(); id != m_toolIds.crend(); ++id)
        optional.append(m_buttonsByAction.value(*id));
    optional << m_zoomField << m_buttonsByAction.value(ActionId::PreviousPage)
             << m_buttonsByAction.value(ActionId::NextPage);
    optional.removeAll(nullptr);
    // All candidates are shown first, so a wider viewport brings back what an earlier narrow one
    // hid.
    for (QWidget *widget : qAsConst(optional))
        widget->setVisible(true);
    for (QWidget *widget : qAsConst(optional)) {
        // Width is checked before each hide, so nothing is hidden once the layout fits.
        if (m_layout->sizeHint().width() <= width)
            break;
        widget->setVisible(false);
    }
}

// A link's tooltip from the page underneath does not stay over the strip.
void ControlStrip::enterEvent(QEvent *event)
{
    QToolTip::hideText();
    QFrame::enterEvent(event);
}

void ControlStrip::reveal()
{
    // A pending hide is cancelled even when the strip is already shown.
    m_hideTimer.stop();
    if (isVisible())
        return;
    updatePage();
    updateZoom();
    place();
    show();
    // raise puts the strip above the viewport's other child widgets.
    raise();
}

void ControlStrip::conceal()
{
    m_hideTimer.stop();
    if (!isVisible())
        return;
    // The keyboard goes back to the view rather than staying in a hidden field; showNote then
    // clears the note.
    if (m_pageField->hasFocus())
        m_view->setFocus();
    hide();
    showNote(QString());
}

void ControlStrip::pointerMovedTo(int y, Qt::MouseButtons buttons)
{
    // A drag (a selection carried to the bottom edge to scroll on) wants
    // the text under the pointer, not the strip over it.
    if (buttons != Qt::NoButton) {
        // While a button is held, the strip never appears and is hidden unless in use.
        if (!inUse())
            conceal();
        return;
    }
    // Within kStripRevealDistance of the bottom the strip is shown. Elsewhere the hide timer
    // starts once and is not restarted, so steady movement does not keep postponing the hide.
    if (y >= m_view->viewport()->height() - kStripRevealDistance)
        reveal();
    else if (isVisible() && !m_hideTimer.isActive())
        m_hideTimer.start();
}

bool ControlStrip::inUse() const
{
    const QWidget *focus = QApplication::focusWidget();
    // The strip is in use when the pointer is over it, when the keyboard focus is inside it, or
    // while the zoom menu is open.
    return underMouse() || (focus && isAncestorOf(focus)) || (m_zoomButton->menu() && m_zoomButton->menu()->isVisible());
}

bool ControlStrip::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_pageField || watched == m_zoomField) {
        // Escape in either field throws away what was typed: focus returns to the view, both
        // fields are rewritten from the view, and the strip hides.
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
            m_view->setFocus();
            updatePage();
            updateZoom();
            conceal();
            return true;
        }
        if (event->type() == QEvent::FocusOut)
            m_hideTimer.start();
        // Other field events go on to the fields as usual.
        return false;
    }
    switch (event->type()) {
    case QEvent::MouseMove: {
        const auto *move = static_cast<QMouseEvent *>(event);
        pointerMovedTo(move->pos().y(), move->buttons());
        break;
    }
    // The pointer leaving the viewport schedules a hide.
    case QEvent::Leave:
        if (isVisible())
            m_hideTimer.start();
        break;
    // A resized viewport moves and refits a visible strip.
    case QEvent::Resize:
        if (isVisible())
            place();
        break;
    default: break;
    }
    return false;
}

namespace {

// Stands in for the strip until it is first needed, so a view nobody points at near its bottom
// never builds one.
class StripMaker : public QObject
{
public:
    StripMaker(PageView *view, ViewActions *actions)
        : QObject(view)
        , m_view(view)
        , m_actions(actions)
    {
        view->viewport()->setMouseTracking(true);
        view->viewport()->installEventFilter(this);
        // Until the strip exists, Go to page builds it and then focuses its page field.
        m_goToPage = connect(actions->action(ActionId::GoToPage), &QAction::triggered, this,
                             [this] { make()->editPageNumber(); });
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MouseMove) {
            const auto *move = static_cast<QMouseEvent *>(event);
            // Every mouse move builds the strip and is passed on, so the move that creates it can
            // also reveal it.
            make()->pointerMovedTo(move->pos().y(), move->buttons());
        }
        return false;
    }

private:
    ControlStrip *make()
    {
        if (!m_strip) {
            // The maker's filter and connection are removed before the strip is built. The strip
            // installs its own, so nothing is handled twice.
            m_view->viewport()->removeEventFilter(this);
            disconnect(m_goToPage);
            m_strip = new ControlStrip(m_view, m_actions);
        }
        return m_strip;
    }

    PageView *m_view;
    ViewActions *m_actions;
    ControlStrip *m_strip = nullptr;
    QMetaObject::Connection m_goToPage;
};

} // namespace

// The maker is owned by the view through its parent, and nothing else keeps a pointer to it.
void ControlStrip::makeWhenWanted(PageView *view, ViewActions *actions) { new StripMaker(view, actions); }

} // namespace qpdf::view
