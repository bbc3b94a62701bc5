/*
 * Keeps one registry of named actions for a widget. create and add register an action under an id,
 * attach it to the owner widget so its keys work there, and keep its tooltip in step with its text
 * and first key. The order list, which placeAfter can rearrange, decides how section and fillMenu
 * list the actions. A separate id list records which actions the control strip shows.
 */
#include "viewactions.h"

#include <QAction>
#include <QMenu>
#include <QWidget>

namespace qpdf::view {

ViewActions::ViewActions(QWidget *owner)
    : QObject(owner)
    , m_owner(owner)
{
}

ViewActions::~ViewActions() = default;

QAction *ViewActions::create(const QString &id, const QString &text, Section section,
                             const QList<QKeySequence> &keys)
{
    auto *action = new QAction(text, this);
    action->setShortcuts(keys);
    add(id, action, section);
    return action;
}

// A null action is ignored. Re-adding an id replaces its entry and moves the id to the end of the
// order.
void ViewActions::add(const QString &id, QAction *action, Section section)
{
    if (!action)
        return;
    if (m_entries.contains(id))
        m_order.removeAll(id);
    m_entries.insert(id, Entry{action, section});
    m_order.append(id);
    action->setObjectName(id);
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    action->setShortcutVisibleInContextMenu(true);
    action->setToolTip(toolTipFor(action));
    // setToolTip here emits changed again; the comparison makes that second call find nothing to
    // do, so it stops there.
    connect(action, &QAction::changed, this, [action] {
        const QString tip = toolTipFor(action);
        if (action->toolTip() != tip)
            action->setToolTip(tip);
    });
    m_owner->addAction(action);
    emit actionAdded(id);
}

void ViewActions::placeAfter(const QString &id, const QString &anchor)
{
    if (id == anchor || !m_order.contains(id) || !m_order.contains(anchor))
        return;
    m_order.removeAll(id);
    // The id is removed first, so the anchor's index is taken in the shortened list: order [a, b,
    // c] with placeAfter(a, c) gives [b, c, a].
    m_order.insert(m_order.indexOf(anchor) + 1, id);
}

void ViewActions::putInControls(const QString &id)
{
    if (m_inControls.contains(id))
        return;
    m_inControls.append(id);
    emit controlsChanged();
}

QAction *ViewActions::action(const QString &id) const { return m_entries.value(id).action; }

QList<QAction *> ViewActions::section(Section section) const
{
    QList<QAction *> result;
    for (const QString &id : m_order) {
        const Entry &e = m_entries[id];
        if (e.section == section && e.action)
            result.append(e.action);
    }
    return result;
}

void ViewActions::fillMenu(QMenu *menu) const
{
    for (int s = 0; s < SectionCount; ++s) {
        bool first = true;
        // A separator goes only before a section's first visible action, and only once the menu
        // already holds something, so hidden or empty sections leave no extra lines.
        for (QAction *action : section(Section(s))) {
            if (!action->isVisible())
                continue;
            if (first && !menu->isEmpty())
                menu->addSeparator();
            first = false;
            menu->addAction(action);
        }
    }
}

QString ViewActions::toolTipFor(const QAction *action)
{
    QString text = action->text();
    text.remove(QLatin1Char('&'));
    if (text.endsWith(QStringLiteral("...")) || text.endsWith(QChar(0x2026)))
        text.chop(text.endsWith(QChar(0x2026)) ? 1 : 3);
    const QKeySequence key = action->shortcut();
    return key.isEmpty() ? text : tr("%1 (%2)").arg(text, key.toString(QKeySequence::NativeText));
}

} // namespace qpdf::view
