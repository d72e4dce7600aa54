// Shape members: a rectangle, rounded rectangle, oval or line kept as the
// member's type data alone (no media chunk).
#pragma once

#include <cstddef>
#include <cstdint>

#include "cast/members.h"
#include "core/base/colour_record.h"

struct EngineMovie;

enum : int32_t {
    kShapeKindRect = 1,
    kShapeKindRoundRect = 2,
    kShapeKindOval = 3,
    kShapeKindLine = 4,
};
enum : uint8_t { kShapeLineDown = 5, kShapeLineUp = 6 };

struct ShapeTypeData {
    uint8_t kind;                     // property 79; new members 1
    uint8_t pattern;                  // property 82
    uint8_t lineSize;                 // stored form: the line size plus one (property 81)
    uint8_t direction;                // property 80: the sprite type of a line; new members 5
    int16_t left, top, right, bottom; // property 5
    ColourRecord fore, back;          // properties 106 and 96
    int32_t filled;                   // property 83
};
ShapeTypeData *ShapeDataOf(CastMember *member);

// The stored type record: 17 bytes, big-endian words.
enum : size_t { kShapeRecordBytes = 17 };
// Colours come back as palette indexes.
void ReadShapeRecord(const uint8_t bytes[kShapeRecordBytes], ShapeTypeData *out);
// Colours in RGB form are written as the nearest index of the movie's
// colour table (the system palette when there is no movie).
void WriteShapeRecord(const ShapeTypeData &shape, EngineMovie *movie, uint8_t out[kShapeRecordBytes]);

// The sprite type the shape draws as: a line its direction byte, another
// kind kind + 1 when filled and kind + 11 when not. A kind or direction
// from a file that names no shape gives a type whose set-up refuses the
// member (the sprite is not drawn).
int32_t ShapeMemberSpriteType(const ShapeTypeData &shape);

int32_t ShapeMemberProc(MemberMessage *message);
