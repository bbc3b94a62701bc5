#ifndef QPDF_VIEW_ATTACHMENTSPANEL_H
#define QPDF_VIEW_ATTACHMENTSPANEL_H

#include "engine/properties.h"

#include <QTreeWidget>

namespace qpdf::view {

// The files attached to the document: name, size, description and date.
// Only listed: nothing here opens or saves them (an attached file is
// whatever its author wanted it to be, and opening it is not a reader's
// business for a viewer).
class AttachmentsPanel : public QTreeWidget
{
    Q_OBJECT

public:
    explicit AttachmentsPanel(QWidget *parent = nullptr);

    void setAttachments(const QVector<engine::AttachmentEntry> &files, bool cut);
    bool isEmpty() const { return topLevelItemCount() == 0; }
};

} // namespace qpdf::view

#endif
