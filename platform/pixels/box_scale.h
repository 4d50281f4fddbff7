#pragma once
// The one scaler for screen pictures: the virtual desktop, X11 and Windows all bring a
// grabbed rectangle to frame size through it.
#include <cstdint>

// Scales the w × h source (4 bytes a pixel, rows `stride` bytes apart) into the whole of dst
// (dw × dh, 4 bytes a pixel, packed rows), each destination pixel the mean of the source pixels it covers;
// swapRB exchanges bytes 0 and 2 on the way (BGRA source to RGBA frame); alpha is set to 255.
// Along a side that grows (a lens smaller than the frame) each destination pixel takes the
// nearest source pixel at or before its position (floor of d · w / dw), so a 1:2 scale doubles
// every pixel exactly. Nothing is written when any side is not positive.
void boxScale(const uint8_t* src, int32_t stride, int32_t w, int32_t h,
              uint8_t* dst, int32_t dw, int32_t dh, bool swapRB);

// The same without vector instructions, as a machine without SSE2 runs it; the same bytes.
void boxScalePortable(const uint8_t* src, int32_t stride, int32_t w, int32_t h,
                      uint8_t* dst, int32_t dw, int32_t dh, bool swapRB);

// The ways through the scaler; boxScale takes the best this build and processor run.
enum class BoxScalePath { portable, sse2, avx2 };
bool boxScaleRuns(BoxScalePath path);
// boxScale by one path (the portable one when this machine cannot run it); the same bytes
// whichever path.
void boxScaleBy(BoxScalePath path, const uint8_t* src, int32_t stride, int32_t w, int32_t h,
                uint8_t* dst, int32_t dw, int32_t dh, bool swapRB);
