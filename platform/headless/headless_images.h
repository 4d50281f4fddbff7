#pragma once
// The logo built into the program, and PNG decoding with libspng.
#include <cstdint>
#include <memory>
#include <span>

#include "platform/window.h"

std::span<const uint8_t> embeddedLogoPng();
std::unique_ptr<Images> makeHeadlessImages();
