#ifndef QPDF_VIEW_VIEWACTIONS_H
#define QPDF_VIEW_VIEWACTIONS_H

#include <QHash>
#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include "view/page/pageoverlay.h"

class QAction;
class QMenu;
class QWidget;

namespace qpdf::view {

// The names under which the widget's actions are registered. Other parts of
// the widget add their own the same way.
namespace ActionId {
inline const QString PreviousPage = QStringLiteral("previous-page");
inline const QString NextPage = QStringLiteral("next-page");
inline const QString FirstPage = QStringLiteral("first-page");
inline const QString LastPage = QStringLiteral("last-page");
inline const QString GoToPage = QStringLiteral("go-to-page");
inline const QString Back = QStringLiteral("back");
inline const QString Forward = QStringLiteral("forward");
inline const QString ZoomIn = QStringLiteral("zoom-in");
inline const QString ZoomOut = QStringLiteral("zoom-out");
inline const QString ActualSize = QStringLiteral("actual-size");
inline const QString FitWidth = QStringLiteral("fit-width");
inline const QString FitPage = QStringLiteral("fit-page");
inline const QString RotateClockwise = QStringLiteral("rotate-clockwise");
inline const QString RotateCounterClockwise = QStringLiteral("rotate-counter-clockwise");
inline const QString DarkMode = QStringLiteral("dark-mode");
inline const QString BookMode = QStringLiteral("book-mode");
inline const QString TwoPageMode = QStringLiteral("two-page-mode");
inline const QString Presentation = QStringLiteral("presentation");
inline const QString Print = QStringLiteral("print");
// Created here, carried out elsewhere: connect to the action's signals.
inline const QString Find = QStringLiteral("find");          // triggered(): show the find bar
inline const QString SidePanel = QStringLiteral("side-panel"); // checkable; toggled(bool)
} // namespace ActionId

// The one set of actions behind the keyboard shortcuts, the control strip
// and the context menu. Every action is added to the owner widget with a
// shortcut context of the widget and its children, so its keys work wherever
// focus is inside the widget, and nowhere else.
class ViewActions : public QObject
{
    Q_OBJECT

public:
    // Where an action appears in the context menu; sections are separated.
    enum Section { EditSection, NavigateSection, ZoomSection, ViewSection, ToolsSection, SectionCount };

    explicit ViewActions(QWidget *owner);
    ~ViewActions() override;

    // Creates an action owned by the registry. The first key is the one
    // shown in menus and tooltips; the others work too.
    QAction *create(const QString &id, const QString &text, Section section,
                    const QList<QKeySequence> &keys = {});
    // Registers an action made elsewhere (not taken over).
    void add(const QString &id, QAction *action, Section section);
    // Moves an action to just after another of its section, so that what
    // belongs together sits together in the menu whichever part made it
    // first (Find next beside Find, not after Print).
    void placeAfter(const QString &id, const QString &anchor);

    // Also gives the action a button on the control strip (Find and the
    // side panel have one from the start). The strip stays small: only
    // what a reader reaches for often belongs there.
    void putInControls(const QString &id);
    bool isInControls(const QString &id) const { return m_inControls.contains(id); }
    QStringList controls() const { return m_inControls; }

    QAction *action(const QString &id) const;
    QStringList ids() const { return m_order; }
    // The actions of one section, in the order they were added.
    QList<QAction *> section(Section section) const;

    // Fills a context menu: visible actions, section by section.
    void fillMenu(QMenu *menu) const;

    // "Zoom in (Ctrl++)": the text a button's tooltip shows.
    static QString toolTipFor(const QAction *action);

signals:
    void actionAdded(const QString &id);
    void controlsChanged();
    // The context menu is about to be filled for a click at `hit` (invalid
    // when not over a page): the moment to enable or hide actions for it.
    void menuAboutToShow(const qpdf::view::PageHit &hit);

private:
    struct Entry
    {
        QPointer<QAction> action;
        Section section;
    };

    QWidget *m_owner;
    QHash<QString, Entry> m_entries;
    QStringList m_order;
    QStringList m_inControls;
};

} // namespace qpdf::view

#endif
