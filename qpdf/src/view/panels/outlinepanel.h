#ifndef QPDF_VIEW_OUTLINEPANEL_H
#define QPDF_VIEW_OUTLINEPANEL_H

#include "engine/engine.h"

#include <QTreeWidget>
#include <QVector>

#include <functional>

namespace qpdf::view {

// The document's table of contents as a tree: expanded where the document
// says so, a click leads to the entry's destination, and the entry of the
// section being read is highlighted.
class OutlinePanel : public QTreeWidget
{
    Q_OBJECT

public:
    explicit OutlinePanel(QWidget *parent = nullptr);

    void setOutline(const engine::Outline &outline);
    bool isEmpty() const { return topLevelItemCount() == 0; }

    // Highlights the last entry leading to this position or before it, or
    // its nearest ancestor shown when it is folded away. `y` is in page
    // points from the page's top.
    void setReadingPosition(int page, double y);
    // The entry holding that position; null before the first one.
    QTreeWidgetItem *sectionAt(int page, double y) const;

    // How the tooltips name an entry's page ("iv", "12"); numbers without.
    void setPageNames(std::function<QString(int)> pageName) { m_pageName = std::move(pageName); }

    // The entry's tooltip: its title and the page it leads to, plain text
    // (in the form the toolkit shows as it is).
    QString toolTipFor(const QTreeWidgetItem *item) const;

    static int pageOf(const QTreeWidgetItem *item);
    static QPointF pointOf(const QTreeWidgetItem *item);

protected:
    bool viewportEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;

signals:
    // `point` in page points; a coordinate the document leaves open is NaN.
    void destinationActivated(int page, QPointF point);

private:
    struct Section
    {
        int page;
        double y;
        QTreeWidgetItem *item;
    };
    void add(const engine::OutlineItem &entry, QTreeWidgetItem *parent);
    void activate(QTreeWidgetItem *item);

    QVector<Section> m_sections; // by position in the document
    std::function<QString(int)> m_pageName;
};

} // namespace qpdf::view

#endif
