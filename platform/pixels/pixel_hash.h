#pragma once
// A cheap fingerprint of a frame's bytes, to tell a still screen from a changed one without
// keeping a copy of the last frame.
#include <cstdint>
#include <span>

// A change of any one byte always changes the result, and other changes almost always do
// (a miss costs at most a second of a stale picture: unchanged frames are still resent).
// Adds only, in sixteen lanes, so it runs at memory speed.
uint64_t pixelHash(std::span<const uint8_t> bytes);
