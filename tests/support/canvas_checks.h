#pragma once
// Checks of what a window model painted on the recording canvas.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/headless/recording_canvas.h"
#include "platform/window.h"

inline void PrintTo(const UiRect& r, std::ostream* os) {
  *os << "{" << r.left << "," << r.top << "," << r.right << "," << r.bottom << "}";
}

// What one text operation must be.
struct TextAt {
  std::string text;
  UiRect rect;
  int fontPx;
  int weight;
  Color color;
  uint32_t format;
};

inline void expectText(const RecordingCanvas& c, const TextAt& want) {
  const CanvasOp* op = c.findText(want.text);
  ASSERT_NE(op, nullptr) << "not drawn: " << want.text;
  EXPECT_EQ(op->rect, want.rect) << want.text;
  EXPECT_EQ(op->fontPx, want.fontPx) << want.text;
  EXPECT_EQ(op->weight, want.weight) << want.text;
  EXPECT_EQ(op->color, want.color) << want.text;
  EXPECT_EQ(op->format, want.format) << want.text;
}
