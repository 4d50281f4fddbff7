/*
 * Implements the real clock's sleep by blocking only the calling thread.
 */
#include "base/clock.h"

#include <thread>

void SystemClock::sleepFor(std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); }
