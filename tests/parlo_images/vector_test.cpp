// Vectors from Parlo text: the makers and their argument errors, the
// arithmetic with vectors and numbers, comparisons within the tolerance,
// the methods and properties, the text form and the value stream.
#include "parlo/player/image_object.h"
#include "parlo/values/value_stream.h"
#include "parlo/values/vector.h"

#include "platform/stream.h"
#include "tests/parlo_stage/stage_fixture.h"

namespace {

// Runs Parlo scripts with vectors in a stage movie, comparing the printed text and the error
// number, then tests vector and image values directly from C++. RunRows loads a new StageMovie for
// each row, so variables set by one script can't reach the next. A movie that doesn't load ends
// the whole table, because ASSERT returns from the function, while a wrong output or error is
// noted and the next row still runs. The stream test makes its values in a movie's own context and
// compares the bytes written for them with those of void.
void RunRows(const StageScriptCase *rows, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const StageScriptCase &row = rows[i];
        StageMovie m;
        ASSERT_TRUE(m.Load(StageFixtureMovie())) << row.name;
        EXPECT_EQ(m.Run(row.script), row.output) << row.name;
        EXPECT_EQ(m.Error(), row.error) << row.name;
    }
}

// An error of -1 means the script ran to its end; the rows that raise expect no output, since the
// failure comes before anything is printed. Some near pairs mark the limits: 1.00005 equals 1 but
// 1.001 doesn't, and setAt takes 9.5 but raises 9 for the integer 2, although v.x = 7 is accepted.
// In Ordering, (1, 3, 0) counts as greater than (1, 2, 9), so y decides before z. getNormalized
// leaves v as it was, normalize changes v itself, and a zero vector stays zero.
const StageScriptCase kVectors[] = {
    {"Makers", "on main\n  put vector()\n  put vector(1, 2.5, -3)\n  put ilk(vector(1, 2, 3)), vectorp(vector())\nend",
     "-- vector( 0.0000, 0.0000, 0.0000 )\n-- vector( 1.0000, 2.5000, -3.0000 )\n-- #vector 1\n", -1},
    {"MakerOfTwo", "on main\n  put vector(1, 2)\nend", "", 23},
    {"MakerOfText", "on main\n  put vector(1, \"a\", 3)\nend", "", 8},
    {"Sum", "on main\n  put vector(1, 2, 3) + vector(1, 1, 1)\n  put vector(1, 2, 3) - vector(1, 1, 1)\nend",
     "-- vector( 2.0000, 3.0000, 4.0000 )\n-- vector( 0.0000, 1.0000, 2.0000 )\n", -1},
    {"DotProductOperator", "on main\n  put vector(1, 2, 3) * vector(1, 1, 1)\nend", "-- 6.0000\n", -1},
    {"ScaledEitherWay", "on main\n  put 2 * vector(1, 2, 3)\n  put vector(1, 2, 3) * 2\nend",
     "-- vector( 2.0000, 4.0000, 6.0000 )\n-- vector( 2.0000, 4.0000, 6.0000 )\n", -1},
    {"NumberMinusVector",
     "on main\n  put 10 - vector(1, 2, 3)\n  put vector(1, 2, 3) - 1\n  put 1 + vector(1, 2, 3)\nend",
     "-- vector( 9.0000, 8.0000, 7.0000 )\n-- vector( 0.0000, 1.0000, 2.0000 )\n-- vector( 2.0000, 3.0000, 4.0000 )\n",
     -1},
    {"Divided", "on main\n  put vector(2, 4, 6) / 2\nend", "-- vector( 1.0000, 2.0000, 3.0000 )\n", -1},
    {"DividedByZero", "on main\n  put vector(1, 2, 3) / 0\nend", "", 6},
    {"NumberByVector", "on main\n  put 6 / vector(1, 2, 3)\nend", "", 6},
    {"EqualWithinTolerance",
     "on main\n  put vector(1, 2, 3) = vector(1.00005, 2, 3)\n  put vector(1, 2, 3) = vector(1.001, 2, 3)\n"
     "  put vector(1, 2, 3) <> vector(1, 2, 3)\n  put vector(1, 2, 3) = 5\n  put vector(1, 2, 3) <> \"x\"\nend",
     "-- 1\n-- 0\n-- 0\n-- 0\n-- 1\n", -1},
    {"Ordering",
     "on main\n  put vector(1, 2, 3) < vector(1, 2, 4)\n  put vector(1, 2, 3) > vector(1, 2, 4)\n"
     "  put vector(1, 3, 0) >= vector(1, 2, 9)\n  put vector(1, 2, 3) <= vector(1.00001, 2, 3)\nend",
     "-- 1\n-- 0\n-- 1\n-- 1\n", -1},
    {"Angles",
     "on main\n  put vector(1, 0, 0).angleBetween(vector(0, 1, 0))\n  put vector(1, 2, 3).angleBetween(vector(-1, -2, "
     "-3))\n"
     "  put vector(1, 2, 3).angleBetween(vector(2, 4, 6))\nend",
     "-- 90.0000\n-- 180.0000\n-- 0.0000\n", -1},
    {"Products",
     "on main\n  v = vector(1, 2, 3)\n  put v.dot(vector(4, 5, 6)), v.dotProduct(vector(1, 0, 0))\n"
     "  put v.cross(vector(4, 5, 6))\n  put vector(1, 0, 0).crossProduct(vector(0, 1, 0))\n"
     "  put vector(0, 1, 0).perpendicularTo(vector(1, 0, 0))\nend",
     "-- 32.0000 1.0000\n-- vector( -3.0000, 6.0000, -3.0000 )\n-- vector( 0.0000, 0.0000, 1.0000 )\n"
     "-- vector( 0.0000, 0.0000, -1.0000 )\n",
     -1},
    {"LengthAndDistance",
     "on main\n  v = vector(3, 4, 12)\n  put v.length(), v.length, v.magnitude\n  put v.distanceTo(vector(3, 4, "
     "0))\nend",
     "-- 13.0000 13.0000 13.0000\n-- 12.0000\n", -1},
    {"Normalised",
     "on main\n  v = vector(0, 3, 4)\n  put v.getNormalized()\n  put v\n  put v.normalize()\n  put v\n"
     "  z = vector()\n  z.normalize()\n  put z\nend",
     "-- vector( 0.0000, 0.6000, 0.8000 )\n-- vector( 0.0000, 3.0000, 4.0000 )\n-- 0\n"
     "-- vector( 0.0000, 0.6000, 0.8000 )\n-- vector( 0.0000, 0.0000, 0.0000 )\n",
     -1},
    {"Coordinates",
     "on main\n  v = vector(1, 2, 3)\n  put v.x, v.y, v.z, v.getAt(2)\n  v.x = 7\n  v.setAt(3, 9.5)\n  v.setProp(#y, "
     "4)\n"
     "  put v, v.getProp(#z)\nend",
     "-- 1.0000 2.0000 3.0000 2.0000\n-- vector( 7.0000, 4.0000, 9.5000 ) 9.5000\n", -1},
    {"GetAtOutOfRange", "on main\n  put vector(1, 2, 3).getAt(4)\nend", "", 60},
    {"SetAtOutOfRange", "on main\n  v = vector()\n  v.setAt(0, 1.0)\nend", "", 60},
    {"SetAtNotAFloat", "on main\n  v = vector()\n  v.setAt(1, 2)\nend", "", 9},
    {"SetCoordinateToText", "on main\n  v = vector()\n  v.x = \"a\"\nend", "", 9},
    {"GetPropWithoutName", "on main\n  put vector().getProp()\nend", "", 22},
    {"SetPropOfTwo", "on main\n  vector().setProp(#x)\nend", "", 23},
    {"DuplicateIsItsOwn",
     "on main\n  v = vector(1, 2, 3)\n  d = v.duplicate()\n  d.x = 5\n  put v, d\n  put v.ilk(#vector), "
     "v.ilk(#list)\nend",
     "-- vector( 1.0000, 2.0000, 3.0000 ) vector( 5.0000, 2.0000, 3.0000 )\n-- 1 0\n", -1},
    {"RandomWithGivenDraws",
     "on main\n  v = randomVector(0, 0.25, 0.5, 2)\n  put v.distanceTo(vector(2, 0, 0)) < 0.0001\nend", "-- 1\n", -1},
    {"RandomOfThree", "on main\n  put randomVector(1, 2, 3)\nend", "", 24},
    {"RandomOfText", "on main\n  put randomVector(1, 2, #a, 3)\nend", "", 8},
    // Random vectors lie on the unit sphere.
    {"RandomOnTheSphere",
     "on main\n  ok = 1\n  repeat with i = 1 to 50\n    if abs(randomVector().length - 1) > 0.0001 then ok = 0\n  end "
     "repeat\n"
     "  put ok\nend",
     "-- 1\n", -1},
};

// The whole table is one test, so the row name added to each message is what tells the failing
// script.
TEST(Vectors, RowsPrintOrRaise) { RunRows(kVectors, sizeof kVectors / sizeof kVectors[0]); }

// The text follows the precision in force when put runs: 2 gives 1.00 where the table's rows show
// 1.0000. The script ends by setting 4 again, the number of decimals those rows expect.
TEST(Vectors, FloatPrecisionShapesTheText) {
    StageMovie m;
    ASSERT_TRUE(m.Load(StageFixtureMovie()));
    EXPECT_EQ(
        m.Run("on main\n  set the floatPrecision to 2\n  put vector(1, 2, 3)\n  set the floatPrecision to 4\nend"),
        "-- vector( 1.00, 2.00, 3.00 )\n");
    EXPECT_EQ(m.Error(), -1);
}

// The bytes the value stream writes for a value.
std::vector<uint8_t> Written(ValueContext *ctx, const ScriptValue &value) {
    // The handle starts with no bytes, so its size at the end is the length of what was written.
    KvlHandle out = KvlNewHandle(0);
    KvlStream *s = KvlStreamOnHandle(out, kKvlStreamWrite);
    ValueStream vs;
    // EXPECT is used because ASSERT can't return from a function that has a result; after a
    // failure the steps below still run.
    EXPECT_EQ(ValueStreamOpenWrite(ctx, s, 4, 16, &vs), 0);
    EXPECT_EQ(WriteValue(&vs, &value), 0);
    // The value stream writes to the stream and the stream to the handle, so they are closed in
    // that order, and the bytes are read only after both.
    ValueStreamClose(&vs);
    KvlStreamClose(s);
    // The bytes are copied out here because the handle's data can't be used once the handle is
    // disposed of.
    std::vector<uint8_t> bytes(static_cast<uint8_t *>(KvlHandleData(out)),
                               static_cast<uint8_t *>(KvlHandleData(out)) + KvlGetHandleSize(out));
    KvlDisposeHandle(out);
    return bytes;
}

// Vectors and images have no stored form: the stream holds void in their place.
TEST(Vectors, TheValueStreamWritesVoidForVectorsAndImages) {
    StageMovie m;
    ASSERT_TRUE(m.Load(StageFixtureMovie()));
    ValueContext *ctx = &m.stage->holder.context->values;
    ScriptValue vector = NullValue(), image = NullValue();
    const float coords[4] = {1, 2, 3, 1};
    ASSERT_EQ(MakeVectorValue(ctx, coords, &vector), 1);
    ASSERT_EQ(NewImageObject(ctx, KvlImageNew(2, 2, 8), 0, nullptr, &image), 1);
    const std::vector<uint8_t> asVoid = Written(ctx, VoidValue());
    // If nothing were written for any value, the two comparisons below would hold for three empty
    // results and prove nothing.
    ASSERT_FALSE(asVoid.empty());
    EXPECT_EQ(Written(ctx, vector), asVoid);
    EXPECT_EQ(Written(ctx, image), asVoid);
    // Starting from zeros, the 3 found at index 2 must come from the call. The vector is read
    // after it was streamed, and an image is refused with false.
    float back[4] = {0, 0, 0, 0};
    EXPECT_TRUE(VectorValueToRecord(&vector, back));
    EXPECT_EQ(back[2], 3.0f);
    EXPECT_FALSE(VectorValueToRecord(&image, back));
    // Both values are released while m still exists, since their context belongs to its stage.
    ReleaseValue(ctx, vector);
    ReleaseValue(ctx, image);
}

} // namespace
