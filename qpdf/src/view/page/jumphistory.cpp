/*
 * Keeps two stacks. record pushes onto back and empties forward. back and forward each move one
 * position from one stack to the other, pushing the current position onto the opposite stack.
 */
#include "jumphistory.h"

namespace qpdf::view {

void JumpHistory::record(const ViewPosition &from)
{
    if (!from.isValid())
        return;
    // The positions ahead are forgotten even when `from` repeats the last entry.
    m_forward.clear();
    // Jumping twice from the same place leaves one entry to come back to.
    if (!m_back.isEmpty() && m_back.last() == from)
        return;
    m_back.append(from);
    // The oldest entries beyond kLimit are dropped from the front.
    if (m_back.size() > kLimit)
        m_back.remove(0, m_back.size() - kLimit);
}

ViewPosition JumpHistory::back(const ViewPosition &current)
{
    if (m_back.isEmpty())
        return ViewPosition();
    m_forward.append(current);
    return m_back.takeLast();
}

ViewPosition JumpHistory::forward(const ViewPosition &current)
{
    if (m_forward.isEmpty())
        return ViewPosition();
    m_back.append(current);
    return m_forward.takeLast();
}

void JumpHistory::clear()
{
    m_back.clear();
    m_forward.clear();
}

} // namespace qpdf::view
