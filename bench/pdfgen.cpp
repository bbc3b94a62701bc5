/*
 * Builds a whole PDF in memory. A Writer appends numbered objects to one buffer, notes each
 * object's byte offset, and at the end writes the cross-reference table and trailer from those
 * offsets. generatePdf reserves ids for the catalog, the font and one content stream that every
 * page points to. It then writes the pages and builds the page tree level by level, with at most
 * kFanOut kids per node, until one root is left. writePdf saves those bytes to a file.
 */
#include "pdfgen.h"

#include <QFile>
#include <QVector>

#include <utility>

namespace bench {
namespace {

constexpr int kFanOut = 32;

QByteArray contentStream()
{
    QByteArray s;
    s += "0.2 0.3 0.7 RG 2 w\n";
    for (int i = 0; i < 40; ++i)
        s += QByteArray::number(72 + i * 11) + " 100 m " + QByteArray::number(523 - i * 11) + " 740 l S\n";
    s += "BT /F1 14 Tf 72 780 Td (Generated page for measuring) Tj ET\n";
    s += "BT /F1 10 Tf 72 60 Td 12 TL\n";
    for (int i = 0; i < 20; ++i)
        s += "(The quick brown fox jumps over the lazy dog, line " + QByteArray::number(i) + ") '\n";
    s += "ET\n";
    return s;
}

class Writer
{
public:
    // Ids start at 1 and follow the order of reservation. A slot holds -1 until object() writes
    // that id, so every reserved id must be written before finish().
    int reserve() { m_offsets.append(-1); return m_offsets.size(); }
    void object(int id, const QByteArray &body)
    {
        // The xref table lists this byte position of the "N 0 obj" line.
        m_offsets[id - 1] = m_out.size();
        m_out += QByteArray::number(id) + " 0 obj\n" + body + "\nendobj\n";
    }
    QByteArray finish(int root)
    {
        // The startxref value in the trailer is this position of the xref keyword.
        const int xref = m_out.size();
        // The entry count is the number of objects plus the free object 0.
        m_out += "xref\n0 " + QByteArray::number(m_offsets.size() + 1) + "\n0000000000 65535 f \n";
        for (int offset : qAsConst(m_offsets))
            m_out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
        m_out += "trailer\n<< /Size " + QByteArray::number(m_offsets.size() + 1) + " /Root "
            + QByteArray::number(root) + " 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
        // Moving leaves the Writer's buffer empty, so finish() must be the last call.
        return std::move(m_out);
    }
    QByteArray &out() { return m_out; }

private:
    QByteArray m_out = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
    QVector<int> m_offsets;
};

QByteArray ref(int id) { return QByteArray::number(id) + " 0 R"; }

} // namespace

QByteArray generatePdf(int pages)
{
    Writer w;
    const int catalog = w.reserve();
    const int font = w.reserve();
    const int content = w.reserve();
    w.object(font, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    const QByteArray stream = contentStream();
    w.object(content, "<< /Length " + QByteArray::number(stream.size()) + " >>\nstream\n" + stream + "\nendstream");

    // Leaves first, then each level of interior nodes up to the root; the
    // parents' ids are reserved before the children are written.
    struct Node { int id; int count; };
    QVector<Node> level;
    QVector<int> parentOfLeaf(pages);
    // For example, 100 pages give ceil(100/32) = 4 leaf parents, and the next level has ceil(4/32)
    // = 1 node, which is the root.
    const int leafParents = (pages + kFanOut - 1) / kFanOut;
    QVector<int> parents;
    for (int i = 0; i < leafParents; ++i)
        parents.append(w.reserve());
    for (int i = 0; i < pages; ++i) {
        const int id = w.reserve();
        w.object(id, "<< /Type /Page /Parent " + ref(parents[i / kFanOut]) + " /MediaBox [0 0 595 842]"
                     " /Resources << /Font << /F1 " + ref(font) + " >> >> /Contents " + ref(content) + " >>");
        level.append({id, 1});
    }
    while (true) {
        QVector<Node> up;
        // A level with a single node is the root, so it gets no /Parent.
        const bool top = parents.size() == 1;
        QVector<int> nextParents;
        if (!top)
            for (int i = 0; i < (parents.size() + kFanOut - 1) / kFanOut; ++i)
                nextParents.append(w.reserve());
        for (int p = 0; p < parents.size(); ++p) {
            QByteArray kids;
            int count = 0;
            // Node p takes entries p*32 to p*32+31 of the level below, which matches the parents[i
            // / kFanOut] that each leaf names.
            for (int k = p * kFanOut; k < std::min(level.size(), (p + 1) * kFanOut); ++k) {
                kids += ref(level[k].id) + " ";
                // /Count adds up the leaf pages under each child, not the number of direct kids.
                count += level[k].count;
            }
            QByteArray body = "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(count);
            if (!top)
                body += " /Parent " + ref(nextParents[p / kFanOut]);
            w.object(parents[p], body + " >>");
            up.append({parents[p], count});
        }
        level = up;
        if (top)
            break;
        parents = nextParents;
    }
    w.object(catalog, "<< /Type /Catalog /Pages " + ref(level[0].id) + " >>");
    return w.finish(catalog);
}

bool writePdf(const QString &path, int pages)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray data = generatePdf(pages);
    // A short write or a failed flush returns false.
    return file.write(data) == data.size() && file.flush();
}

} // namespace bench
