#pragma once

#include <chrono>
#include <functional>

namespace skyloom::testing {

// Polls until `done` holds or the limit passes; says which. The limit only keeps a broken test
// from hanging: no test depends on how long the wait takes.
bool wait_until(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace skyloom::testing
