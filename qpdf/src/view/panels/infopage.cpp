/*
 * Shows the file and the document's properties as a read-only form of label and value rows inside
 * a scroll area. setFile(), setProperties() and setPage() each store their part and call
 * rebuild(). rebuild() clears the form and adds every row again in a fixed order. addRow() skips
 * empty values and records each row it shows, so text() copies exactly what is on screen.
 * setFile() discards any earlier properties, so it must come before setProperties() for a new
 * document; until then a "Reading…" row takes the place of the protection, tagging and fonts rows.
 */
#include "infopage.h"

#include "view/untrusted/plaintext.h"

#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLocale>

namespace qpdf::view {
namespace {

QString shownDate(const QDateTime &date)
{
    // An invalid date gives an empty string, so addRow() leaves the row out.
    return date.isValid() ? QLocale().toString(date.toLocalTime(), QLocale::LongFormat) : QString();
}

QString shownBytes(qint64 bytes)
{
    if (bytes < 0)
        return QString();
    const QString exact = InfoPage::tr("%1 bytes").arg(QLocale().toString(bytes));
    // 500 gives "500 bytes"; 2048 gives the abbreviated size followed by "(2,048 bytes)" in an
    // English locale.
    return bytes < 1024 ? exact : InfoPage::tr("%1 (%2)").arg(QLocale().formattedDataSize(bytes), exact);
}

} // namespace

InfoPage::InfoPage(QWidget *parent)
    : QScrollArea(parent)
    , m_content(new QWidget)
    , m_form(new QFormLayout(m_content))
{
    // Lets the content follow the viewport's width, so long values wrap instead of scrolling
    // sideways.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    m_form->setRowWrapPolicy(QFormLayout::WrapLongRows);
    m_form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    m_form->setLabelAlignment(Qt::AlignLeft | Qt::AlignTop);
    setWidget(m_content);
    setAccessibleName(tr("Document properties"));
}

void InfoPage::setFile(const QString &path)
{
    const QFileInfo file(path);
    m_fileName = file.fileName();
    // -1 marks a missing file, so shownBytes() returns nothing and no size row appears.
    m_fileSize = file.exists() ? file.size() : -1;
    m_properties = {};
    m_known = false;
    m_page = -1;
    m_pagePoints = QSizeF();
    rebuild();
}

void InfoPage::setProperties(const engine::DocumentProperties &properties)
{
    m_properties = properties;
    m_known = true;
    rebuild();
}

void InfoPage::setPage(int page, QSizeF points, int pageCount)
{
    // Repeated calls with the same values skip rebuilding the whole form.
    if (page == m_page && points == m_pagePoints && pageCount == m_pageCount)
        return;
    m_page = page;
    m_pagePoints = points;
    m_pageCount = pageCount;
    rebuild();
}

QString InfoPage::describeSize(QSizeF points)
{
    // A zero or negative side gives an empty string, and the size row is then left out.
    if (points.isEmpty())
        return QString();
    const QLocale locale;
    // 595.28 × 841.89 pt gives 210 × 297 mm and 8.27 × 11.69 in, as 72 points make an inch.
    const auto mm = [&](double pt) { return locale.toString(pt / 72.0 * 25.4, 'f', 0); };
    const auto in = [&](double pt) { return locale.toString(pt / 72.0, 'f', 2); };
    return tr("%1 \u00d7 %2 mm (%3 \u00d7 %4 in)")
        .arg(mm(points.width()), mm(points.height()), in(points.width()), in(points.height()));
}

QString InfoPage::describeProtection(const engine::DocumentProperties &p)
{
    if (!p.encrypted)
        return tr("None");
    QStringList denied;
    if (!p.mayPrint)
        denied << tr("no printing");
    if (!p.mayCopy)
        denied << tr("no copying");
    if (!p.mayEdit)
        denied << tr("no changes");
    if (!p.mayAnnotate)
        denied << tr("no comments");
    // An encrypted document that allows everything still shows its method, followed by "no
    // restrictions".
    const QString restrictions = denied.isEmpty() ? tr("no restrictions") : denied.join(QStringLiteral(", "));
    const QString method = p.encryption.isEmpty() ? tr("Encrypted") : p.encryption;
    return tr("%1; %2").arg(method, restrictions);
}

void InfoPage::addRow(const QString &label, const QString &value)
{
    // Empty values produce no row at all, neither in the form nor in text().
    if (value.isEmpty())
        return;
    m_rows.append({label, value});
    auto *name = new QLabel(m_content);
    setPlainText(name, label);
    auto *field = new QLabel(m_content);
    // Whatever the document says shows as written, never as markup.
    setPlainText(field, value);
    field->setWordWrap(true);
    field->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Strong focus lets keyboard users reach the value and select it.
    field->setFocusPolicy(Qt::StrongFocus);
    field->setAccessibleName(label);
    // The buddy ties the label to its field, for mnemonics and assistive tools.
    name->setBuddy(field);
    m_form->addRow(name, field);
}

void InfoPage::rebuild()
{
    // Removing rows also deletes their label widgets, so rebuilding leaks none.
    while (m_form->rowCount() > 0)
        m_form->removeRow(0);
    m_rows.clear();
    const engine::DocumentProperties &p = m_properties;
    addRow(tr("File"), m_fileName);
    addRow(tr("Size"), shownBytes(m_fileSize));
    addRow(tr("Title"), p.title);
    addRow(tr("Author"), p.author);
    addRow(tr("Subject"), p.subject);
    addRow(tr("Keywords"), p.keywords);
    addRow(tr("Creator"), p.creator);
    addRow(tr("Producer"), p.producer);
    addRow(tr("Created"), shownDate(p.created));
    addRow(tr("Modified"), shownDate(p.modified));
    if (p.version > 0)
        addRow(tr("PDF version"), QStringLiteral("%1.%2").arg(p.version / 10).arg(p.version % 10));
    if (m_pageCount > 0)
        addRow(tr("Pages"), QLocale().toString(m_pageCount));
    // The page is counted from 0, so page 0 is labelled "Page 1 size".
    if (m_page >= 0)
        addRow(tr("Page %1 size").arg(m_page + 1), describeSize(m_pagePoints));
    // The rows below need the properties that have been read; until then, only this placeholder
    // shows.
    if (!m_known) {
        addRow(tr("Properties"), tr("Reading\u2026"));
        return;
    }
    addRow(tr("Protection"), describeProtection(p));
    addRow(tr("Tagged"), p.tagged ? tr("Yes") : tr("No"));
    QStringList fonts;
    for (const engine::FontEntry &font : p.fonts) {
        const QString how = font.embedded ? tr("embedded") : tr("not embedded");
        fonts << (font.type.isEmpty() ? tr("%1 (%2)").arg(font.name, how)
                                      : tr("%1 (%2, %3)").arg(font.name, font.type, how));
    }
    // Marks a font list that was cut short.
    if (p.fontsCut)
        fonts << tr("(and more not listed)");
    addRow(tr("Fonts"), fonts.isEmpty() ? tr("None") : fonts.join(QLatin1Char('\n')));
}

QString InfoPage::text() const
{
    QStringList lines;
    for (const auto &[label, value] : m_rows)
        lines << tr("%1: %2").arg(label, QString(value).replace(QLatin1Char('\n'), QStringLiteral("\n    ")));
    return lines.join(QLatin1Char('\n'));
}

} // namespace qpdf::view
