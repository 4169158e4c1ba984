#pragma once

// Widens a check region so that it encloses the master-image region with 5 pixels to spare on
// every side where it does not already; left and top never go below 0.
void widen_check_region(int &left, int &top, int &right, int &bottom,
                        int m_left, int m_top, int m_right, int m_bottom);
