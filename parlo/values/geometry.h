// Points and rects: linear lists of two (h, v) and four (left, top, right,
// bottom) numbers with method tables of their own, the `point` and `rect`
// built-ins, and the rectangle rules they use. The platform records are
// ordered {v, h} and {top, left, bottom, right}.
#pragma once

#include <cstdint>

#include "parlo/values/list.h"

struct PointRecord {
    int32_t v, h;
};
struct RectRecord {
    int32_t top, left, bottom, right;
};

// Point-in-rect: left <= h < right and top <= v < bottom.
bool PointInRectRecord(const PointRecord &p, const RectRecord &r);
bool RectIsEmpty(const RectRecord &r); // right <= left or bottom <= top
// The overlap, or all zeros when the two do not overlap; answers whether they do.
bool IntersectRectRecords(const RectRecord &a, const RectRecord &b, RectRecord *out);
// The smallest rect holding both; an empty rect adds nothing.
void UnionRectRecords(const RectRecord &a, const RectRecord &b, RectRecord *out);
// One coordinate mapped from [from1, to1) onto [from2, to2): 32-bit integer
// arithmetic truncating toward zero, clamped to -32768..32767; 0 when the
// source has no extent.
int32_t MapCoordinate(int32_t x, int32_t from1, int32_t to1, int32_t from2, int32_t to2);

// False unless the value is a point (rect); elements that do not convert give 0.
bool ValueToPoint(ValueContext *ctx, const ScriptValue *value, PointRecord *out);
bool ValueToRect(ValueContext *ctx, const ScriptValue *value, RectRecord *out);
// point(h, v) and rect(left, top, right, bottom) of integers: 1, or 0 when out of memory.
int MakePointValue(ValueContext *ctx, const PointRecord &p, ScriptValue *out);
int MakeRectValue(ValueContext *ctx, const RectRecord &r, ScriptValue *out);
bool IsPointValue(const ScriptValue *value);
bool IsRectValue(const ScriptValue *value);

// The built-ins `point` (exactly 2 arguments) and `rect` (exactly 4).
void BuiltinPoint(ValueContext *ctx);
void BuiltinRect(ValueContext *ctx);
