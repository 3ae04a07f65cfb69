// Drawing contexts that give themselves back: borrowed, window, paint and
// memory contexts.
#include "vl/afx.h"

namespace vl::afx {

Dc Dc::borrow(HDC dc)
{
    Dc d;
    d.m_dc = dc;
    d.m_kind = Kind::Borrowed;
    return d;
}

Dc Dc::client(HWND hwnd)
{
    Dc d;
    d.m_dc = GetDC(hwnd);
    d.m_hwnd = hwnd;
    d.m_kind = Kind::Window;
    return d;
}

Dc Dc::memory(HDC compatible_with)
{
    Dc d;
    d.m_dc = CreateCompatibleDC(compatible_with);
    d.m_kind = Kind::Memory;
    return d;
}

Dc::~Dc() { reset(); }

// Clearing m_dc alone is enough to disarm the source: reset() tests it first, so its leftover
// m_hwnd and m_kind are not used.
Dc::Dc(Dc&& other) noexcept : m_dc(other.m_dc), m_hwnd(other.m_hwnd), m_kind(other.m_kind) { other.m_dc = nullptr; }

Dc& Dc::operator=(Dc&& other) noexcept
{
    // Without this test, moving a context onto itself would release the handle it is about to
    // keep.
    if (this != &other) {
        reset();
        m_dc = std::exchange(other.m_dc, nullptr);
        m_hwnd = other.m_hwnd;
        m_kind = other.m_kind;
    }
    return *this;
}

void Dc::reset()
{
    if (!m_dc)
        return;
    switch (m_kind) {
    case Kind::Window: ReleaseDC(m_hwnd, m_dc); break;
    case Kind::Memory: DeleteDC(m_dc); break;
    // A borrowed handle stays with its lender, and a paint context has to end with EndPaint, which
    // PaintDc's destructor calls.
    case Kind::Borrowed:
    case Kind::Paint: break;
    }
    m_dc = nullptr;
}

PaintDc::PaintDc(HWND hwnd) : m_hwnd(hwnd) { BeginPaint(hwnd, &m_ps); }

PaintDc::~PaintDc()
{
    if (m_ps.hdc)
        EndPaint(m_hwnd, &m_ps);
}

} // namespace vl::afx
