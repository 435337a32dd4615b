// Host callbacks for unit tests. The C callbacks carry no context, so each test callback is a
// distinct function (by Id) that appends to one global record.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "hxgeo.h"

namespace hx::test {

struct Answer {
    int id;
    bool fix;
    int32_t ok;
    int64_t age;
    int32_t status;
    double lat;
    double lng;
};

inline std::vector<Answer> g_answers;
// Runs inside the next callback, once (for re-entrant calls).
inline std::function<void()> g_inCallback;

inline void onAnswer(const Answer& a) {
    g_answers.push_back(a);
    if (auto hook = std::exchange(g_inCallback, nullptr)) hook();
}

template <int Id>
void requestCb(int32_t status) {
    onAnswer({Id, false, 0, 0, status, 0.0, 0.0});
}

template <int Id>
void fixCb(int32_t ok, int64_t age, int32_t status, double lat, double lng) {
    onAnswer({Id, true, ok, age, status, lat, lng});
}

}  // namespace hx::test
