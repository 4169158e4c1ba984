/*
 * Moves outward, edge by edge, whatever side of a check region touches or lies inside the master
 * region.
 */
#include "core/regions.h"

void widen_check_region(int &left, int &top, int &right, int &bottom,
                        int m_left, int m_top, int m_right, int m_bottom)
{
    if (left >= m_left)
        left = m_left - 5;
    if (top >= m_top)
        top = m_top - 5;
    if (right <= m_right)
        right = m_right + 5;
    if (bottom <= m_bottom)
        bottom = m_bottom + 5;
    // A master edge at 3 gives -2, raised to 0 here.
    if (left < 0)
        left = 0;
    if (top < 0)
        top = 0;
}
