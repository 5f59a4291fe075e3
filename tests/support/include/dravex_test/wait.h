// Waiting for conditions in tests: poll a predicate until it holds or the
// time-out passes, never a fixed sleep.
#ifndef DRAVEX_TEST_WAIT_H
#define DRAVEX_TEST_WAIT_H

#include <functional>

namespace dravex_test {

// True as soon as pred() holds; false after timeout seconds.
bool WaitFor(const std::function<bool()>& pred, double timeout = 5.0);

}  // namespace dravex_test

#endif
