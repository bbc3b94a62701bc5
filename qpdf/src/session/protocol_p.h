#ifndef QPDF_SESSION_PROTOCOL_P_H
#define QPDF_SESSION_PROTOCOL_P_H

// Private to the protocol: the byte writer and reader its messages are made
// of and read with. The reader checks as it goes: a read past the end, or a
// value out of its range, fails the frame, and every later read answers
// zero or nothing.

#include "protocol.h"

#include <QtEndian>

#include <climits>
#include <cmath>
#include <cstring>

namespace qpdf::session::protocol {

class Writer
{
public:
    explicit Writer(Type type)
    {
        u32(0); // length, set by frame()
        u32(kMagic);
        u16(kVersion);
        u16(quint16(type));
    }

    void u8(quint8 v) { m_bytes.append(char(v)); }
    void u16(quint16 v) { raw(qToLittleEndian(v)); }
    void u32(quint32 v) { raw(qToLittleEndian(v)); }
    void u64(quint64 v) { raw(qToLittleEndian(v)); }
    void i32(qint32 v) { u32(quint32(v)); }
    void i64(qint64 v) { u64(quint64(v)); }
    void f32(float v)
    {
        quint32 bits;
        std::memcpy(&bits, &v, sizeof bits);
        u32(bits);
    }
    void f64(double v)
    {
        quint64 bits;
        std::memcpy(&bits, &v, sizeof bits);
        u64(bits);
    }
    void boolean(bool v) { u8(v ? 1 : 0); }
    void bytes(const QByteArray &b)
    {
        u32(quint32(b.size()));
        m_bytes.append(b);
    }
    void string(const QString &s)
    {
        const QByteArray utf8 = s.toUtf8();
        u32(quint32(utf8.size()));
        m_bytes.append(utf8);
    }
    void point(QPointF p)
    {
        f64(p.x());
        f64(p.y());
    }
    void rect(const QRectF &r)
    {
        f64(r.x());
        f64(r.y());
        f64(r.width());
        f64(r.height());
    }
    void irect(const QRect &r)
    {
        i32(r.x());
        i32(r.y());
        i32(r.width());
        i32(r.height());
    }

    QByteArray frame()
    {
        const quint32 length = quint32(m_bytes.size() - 4);
        const quint32 le = qToLittleEndian(length);
        std::memcpy(m_bytes.data(), &le, 4);
        return m_bytes;
    }

private:
    template<class T>
    void raw(T v)
    {
        m_bytes.append(reinterpret_cast<const char *>(&v), int(sizeof v));
    }

    QByteArray m_bytes;
};

class Reader
{
public:
    Reader(const QByteArray &frame, Type expected)
        : m_at(frame.constData())
        , m_end(frame.constData() + frame.size())
    {
        Type type;
        m_ok = peek(frame, &type) && type == expected;
        m_at += kHeaderBytes;
    }

    bool ok() const { return m_ok; }
    // Everything read, nothing left over: a frame with trailing bytes is
    // not one we wrote.
    bool done() const { return m_ok && m_at == m_end; }
    bool fail()
    {
        m_ok = false;
        return false;
    }

    quint8 u8() { return take<quint8>(); }
    quint16 u16() { return qFromLittleEndian(take<quint16>()); }
    quint32 u32() { return qFromLittleEndian(take<quint32>()); }
    quint64 u64() { return qFromLittleEndian(take<quint64>()); }
    qint32 i32() { return qint32(u32()); }
    qint64 i64() { return qint64(u64()); }
    float f32()
    {
        const quint32 bits = u32();
        float v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    double f64()
    {
        const quint64 bits = u64();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    // A number that must be finite.
    double finite()
    {
        const double v = f64();
        if (!std::isfinite(v))
            fail();
        return m_ok ? v : 0;
    }
    bool boolean()
    {
        const quint8 v = u8();
        if (v > 1)
            fail();
        return v == 1;
    }
    // A count of items that take at least `itemBytes` each: never more than
    // what is left could hold, so that nothing is allocated for a lie.
    int count(int itemBytes)
    {
        const quint32 n = u32();
        if (!m_ok || quint64(n) * quint64(itemBytes) > quint64(m_end - m_at) || n > quint32(INT_MAX / 2))
            return fail(), 0;
        return int(n);
    }
    QByteArray bytes()
    {
        const int n = count(1);
        if (!m_ok)
            return QByteArray();
        QByteArray out(m_at, n);
        m_at += n;
        return out;
    }
    QString string()
    {
        const int n = count(1);
        if (!m_ok)
            return QString();
        const QString s = QString::fromUtf8(m_at, n);
        m_at += n;
        return s;
    }
    QPointF point()
    {
        const double x = f64(), y = f64(); // in this order: arguments are evaluated in any
        return QPointF(x, y);
    }
    QRectF rect()
    {
        const double x = finite(), y = finite(), w = finite(), h = finite();
        return QRectF(x, y, w, h);
    }
    QRect irect()
    {
        const int x = i32(), y = i32(), w = i32(), h = i32();
        // A size below zero, or a rectangle whose far edge, or the edge one
        // past it, does not fit in an int (QRect works out both on the way,
        // x + w first and then one less), is no rectangle we ever send.
        const auto fits = [](qint64 v) { return v >= INT_MIN && v <= INT_MAX; };
        const auto edges = [&](qint64 from, qint64 size) { return fits(from + size) && fits(from + size - 1); };
        if (w < 0 || h < 0 || !edges(x, w) || !edges(y, h)) {
            fail();
            return QRect();
        }
        return QRect(x, y, w, h);
    }
    template<class Enum>
    Enum enumeration(int last)
    {
        const quint8 v = u8();
        if (v > last)
            fail();
        return Enum(m_ok ? v : 0);
    }

private:
    template<class T>
    T take()
    {
        T v{};
        if (!m_ok || m_end - m_at < qsizetype(sizeof v)) {
            m_ok = false;
            return v;
        }
        std::memcpy(&v, m_at, sizeof v);
        m_at += sizeof v;
        return v;
    }

    const char *m_at;
    const char *m_end;
    bool m_ok;
};

constexpr int kLastJobKind = int(JobKind::Comments);

// The key of a page image, in requests and results alike.
void writeKey(Writer &w, const render::TileKey &key);
render::TileKey readKey(Reader &r);

} // namespace qpdf::session::protocol

#endif
