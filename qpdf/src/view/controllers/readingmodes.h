#ifndef QPDF_VIEW_READINGMODES_H
#define QPDF_VIEW_READINGMODES_H

#include "view/presentation/presentationview.h"

#include <QObject>
#include <QPointer>

namespace qpdf::view {

class PageView;
class SidePanel;
class ViewActions;

// The actions that change how the document is laid out for reading: the
// side panel, book mode and the presentation.
class ReadingModes : public QObject
{
    Q_OBJECT

public:
    ReadingModes(PageView *view, SidePanel *panel, ViewActions *actions);

    void setSidePanelVisible(bool visible);
    bool isSidePanelVisible() const;

    // Shows the current page full-screen; leaving returns to the page last shown.
    void startPresentation();
    PresentationView *presentation() const { return m_presentation; }

private:
    PageView *m_view;
    SidePanel *m_panel;
    ViewActions *m_actions;
    QPointer<PresentationView> m_presentation;
};

} // namespace qpdf::view

#endif
