// Image objects from Parlo text: the `image` built-in and its refusals, the
// properties, the methods that make images, equality and the text form,
// member images through the member property, the stage image through the
// stage's window object, and the Annex lock.
#include "parlo/engine/interp.h"
#include "parlo/player/image_object.h"
#include "parlo/player/member_props.h"
#include "parlo/values/formatter.h"

#include "platform/stream.h"
#include "tests/parlo_stage/stage_fixture.h"

namespace {

ScriptValue *ArgOf(ExecContext *c, int32_t n) { return BuiltinArg(&c->values, n); }

void Finish(ExecContext *c, uint32_t status, ScriptValue *value) {
    if (status != 0 && c->values.state != kStateError) RaiseError(&c->values, ZemResultToError(status));
    ReturnFromBuiltin(&c->values, value);
}
// memberProp(m, #name) and setMemberProp(m, #name, value), as the member
// objects reach member properties.
void MemberPropGet(ExecContext *c) {
    uint32_t ref = 0;
    if (!ResolveScriptMemberRef(c, ArgOf(c, 1), nullptr, &ref)) return Finish(c, 0, nullptr);
    ScriptValue value = IntegerValue(0);
    const uint32_t status = MemberPropForScript(c, ref, 0, ValueInt(*ArgOf(c, 2)), &value);
    Finish(c, status, status == 0 ? &value : nullptr);
}
void MemberPropSet(ExecContext *c) {
    uint32_t ref = 0;
    if (!ResolveScriptMemberRef(c, ArgOf(c, 1), nullptr, &ref)) return Finish(c, 0, nullptr);
    ScriptValue value = *ArgOf(c, 3);
    Finish(c, MemberPropForScript(c, ref, 1, ValueInt(*ArgOf(c, 2)), &value), nullptr);
}
// lockTest(image): locks twice, unlocks three times, and prints whether the
// pixel address was handed out and is withdrawn after the last unlock.
void LockTest(ExecContext *c) {
    ValueContext *v = &c->values;
    const ScriptValue image = *ArgOf(c, 1);
    void *first = nullptr, *second = nullptr;
    const uint32_t a = ImageLockForPlugin(v, &image, &first);
    const uint32_t b = ImageLockForPlugin(v, &image, &second);
    const bool sameWhileLocked = first != nullptr && first == second && ImageLockedPixels(&image) == first;
    const uint32_t u1 = ImageUnlockForPlugin(v, &image);
    const bool stillLocked = ImageLockedPixels(&image) == first;
    const uint32_t u2 = ImageUnlockForPlugin(v, &image);
    const bool released = ImageLockedPixels(&image) == nullptr;
    const uint32_t u3 = ImageUnlockForPlugin(v, &image); // not locked: nothing happens
    const ScriptValue notImage = IntegerValue(3);
    const uint32_t wrong = ImageLockForPlugin(v, &notImage, nullptr);
    ImageInfoRecord info{};
    const uint32_t i = GetImageInfo(v, &image, &info);
    PrintToMessageWindow(v, "%d %d %d %d %d %d %d %d %x %d %d %d %d %d\n",
                         {static_cast<int32_t>(a), static_cast<int32_t>(b), sameWhileLocked ? 1 : 0,
                          static_cast<int32_t>(u1), stillLocked ? 1 : 0, static_cast<int32_t>(u2), released ? 1 : 0,
                          static_cast<int32_t>(u3), wrong, static_cast<int32_t>(i), static_cast<int32_t>(info.width),
                          static_cast<int32_t>(info.height), static_cast<int32_t>(info.rowBytes),
                          static_cast<int32_t>(info.depth)});
    ReturnFromBuiltin(v, nullptr);
}

const std::vector<BuiltinSpec> kBuiltins = {
    {"memberProp", reinterpret_cast<void *>(&MemberPropGet), 0, "*"},
    {"setMemberProp", reinterpret_cast<void *>(&MemberPropSet), 0, "*"},
    {"lockTest", reinterpret_cast<void *>(&LockTest), 0, "*"},
};

void RunRows(const StageScriptCase *rows, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const StageScriptCase &row = rows[i];
        StageMovie m;
        ASSERT_TRUE(m.Load(StageFixtureMovie(), kBuiltins)) << row.name;
        EXPECT_EQ(m.Run(row.script), row.output) << row.name;
        EXPECT_EQ(m.Error(), row.error) << row.name;
    }
}

const StageScriptCase kMaking[] = {
    {"Properties", "on main\n  i = image(20, 10, 8)\n  put i.width, i.height, i.depth, i.rect, ilk(i), i.useAlpha\nend",
     "-- 20 10 8 rect(0, 0, 20, 10) #image 0\n", -1},
    {"DepthsTaken",
     "on main\n  put image(4, 4, 1).depth, image(4, 4, 2).depth, image(4, 4, 4).depth, image(4, 4, 16).depth, "
     "image(4, 4, 24).depth, image(4, 4, 32).depth\nend",
     "-- 1 2 4 16 32 32\n", -1},
    {"DepthsRefused", "on main\n  put image(4, 4, 3), image(4, 4, 0), image(-1, 4, 8), image(4, -1, 8)\nend",
     "-- <Void> <Void> <Void> <Void>\n", -1},
    {"AlphaAndPalette",
     "on main\n  i = image(4, 4, 32, 8)\n  put i.useAlpha\n  i.useAlpha = 0\n  put i.useAlpha\n"
     "  g = image(4, 4, 8, #grayscale)\n  put g.paletteRef\n  g.paletteRef = #rainbow\n  put g.paletteRef\nend",
     "-- 1\n-- 0\n-- #grayscale\n-- #rainbow\n", -1},
    {"UseAlphaOnlyAt32", "on main\n  i = image(4, 4, 8)\n  i.useAlpha = 1\nend", "", 57},
    {"RectCannotBeSet", "on main\n  i = image(20, 10, 8)\n  i.rect = rect(0, 0, 1, 1)\nend", "", 57},
    {"WidthCannotBeSet", "on main\n  i = image(20, 10, 8)\n  i.width = 3\nend", "", 57},
    {"TooFewArguments", "on main\n  put image(5)\nend", "", 23},
    {"SpriteAlone", "on main\n  put image(sprite(1))\nend", "", 4},
    // Refused before anything is allocated: the rows would not fit a member.
    {"TooLarge", "on main\n  put image(65536, 1, 8)\nend", "", 2},
    {"RowsTooLong", "on main\n  put image(5000, 2, 32)\nend", "", 2},
    {"HugeBuffer", "on main\n  put image(16000, 65535, 8)\nend", "", 2},
    {"LargestRowTaken", "on main\n  put image(4095, 2, 32).width\nend", "-- 4095\n", -1},
    {"NewImageIsWhite",
     "on main\n  put image(3, 3, 32).getPixel(1, 1), image(3, 3, 8).getPixel(0, 0, #integer), image(3, 3, "
     "16).getPixel(2, 2, "
     "#integer)\nend",
     "-- rgb( 255, 255, 255 ) 0 32767\n", -1},
    {"TextForm",
     "on main\n  put char 1 to 7 of string(image(2, 2, 8))\n  put char 1 to 6 of string(image(2, 2, "
     "8).createMask())\nend",
     "-- \"<image:\"\n-- \"<mask:\"\n", -1},
};

const StageScriptCase kNewImages[] = {
    {"DuplicateIsItsOwn",
     "on main\n  a = image(4, 4, 32)\n  b = a.duplicate()\n  put a = b\n  b.setPixel(1, 1, rgb(255, 0, 0))\n  put a = "
     "b, "
     "a.getPixel(1, 1), b.getPixel(1, 1)\nend",
     "-- 1\n-- 0 rgb( 255, 255, 255 ) rgb( 255, 0, 0 )\n", -1},
    {"CropTopLeftCorner",
     "on main\n  a = image(10, 10, 32)\n  a.setPixel(0, 0, rgb(1, 2, 3))\n  a.setPixel(4, 4, rgb(4, 5, 6))\n"
     "  c = a.crop(rect(-5, -5, 5, 5))\n  put c.width, c.height, c.getPixel(0, 0), c.getPixel(4, 4)\nend",
     "-- 5 5 rgb( 1, 2, 3 ) rgb( 4, 5, 6 )\n", -1},
    {"CropForms",
     "on main\n  a = image(10, 10, 8)\n  put a.crop(point(2, 2), point(5, 6)).rect, a.crop(1, 1, 3, 9).rect\nend",
     "-- rect(0, 0, 3, 4) rect(0, 0, 2, 8)\n", -1},
    {"CropOutside", "on main\n  put image(10, 10, 8).crop(rect(20, 20, 30, 30))\nend", "-- 0\n", -1},
    // Sides further apart than a 32-bit integer holds still shrink to the image.
    {"CropFromFarCorners", "on main\n  put image(10, 10, 8).crop(rect(-1387583224, 0, 1229878498, 5)).rect\nend",
     "-- rect(0, 0, 10, 5)\n", -1},
    {"CropSecondNotAPoint", "on main\n  put image(10, 10, 8).crop(point(1, 1), 5)\nend", "", 15},
    // Four integers are read one by one: the missing fourth (argument 5,
    // counting the image) gives the count error.
    {"CropMissingIntegers", "on main\n  put image(10, 10, 8).crop(1, 2, 3)\nend", "", 25},
    {"TrimWhiteSpace",
     "on main\n  a = image(10, 8, 32)\n  a.setPixel(3, 2, rgb(0, 0, 0))\n  a.setPixel(6, 5, rgb(9, 9, 9))\n"
     "  t = a.trimWhiteSpace()\n  put t.rect, t.getPixel(0, 0), t.getPixel(3, 3), t.getPixel(1, 1)\nend",
     "-- rect(0, 0, 4, 4) rgb( 0, 0, 0 ) rgb( 9, 9, 9 ) rgb( 255, 255, 255 )\n", -1},
    {"ExtractAlpha",
     "on main\n  a = image(2, 2, 32, 8)\n  a.setAlpha(77)\n  e = a.extractAlpha()\n  put e.depth, e.paletteRef, "
     "e.getPixel(1, 1, "
     "#integer)\nend",
     "-- 8 #grayscale 77\n", -1},
    {"MaskObject",
     "on main\n  m = image(4, 4, 8).createMask()\n  put ilk(m), m.ilk(#mask), m.ilk(#image)\n  t = image(4, 4, "
     "8).createMatte(200)\n"
     "  put ilk(t)\nend",
     "-- #mask 1 0\n-- #mask\n", -1},
    {"MaskHasNoWidth", "on main\n  put image(4, 4, 8).createMask().width\nend", "", 55},
    {"Equality",
     "on main\n  a = image(3, 3, 8)\n  put a = a, a = image(3, 3, 8), a = image(3, 4, 8), a = a.createMask(), a = 5, a "
     "<> "
     "image(3, 3, 8)\n  m = a.createMask()\n  put m = a.createMask()\nend",
     "-- 1 1 0 0 0 0\n-- 1\n", -1},
};

const StageScriptCase kMembersAndStage[] = {
    {"StoredIntoAMember",
     "on main\n  a = image(6, 5, 32)\n  a.setPixel(2, 3, rgb(10, 20, 30))\n  setMemberProp(1, #image, a)\n"
     "  m = memberProp(1, #image)\n  put m.width, m.height, m.getPixel(2, 3), memberProp(1, #depth)\nend",
     "-- 6 5 rgb( 10, 20, 30 ) 32\n", -1},
    // A member image shows the member's pixels as they are now, and what is
    // drawn into it is the member's.
    {"MemberImageIsLive",
     "on main\n  setMemberProp(1, #image, image(4, 4, 32))\n  m = memberProp(1, #image)\n  m.fill(0, 0, 2, 2, rgb(0, "
     "0, 255))\n"
     "  put memberProp(1, #image).getPixel(1, 1), memberProp(1, #modified)\nend",
     "-- rgb( 0, 0, 255 ) 1\n", -1},
    // The fixture's bitmap has no media: its image is not there to stand for.
    {"MemberWithoutAnImage", "on main\n  put memberProp(1, #image)\nend", "", 123},
    {"StoringSomethingElse", "on main\n  setMemberProp(1, #image, 5)\nend", "", 114},
    {"NotABitmap", "on main\n  put memberProp(2, #image)\nend", "", 55},
    {"StageImage",
     "on main\n  s = (the stage).image\n  put ilk(s), s.width, s.height, s.depth\n  s.fill(0, 0, 10, 10, rgb(255, 0, "
     "0))\n"
     "  put (the stage).image.getPixel(5, 5)\nend",
     "-- #image 160 120 32\n-- rgb( 255, 0, 0 )\n", -1},
    // `the stage` is one object however often it is asked for.
    {"OneStageObject", "on main\n  s = (the stage)\n  put s = (the stage), (the stage).image = s.image\nend",
     "-- 1 1\n", -1},
    {"StageImageCannotBeSet", "on main\n  (the stage).image = image(2, 2, 8)\nend", "", 57},
    {"Lock", "on main\n  lockTest(image(5, 3, 32))\nend", "0 0 1 0 1 0 1 0 80040bd5 0 5 3 20 32\n", -1},
};

const StageScriptCase kDrawing[] = {
    {"CopyPixelsNeedsThree", "on main\n  a = image(4, 4, 32)\n  a.copyPixels(a, a.rect)\nend", "", 23},
    {"CopyPixelsOfNoImage",
     "on main\n  a = image(4, 4, 32)\n  put a.copyPixels(5, a.rect, a.rect), a.copyPixels(a, 5, a.rect)\nend",
     "-- 0 0\n", -1},
    {"CopyOntoAQuad",
     "on main\n  a = image(8, 8, 32)\n  b = image(4, 4, 32)\n  b.fill(b.rect, rgb(0, 0, 255))\n"
     "  put a.copyPixels(b, [[2, 2], [6, 2], [6, 6], [2, 6]], b.rect)\n  put a.getPixel(3, 3), a.getPixel(1, 1), "
     "a.getPixel(6, 6)\nend",
     "-- 1\n-- rgb( 0, 0, 255 ) rgb( 255, 255, 255 ) rgb( 255, 255, 255 )\n", -1},
    // Quads whose corners are not finite numbers are refused, never drawn.
    {"QuadsOfInfinitiesRefused",
     "on main\n  a = image(8, 8, 32)\n  x = 1e300 * 1e300\n  y = x - x\n"
     "  put a.copyPixels(a, [[0, 0], [x, 0], [8, 8], [0, 8]], a.rect), a.copyPixels(a, [[0, 0], [y, 0], [8, 8], [0, "
     "8]], a.rect)\n"
     "  put a.copyPixels(a, [[0, 0], [8, 0], [8, 8]], a.rect), a.copyPixels(a, [[0, 0], [8, 0], [8, 8], [0, \"a\"]], "
     "a.rect)\nend",
     "-- 0 0\n-- 0 0\n", -1},
    {"HugeQuadIsClipped",
     "on main\n  a = image(8, 8, 32)\n  b = image(2, 2, 32)\n  b.fill(b.rect, rgb(9, 9, 9))\n"
     "  put a.copyPixels(b, [[-1e12, -1e12], [1e12, -1e12], [1e12, 1e12], [-1e12, 1e12]], b.rect), a.getPixel(4, "
     "4)\nend",
     "-- 1 rgb( 9, 9, 9 )\n", -1},
    {"CopyThroughAMask",
     "on main\n  m = image(6, 6, 8)\n  m.fill(rect(1, 1, 3, 3), paletteIndex(255))\n  s = image(6, 6, 32)\n  "
     "s.fill(s.rect, rgb(255, 0, 0))\n"
     "  d = image(6, 6, 32)\n  put d.copyPixels(s, d.rect, s.rect, [#maskImage: m.createMask()])\n"
     "  put d.getPixel(1, 1), d.getPixel(2, 2), d.getPixel(3, 3), d.getPixel(0, 0)\n"
     "  e = image(6, 6, 32)\n  e.copyPixels(s, e.rect, s.rect, [#maskImage: m, #maskOffset: point(2, 2)])\n"
     "  put e.getPixel(3, 3), e.getPixel(1, 1)\nend",
     "-- 1\n-- rgb( 255, 0, 0 ) rgb( 255, 0, 0 ) rgb( 255, 255, 255 ) rgb( 255, 255, 255 )\n"
     "-- rgb( 255, 0, 0 ) rgb( 255, 255, 255 )\n",
     -1},
    {"InkByNumberAndByText",
     "on main\n  s = image(2, 1, 32)\n  s.setPixel(0, 0, rgb(0, 0, 0))\n  d = image(2, 1, 32)\n  d.fill(d.rect, "
     "rgb(10, 20, 30))\n"
     "  d.copyPixels(s, d.rect, s.rect, [\"ink\": 36, #bgColor: rgb(255, 255, 255)])\n  put d.getPixel(0, 0), "
     "d.getPixel(1, 0)\nend",
     "-- rgb( 0, 0, 0 ) rgb( 10, 20, 30 )\n", -1},
    // A horizontal line from (10, 5) to (20, 5) three thick covers the rect
    // (10, 5, 20, 8); a vertical one from (10, 5) to (10, 20) (10, 5, 13, 20).
    {"StraightLinesWidenByTheLineSize",
     "on main\n  i = image(30, 30, 32)\n  put i.draw(10, 5, 20, 5, rgb(0, 0, 0), [#lineSize: 3])\n"
     "  put i.getPixel(10, 5), i.getPixel(19, 7), i.getPixel(20, 5), i.getPixel(15, 8)\n"
     "  j = image(30, 30, 32)\n  j.draw(point(10, 5), point(10, 20), rgb(0, 0, 0), [#lineSize: 3])\n"
     "  put j.getPixel(12, 19), j.getPixel(13, 10), j.getPixel(11, 20)\nend",
     "-- 1\n-- rgb( 0, 0, 0 ) rgb( 0, 0, 0 ) rgb( 255, 255, 255 ) rgb( 255, 255, 255 )\n"
     "-- rgb( 0, 0, 0 ) rgb( 255, 255, 255 ) rgb( 255, 255, 255 )\n",
     -1},
    {"DrawBottomFirstSwapsTheCorners",
     "on main\n  i = image(10, 10, 32)\n  put i.draw(rect(2, 8, 6, 2), rgb(0, 0, 0), [#shapeType: #rect])\n"
     "  put i.getPixel(2, 2), i.getPixel(5, 7), i.getPixel(3, 3), i.getPixel(6, 8)\nend",
     "-- 1\n-- rgb( 0, 0, 0 ) rgb( 0, 0, 0 ) rgb( 255, 255, 255 ) rgb( 255, 255, 255 )\n", -1},
    {"DrawSecondNotAPoint", "on main\n  image(4, 4, 8).draw(point(1, 1), 4)\nend", "", 15},
    {"FillPartlyAndWhollyOutside",
     "on main\n  i = image(10, 10, 32)\n  put i.fill(rect(-5, -5, 2, 2), rgb(0, 0, 0)), i.fill(rect(20, 20, 30, 30), "
     "rgb(0, 0, 0))\n"
     "  put i.getPixel(1, 1), i.getPixel(2, 2)\nend",
     "-- 1 0\n-- rgb( 0, 0, 0 ) rgb( 255, 255, 255 )\n", -1},
    {"FillOval",
     "on main\n  i = image(10, 10, 32)\n  put i.fill(0, 0, 10, 10, rgb(0, 0, 0), [#shapeType: #oval])\n"
     "  put i.getPixel(5, 5), i.getPixel(0, 0)\nend",
     "-- 1\n-- rgb( 0, 0, 0 ) rgb( 255, 255, 255 )\n", -1},
    {"FillWithAPointFloodFills",
     "on main\n  i = image(6, 6, 32)\n  i.fill(rect(3, 0, 4, 6), rgb(0, 0, 0))\n  put i.fill(point(0, 0), rgb(0, 255, "
     "0))\n"
     "  put i.getPixel(2, 5), i.getPixel(4, 0), i.getPixel(3, 3)\nend",
     "-- 1\n-- rgb( 0, 255, 0 ) rgb( 255, 255, 255 ) rgb( 0, 0, 0 )\n", -1},
    {"FloodFillOfTheSameColourChangesNothing",
     "on main\n  i = image(4, 4, 32)\n  j = i.duplicate()\n  put i.floodFill(1, 1, rgb(255, 255, 255)), i = j\n"
     "  put i.floodFill(2, 3, rgb(1, 1, 1)), i.getPixel(0, 0), i.floodFill(9, 9, rgb(2, 2, 2))\nend",
     "-- 1 1\n-- 1 rgb( 1, 1, 1 ) 1\n", -1},
    {"PixelsOutsideTheImage",
     "on main\n  i = image(4, 4, 32)\n  put i.getPixel(4, 0), i.getPixel(-1, 2), i.setPixel(0, 4, rgb(0, 0, 0)), "
     "i.setPixel(point(2, 2), rgb(0, 0, 0))\nend",
     "-- 0 0 0 1\n", -1},
    {"PixelsOfAnIndexedImage",
     "on main\n  i = image(4, 4, 8)\n  i.setPixel(1, 1, 35)\n  put i.getPixel(1, 1), i.getPixel(1, 1, #integer), "
     "i.getPixel(0, 0)\n"
     "  i.setPixel(2, 2, paletteIndex(7))\n  put i.getPixel(point(2, 2), #integer)\nend",
     "-- paletteIndex( 35 ) 35 paletteIndex( 0 )\n-- 7\n", -1},
    {"GetPixelFormNotASymbol", "on main\n  put image(4, 4, 8).getPixel(1, 1, 5)\nend", "", 11},
    {"SetPixelValueNotAnInteger", "on main\n  put image(4, 4, 8).setPixel(1, 1, \"x\")\nend", "", 7},
    {"SetAlpha",
     "on main\n  i = image(2, 2, 32, 8)\n  put i.setAlpha(300), i.extractAlpha().getPixel(0, 0, #integer)\n"
     "  g = image(2, 2, 8)\n  g.setPixel(1, 0, 9)\n  put i.setAlpha(g), i.extractAlpha().getPixel(1, 0, #integer), "
     "i.extractAlpha().getPixel(0, 0, #integer)\n"
     "  put image(2, 2, 8).setAlpha(5), i.setAlpha(image(3, 3, 8)), i.setAlpha()\nend",
     "-- 1 255\n-- 1 9 0\n-- 0 0 0\n", -1},
    {"UnknownMethod", "on main\n  image(2, 2, 8).noSuchMethod()\nend", "", 5},
};

// getPixel and setPixel in every form. The integer forms on a free image
// take a quicker road than the point forms and the member and stage images
// do; each case reads what it wrote through both roads.
const StageScriptCase kPixels[] = {
    // A raw value keeps the bits a pixel of the depth holds: 1, 2, 4, 8 and
    // 15 (5-5-5) bits, 24 bits at 32.
    {"RawValueAtEachDepth",
     "on main\n  repeat with d in [1, 2, 4, 8, 16, 32]\n    i = image(5, 3, d)\n"
     "    put d, i.setPixel(4, 2, 16777215 + 16777216 * 18), i.getPixel(4, 2, #integer), "
     "i.getPixel(point(4, 2), #integer)\n"
     "    put i.setPixel(point(3, 1), 2), i.getPixel(3, 1, #integer), i.getPixel(3, 2, #integer) = "
     "i.getPixel(0, 0, #integer)\n"
     "  end repeat\nend",
     "-- 1 1 1 1\n-- 1 0 1\n-- 2 1 3 3\n-- 1 2 1\n-- 4 1 15 15\n-- 1 2 1\n-- 8 1 255 255\n-- 1 2 1\n"
     "-- 16 1 32767 32767\n-- 1 2 1\n-- 32 1 16777215 16777215\n-- 1 2 1\n",
     -1},
    // Every pixel just outside each edge, and coordinates far outside: nothing
    // is written (a pixel one past the end of a row is not the next row's
    // first: rows of 32 pixels have no padding at any depth; 1 is no new
    // image's pixel at these depths), and nothing is read.
    {"OutsideEveryEdge",
     "on main\n  repeat with d in [1, 8, 16, 32]\n    i = image(32, 3, d)\n    k = i.getPixel(0, 0, #integer)\n    n = "
     "0\n"
     "    repeat with p in [[-1, 0], [32, 0], [0, -1], [0, 3], [32, 2], [-1, 3], [2147483647, 1], [1, -2147483647]]\n"
     "      n = n + i.setPixel(p[1], p[2], 1) + i.setPixel(point(p[1], p[2]), 1)\n"
     "      if i.getPixel(p[1], p[2]) <> 0 or i.getPixel(p[1], p[2], #integer) <> 0 then put \"read\", p\n"
     "    end repeat\n    s = 0\n"
     "    repeat with y = 0 to 2\n      repeat with x = 0 to 31\n"
     "        if i.getPixel(x, y, #integer) = k then s = s + 1\n      end repeat\n    end repeat\n"
     "    put d, n, s\n  end repeat\nend",
     "-- 1 0 96\n-- 8 0 96\n-- 16 0 96\n-- 32 0 96\n", -1},
    // Colour objects: an RGB colour at 32 and 16 bits (5 bits a component,
    // widened again when read), a palette index at 8 bits; an RGB colour at
    // 8 bits becomes the same index on both roads.
    {"ColourKinds",
     "on main\n  i = image(4, 2, 32)\n  put i.setPixel(1, 1, rgb(10, 20, 30)), i.getPixel(1, 1), "
     "i.getPixel(1, 1, #integer)\n"
     "  h = image(4, 2, 16)\n  put h.setPixel(2, 0, rgb(255, 128, 8)), h.getPixel(2, 0, #integer), h.getPixel(2, "
     "0)\n"
     "  e = image(4, 2, 8)\n  put e.setPixel(3, 1, paletteIndex(9)), e.getPixel(3, 1), e.getPixel(3, 1, #integer)\n"
     "  c = rgb(200, 30, 90)\n  put e.setPixel(0, 0, c), e.setPixel(point(1, 0), c), "
     "e.getPixel(0, 0, #integer) = e.getPixel(point(1, 0), #integer), e.getPixel(0, 0, #integer) > 0\nend",
     "-- 1 rgb( 10, 20, 30 ) 660510\n-- 1 32257 rgb( 255, 132, 8 )\n-- 1 paletteIndex( 9 ) 9\n-- 1 1 1 1\n", -1},
    // A colour made for the call alone, or the image itself made for it: each
    // is released when the call returns, as the general return releases it.
    {"TemporariesOfTheCall",
     "on main\n  i = image(3, 3, 32)\n  repeat with k = 1 to 3\n    i.setPixel(k - 1, 0, rgb(k, k, k))\n"
     "  end repeat\n  put i.getPixel(2, 0), image(3, 3, 32).setPixel(1, 1, 7), image(3, 3, 8).getPixel(1, 1, "
     "#integer)\nend",
     "-- rgb( 3, 3, 3 ) 1 0\n", -1},
    // The form symbol: only #integer gives the raw value.
    {"FormSymbols",
     "on main\n  i = image(3, 3, 32)\n  i.setPixel(1, 1, 5)\n  put i.getPixel(1, 1, #integer), i.getPixel(1, 1, "
     "#other), i.getPixel(point(1, 1), #other)\nend",
     "-- 5 rgb( 0, 0, 5 ) rgb( 0, 0, 5 )\n", -1},
    {"FormNotASymbol", "on main\n  put image(4, 4, 32).getPixel(1, 1, \"integer\")\nend", "", 11},
    // Coordinates that are not integers go through the general readers.
    {"FloatCoordinates",
     "on main\n  i = image(4, 4, 32)\n  i.setPixel(2, 1, 99)\n  put i.getPixel(2.0, 1, #integer), i.setPixel(1, "
     "1.0, 98), i.getPixel(1, 1, #integer)\nend",
     "-- 99 1 98\n", -1},
    {"CoordinateNotANumber", "on main\n  put image(4, 4, 32).getPixel(\"a\", 1)\nend", "", 7},
    {"TooFewForAPixel", "on main\n  put image(4, 4, 32).setPixel(1, 1)\nend", "", 24},
    // A pixel written at 32 bits keeps its alpha, in both value kinds.
    {"AlphaIsKept",
     "on main\n  i = image(3, 1, 32, 8)\n  i.setAlpha(200)\n  i.setPixel(0, 0, rgb(1, 2, 3))\n  i.setPixel(1, 0, "
     "255)\n"
     "  i.setPixel(point(2, 0), 7)\n  a = i.extractAlpha()\n"
     "  put a.getPixel(0, 0, #integer), a.getPixel(1, 0, #integer), a.getPixel(2, 0, #integer)\n"
     "  put i.getPixel(0, 0, #integer), i.getPixel(1, 0, #integer), i.getPixel(2, 0)\nend",
     "-- 200 200 200\n-- 66051 255 rgb( 0, 0, 7 )\n", -1},
    // A command-form call leaves its answer as the result.
    {"CommandForm",
     "on main\n  i = image(2, 2, 32)\n  i.setPixel(5, 5, 1)\n  put the result\n  i.setPixel(1, 1, 1)\n"
     "  put the result\nend",
     "-- 0\n-- 1\n", -1},
};

// Calls whose object's type answers the message without its general
// call-method, run on every execution path: one call site sees objects of
// other types and images of other kinds, objects missing the method, wrong
// argument counts and arguments that must keep their references.
const StageScriptCase kQuickCallSites[] = {
    // The same site reaches two depths of image, the first again, then a
    // rect, which has no getPixel (the unknown-method error).
    {"OtherTypesAtOneSite",
     "on px o\n  return o.getPixel(1, 0, #integer)\nend\n"
     "on main\n  a = image(2, 1, 32)\n  b = image(2, 1, 8)\n  a.setPixel(1, 0, 77)\n  b.setPixel(1, 0, 5)\n"
     "  put px(a), px(b), px(a)\n  put px(rect(0, 0, 1, 1))\nend",
     "-- 77 5 77\n", 5},
    {"MethodMissingOnTheSecond",
     "on sp o\n  o.setPixel(0, 0, 9)\n  return the result\nend\n"
     "on main\n  put sp(image(1, 1, 32))\n  put sp(point(1, 1))\nend",
     "-- 1\n", 5},
    {"UnknownMethodOfAnImage", "on main\n  i = image(2, 2, 32)\n  put i.getPixel(0, 0)\n  i.getPixels(0, 0)\nend",
     "-- rgb( 255, 255, 255 )\n", 5},
    // Too few and too many arguments take the general method, which reports
    // or ignores them as it always has.
    {"TooFewAfterQuickCalls",
     "on main\n  i = image(2, 2, 32)\n  repeat with k = 0 to 1\n    i.setPixel(k, 0, k + 3)\n  end repeat\n"
     "  put i.getPixel(1, 0, #integer)\n  put i.getPixel(1)\nend",
     "-- 4\n", 23},
    {"ExtraArgument", "on main\n  i = image(2, 2, 32)\n  i.setPixel(1, 1, 6)\n  put i.getPixel(1, 1, #integer, 0)\nend",
     "-- 6\n", -1},
    // A colour held by a variable and one made for the call, the image
    // given as its own colour, and the image held by the call alone.
    {"ArgumentReferences",
     "on main\n  i = image(2, 2, 32)\n  c = rgb(1, 2, 3)\n  repeat with k = 1 to 3\n    i.setPixel(0, 0, c)\n"
     "    i.setPixel(1, 0, rgb(k, 0, 0))\n  end repeat\n  put i.getPixel(0, 0), i.getPixel(1, 0), c\n"
     "  put image(2, 2, 32).getPixel(0, 0, #integer)\n  put i.setPixel(1, 1, i)\nend",
     "-- rgb( 1, 2, 3 ) rgb( 3, 0, 0 ) rgb( 1, 2, 3 )\n-- 16777215\n", 7},
    // A command-form call whose old result owns a value (a colour) still
    // leaves its own answer as the result.
    {"ResultThatOwns",
     "on main\n  i = image(2, 2, 32)\n  i.getPixel(0, 0)\n  put the result\n  i.setPixel(9, 9, 1)\n"
     "  put the result\n  i.setPixel(1, 1, 1)\n  put the result\nend",
     "-- rgb( 255, 255, 255 )\n-- 0\n-- 1\n", -1},
};

TEST(Images, QuickCallSitesOnEveryPath) {
    for (int32_t path : {kPathTranslated, kPathBytes, kPathTable}) {
        SCOPED_TRACE(path);
        SetExecutionPath(path);
        RunRows(kQuickCallSites, sizeof kQuickCallSites / sizeof kQuickCallSites[0]);
    }
    SetExecutionPath(kPathTranslated);
}

TEST(Images, DrawingAndPixelMethods) { RunRows(kDrawing, sizeof kDrawing / sizeof kDrawing[0]); }
TEST(Images, PixelForms) { RunRows(kPixels, sizeof kPixels / sizeof kPixels[0]); }
TEST(Images, MakingAndProperties) { RunRows(kMaking, sizeof kMaking / sizeof kMaking[0]); }
TEST(Images, MethodsThatMakeImages) { RunRows(kNewImages, sizeof kNewImages / sizeof kNewImages[0]); }
TEST(Images, MemberAndStageImages) { RunRows(kMembersAndStage, sizeof kMembersAndStage / sizeof kMembersAndStage[0]); }

} // namespace

namespace {

// A 24-bit BMP file of w x h pixels, each (r, g, b) = (x * 40, y * 50, 7).
std::vector<uint8_t> BmpFile(int32_t w, int32_t h) {
    const int32_t row = (w * 3 + 3) / 4 * 4, size = 54 + row * h;
    std::vector<uint8_t> b(static_cast<size_t>(size), 0);
    auto put32 = [&b](size_t at, int32_t v) {
        for (int k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * k));
    };
    b[0] = 'B', b[1] = 'M';
    put32(2, size);
    put32(10, 54);
    put32(14, 40);
    put32(18, w);
    put32(22, h);
    b[26] = 1, b[28] = 24;
    put32(34, row * h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t *p = &b[static_cast<size_t>(54 + (h - 1 - y) * row + x * 3)];
            p[0] = 7, p[1] = static_cast<uint8_t>(y * 50), p[2] = static_cast<uint8_t>(x * 40);
        }
    return b;
}

TEST(Images, ReadFromAStreamOrRefused) {
    StageMovie m;
    ASSERT_TRUE(m.Load(StageFixtureMovie()));
    ValueContext *ctx = &m.stage->holder.context->values;
    const std::vector<uint8_t> bmp = BmpFile(3, 2);
    KvlStream *s = KvlStreamOnBuffer(bmp.data(), bmp.size());
    ScriptValue image = NullValue();
    ASSERT_EQ(MakeImageFromStream(ctx, s, &image), 0u);
    KvlStreamClose(s);
    ImageInfoRecord info{};
    ASSERT_EQ(GetImageInfo(ctx, &image, &info), 0u);
    EXPECT_EQ(info.width, 3u);
    EXPECT_EQ(info.height, 2u);
    EXPECT_EQ(info.depth, 32u);
    KvlImage *pixels = GetFreeImagePixels(&image);
    ASSERT_NE(pixels, nullptr);
    KvlPixels p{};
    ASSERT_TRUE(KvlImageBeginPixels(pixels, &p));
    EXPECT_EQ(KvlPixelGet(p, 2, 1) & 0xFFFFFFu, (80u << 16) | (50u << 8) | 7u);
    EXPECT_EQ(KvlPixelGet(p, 0, 0) & 0xFFFFFFu, 7u);
    KvlImageEndPixels(pixels);
    KvlImageDispose(pixels);
    ReleaseValue(ctx, image);
    // Damaged or cut short: refused, nothing made.
    for (size_t cut : {size_t{0}, size_t{20}, bmp.size() - 4}) {
        std::vector<uint8_t> bad(bmp.begin(), bmp.begin() + static_cast<std::ptrdiff_t>(cut));
        if (cut == 20) bad[0] = 'X';
        KvlStream *b = KvlStreamOnBuffer(bad.data(), bad.size());
        ScriptValue none = NullValue();
        EXPECT_EQ(MakeImageFromStream(ctx, b, &none), 0x800407D2u) << cut;
        EXPECT_EQ(none.type, kValueNull) << cut;
        KvlStreamClose(b);
    }
}

} // namespace
