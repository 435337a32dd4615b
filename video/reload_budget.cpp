/*
 * Keeps a ring of the last kMaxReloads reload times; once it is full, a reload needs the oldest to
 * be kWindow old.
 */
#include "reload_budget.hpp"

namespace hxv {

bool ReloadBudget::take(Clock::time_point now) {
    if (m_count < kMaxReloads) {
        m_times[m_count++] = now;
        return true;
    }
    if (now - m_times[m_oldest] < kWindow) return false;
    m_times[m_oldest] = now;
    m_oldest = (m_oldest + 1) % kMaxReloads;
    return true;
}

}  // namespace hxv
