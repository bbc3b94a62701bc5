/*
 * Fills a flat, four-column list with the document's attachments, one row per entry, and rebuilds
 * it from scratch on each call. A negative size or an invalid date leaves that cell blank. A
 * tooltip on the name collects the byte count, page and description. When the caller reports the
 * list as cut short, a final row says so.
 */
#include "attachmentspanel.h"

#include "view/untrusted/plaintext.h"

#include <QHeaderView>
#include <QLocale>

namespace qpdf::view {

AttachmentsPanel::AttachmentsPanel(QWidget *parent)
    : QTreeWidget(parent)
{
    setColumnCount(4);
    setHeaderLabels({tr("Name"), tr("Size"), tr("Description"), tr("Date")});
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setAccessibleName(tr("Attached files"));
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
}

void AttachmentsPanel::setAttachments(const QVector<engine::AttachmentEntry> &files, bool cut)
{
    // Starts from an empty list so that repeated calls never pile up rows.
    clear();
    const QLocale locale;
    QList<QTreeWidgetItem *> items;
    for (const engine::AttachmentEntry &file : files) {
        // Items show their text as it is: a name with markup stays a name.
        auto *item = new QTreeWidgetItem;
        // An empty name shows as "(no name)" so that the row is never blank; the tooltip still
        // starts from the raw name.
        item->setText(0, file.name.isEmpty() ? tr("(no name)") : file.name);
        item->setText(1, file.size >= 0 ? locale.formattedDataSize(file.size) : QString());
        item->setText(2, file.description);
        item->setText(3, file.modified.isValid() ? locale.toString(file.modified.toLocalTime(), QLocale::ShortFormat)
                                                 : QString());
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        QString tip = file.name;
        if (file.size >= 0)
            tip += QLatin1Char('\n') + tr("%1 bytes").arg(locale.toString(file.size));
        if (file.page >= 0)
            tip += QLatin1Char('\n') + tr("Attached on page %1").arg(file.page + 1);
        if (!file.description.isEmpty())
            tip += QLatin1Char('\n') + file.description;
        item->setToolTip(0, plainToolTip(tip));
        items.append(item);
    }
    if (cut) {
        auto *more = new QTreeWidgetItem;
        more->setText(0, tr("(and more not listed)"));
        // Only enabled, not selectable, so this row can't be taken for an attachment.
        more->setFlags(Qt::ItemIsEnabled);
        items.append(more);
    }
    // Items are gathered first and added in one call.
    addTopLevelItems(items);
}

} // namespace qpdf::view
