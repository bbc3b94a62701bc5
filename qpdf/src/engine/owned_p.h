#ifndef QPDF_ENGINE_OWNED_P_H
#define QPDF_ENGINE_OWNED_P_H

// Private to the engine folder: an engine object that a C++ scope owns.
//
// The engine's own errors are longjmps, which skip destructors: an Owned
// never lives inside an fz_try, fz_always or fz_catch block. The small
// helpers that call the engine keep raw pointers (with fz_var) and hand
// them over once their block is left; from there on, until the object is
// dropped, a Qt or standard container that fails to allocate cannot leak it.

#include <mupdf/fitz.h>

namespace qpdf::engine {

template<class T, void (*Drop)(fz_context *, T *)>
class Owned
{
public:
    explicit Owned(fz_context *ctx, T *object = nullptr) noexcept
        : m_ctx(ctx)
        , m_object(object)
    {
    }
    ~Owned() { Drop(m_ctx, m_object); }
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;

    T *get() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    void reset(T *object)
    {
        Drop(m_ctx, m_object);
        m_object = object;
    }
    // Hands the object to whoever drops it from now on.
    T *release()
    {
        T *object = m_object;
        m_object = nullptr;
        return object;
    }

private:
    fz_context *m_ctx;
    T *m_object;
};

} // namespace qpdf::engine

#endif
