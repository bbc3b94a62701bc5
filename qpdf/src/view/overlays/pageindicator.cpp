/*
 * Draws a rounded page-number badge in the viewport's lower right corner; it appears when the
 * reader moves and then fades away. flash refreshes the text, shows the badge at full opacity and
 * restarts the hold timer. When the hold ends, the fade animates the opacity to zero and hides the
 * widget, unless a typed number is pending. setPendingNumber switches the text to the number being
 * entered.
 */
#include "pageindicator.h"

#include "view/page/pageview.h"
#include "tuning.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

namespace qpdf::view {

using namespace qpdf::tuning;

namespace {
constexpr int kMargin = 12;
constexpr int kPadding = 8;
} // namespace

PageIndicator::PageIndicator(PageView *view)
    : QWidget(view->viewport())
    , m_view(view)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    QFont f = font();
    f.setBold(true);
    setFont(f);
    m_hold.setSingleShot(true);
    m_hold.setInterval(kIndicatorHoldMs);
    m_fade.setDuration(kIndicatorFadeMs);
    m_fade.setStartValue(1.0);
    m_fade.setEndValue(0.0);
    // While a number is being typed the badge stays up; the next flash after the number is cleared
    // starts a new hold.
    connect(&m_hold, &QTimer::timeout, this, [this] {
        if (m_number.isEmpty())
            m_fade.start();
    });
    connect(&m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_opacity = value.toDouble();
        update();
    });
    connect(&m_fade, &QVariantAnimation::finished, this, &QWidget::hide);
    connect(view, &PageView::moved, this, &PageIndicator::flash);
    // A document coming up is not the reader moving: the first page of a new
    // document shows without the indicator (it would also keep the screen
    // changing for a second after the page is complete).
    connect(view, &PageView::currentPageChanged, this, [this](int page) {
        // A page change while m_page is still negative only records the page; every later change
        // flashes.
        const bool arrived = m_page < 0;
        m_page = page;
        if (!arrived)
            flash();
    });
    view->viewport()->installEventFilter(this);
    hide();
}

QString PageIndicator::pageText(const PageView *view, int page)
{
    const QString numbers = tr("%1 / %2").arg(page + 1).arg(view->pageCountText());
    const QString label = view->pageLabel(page);
    // The label is added only when it differs from the page number: page index 4 labelled "iv", in
    // a count shown as "10", reads "iv (5 / 10)".
    return label == QString::number(page + 1) ? numbers : tr("%1 (%2)").arg(label, numbers);
}

void PageIndicator::updateText()
{
    const int count = m_view->pageCount();
    if (!m_number.isEmpty())
        m_text = tr("Go to %1").arg(m_number);
    else if (count <= 0)
        m_text.clear();
    else
        m_text = pageText(m_view, m_view->currentPage());
    place();
    update();
}

void PageIndicator::place()
{
    const QFontMetrics fm(font());
    // The width fits the text with padding on both sides; the height adds the padding once, which
    // the centred text splits above and below.
    const QSize size(fm.horizontalAdvance(m_text) + 2 * kPadding, fm.height() + kPadding);
    const QRect area = parentWidget()->rect();
    setGeometry(QRect(QPoint(area.right() - kMargin - size.width(), area.bottom() - kMargin - size.height()),
                      size));
}

void PageIndicator::flash()
{
    updateText();
    if (m_text.isEmpty()) {
        hide();
        return;
    }
    // A running fade is stopped and the opacity reset, so a flash during the fade shows the badge
    // solid again.
    m_fade.stop();
    m_opacity = 1.0;
    show();
    raise();
    m_hold.start();
}

void PageIndicator::setPendingNumber(const QString &number)
{
    m_number = number;
    flash();
}

bool PageIndicator::eventFilter(QObject *, QEvent *event)
{
    if (event->type() == QEvent::Resize && isVisible())
        place();
    return false;
}

void PageIndicator::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(m_opacity);
    QColor back = palette().color(QPalette::ToolTipBase);
    back.setAlphaF(0.9);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    p.fillPath(path, back);
    p.setPen(palette().color(QPalette::Mid));
    p.drawPath(path);
    p.setPen(palette().color(QPalette::ToolTipText));
    p.drawText(rect(), Qt::AlignCenter, m_text);
}

} // namespace qpdf::view
