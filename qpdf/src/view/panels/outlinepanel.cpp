#include "outlinepanel.h"

#include "view/untrusted/plaintext.h"

#include <QFocusEvent>
#include <QHeaderView>
#include <QHelpEvent>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace qpdf::view {
namespace {

constexpr int kPageRole = Qt::UserRole;
constexpr int kPointRole = Qt::UserRole + 1;

} // namespace

OutlinePanel::OutlinePanel(QWidget *parent)
    : QTreeWidget(parent)
{
    setHeaderHidden(true);
    setColumnCount(1);
    setUniformRowHeights(true);
    setExpandsOnDoubleClick(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setTextElideMode(Qt::ElideRight);
    setFrameShape(QFrame::NoFrame);
    connect(this, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem *item) { activate(item); });
    connect(this, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem *item) { activate(item); });
}

void OutlinePanel::setOutline(const engine::Outline &outline)
{
    clear();
    m_sections.clear();
    for (const engine::OutlineItem &entry : outline)
        add(entry, nullptr);
    // Entries at the same place keep the document's order: the later, more
    // specific one wins a tie.
    std::stable_sort(m_sections.begin(), m_sections.end(), [](const Section &a, const Section &b) {
        return a.page != b.page ? a.page < b.page : a.y < b.y;
    });
}

void OutlinePanel::add(const engine::OutlineItem &entry, QTreeWidgetItem *parent)
{
    auto *item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(this);
    // The item draws its text as it is; the tooltip would take it for markup.
    item->setText(0, entry.title);
    item->setData(0, kPageRole, entry.page);
    item->setData(0, kPointRole, entry.point);
    if (entry.page < 0)
        item->setForeground(0, palette().brush(QPalette::Disabled, QPalette::Text));
    else
        m_sections.append(Section{entry.page, std::isnan(entry.point.y()) ? 0.0 : entry.point.y(), item});
    for (const engine::OutlineItem &child : entry.children)
        add(child, item);
    item->setExpanded(entry.open && !entry.children.isEmpty());
}

// The tooltip names the entry's page as the document does; labels may be
// read after the outline, so it is made when asked for.
bool OutlinePanel::viewportEvent(QEvent *event)
{
    if (event->type() != QEvent::ToolTip)
        return QTreeWidget::viewportEvent(event);
    auto *help = static_cast<QHelpEvent *>(event);
    const QTreeWidgetItem *item = itemAt(help->pos());
    if (!item) {
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    QToolTip::showText(help->globalPos(), toolTipFor(item), viewport(), visualItemRect(item));
    return true;
}

QString OutlinePanel::toolTipFor(const QTreeWidgetItem *item) const
{
    // The item draws its text as it is; the tooltip would take it for markup.
    QString tip = item->text(0);
    const int page = pageOf(item);
    if (page >= 0)
        tip += QLatin1Char('\n') + tr("Page %1").arg(m_pageName ? m_pageName(page) : QString::number(page + 1));
    return plainToolTip(tip);
}

int OutlinePanel::pageOf(const QTreeWidgetItem *item) { return item ? item->data(0, kPageRole).toInt() : -1; }

QPointF OutlinePanel::pointOf(const QTreeWidgetItem *item)
{
    return item ? item->data(0, kPointRole).toPointF() : QPointF();
}

void OutlinePanel::activate(QTreeWidgetItem *item)
{
    const int page = pageOf(item);
    if (page >= 0)
        emit destinationActivated(page, pointOf(item));
}

QTreeWidgetItem *OutlinePanel::sectionAt(int page, double y) const
{
    // A heading a hair below the line still counts as reached.
    constexpr double kSlack = 1.0;
    auto it = std::upper_bound(m_sections.begin(), m_sections.end(), std::make_pair(page, y + kSlack),
                               [](const std::pair<int, double> &pos, const Section &s) {
                                   return pos.first != s.page ? pos.first < s.page : pos.second < s.y;
                               });
    return it == m_sections.begin() ? nullptr : (it - 1)->item;
}

void OutlinePanel::setReadingPosition(int page, double y)
{
    QTreeWidgetItem *item = sectionAt(page, y);
    for (QTreeWidgetItem *p = item ? item->parent() : nullptr; p; p = p->parent())
        if (!p->isExpanded())
            item = p;
    if (item == currentItem())
        return;
    if (!item) {
        clearSelection();
        // With the keyboard here, a row stays current: the focus must show.
        if (!hasFocus())
            setCurrentItem(nullptr);
        return;
    }
    setCurrentItem(item);
    scrollToItem(item);
}

// Before the reader reaches the first section no row is current, and the
// tree would take the keyboard with nothing to show it: the first row
// becomes current (without leading anywhere).
void OutlinePanel::focusInEvent(QFocusEvent *event)
{
    if (!currentItem() && topLevelItemCount() > 0)
        setCurrentItem(topLevelItem(0));
    QTreeWidget::focusInEvent(event);
}

} // namespace qpdf::view
