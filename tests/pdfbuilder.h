#ifndef TESTS_PDFBUILDER_H
#define TESTS_PDFBUILDER_H

// Hand-written PDF files for tests that need what a painter cannot make:
// links, destinations, outlines, page rotation. Objects are numbered in the
// order they are added; finish() writes the cross-reference table.

#include <QByteArray>
#include <QVector>

class PdfBuilder
{
public:
    // Reserves an object number to fill in later (for objects that refer to
    // each other).
    int reserve()
    {
        m_objects.append(QByteArray());
        return m_objects.size();
    }
    void set(int number, const QByteArray &body) { m_objects[number - 1] = body; }
    int add(const QByteArray &body)
    {
        const int n = reserve();
        set(n, body);
        return n;
    }
    int addStream(const QByteArray &data, const QByteArray &dict = QByteArray())
    {
        return add("<< " + dict + " /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data
                   + "\nendstream");
    }
    static QByteArray ref(int number) { return QByteArray::number(number) + " 0 R"; }

    QByteArray finish(int root) const
    {
        QByteArray out = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
        QVector<int> offsets;
        for (int i = 0; i < m_objects.size(); ++i) {
            offsets.append(out.size());
            out += QByteArray::number(i + 1) + " 0 obj\n" + m_objects[i] + "\nendobj\n";
        }
        const int xref = out.size();
        out += "xref\n0 " + QByteArray::number(m_objects.size() + 1) + "\n0000000000 65535 f \n";
        for (int offset : offsets)
            out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
        out += "trailer\n<< /Size " + QByteArray::number(m_objects.size() + 1) + " /Root " + ref(root)
             + " >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
        return out;
    }

private:
    QVector<QByteArray> m_objects;
};

#endif
