// The numbered sprite properties: the code that the compiled form of `the p
// of sprite n` carries, and by which the player side answers it. Codes not
// listed (26) name no property.
#pragma once

#include <cstdint>

enum SpritePropertyCode : int32_t {
    kSpritePropType = 1, // also `actor`
    kSpritePropBackColor = 2,
    kSpritePropBottom = 3,
    kSpritePropCastNum = 4,
    kSpritePropConstraint = 5,
    kSpritePropCursor = 6,
    kSpritePropForeColor = 7,
    kSpritePropHeight = 8,
    kSpritePropImmediate = 9,
    kSpritePropInk = 10,
    kSpritePropLeft = 11,
    kSpritePropLineSize = 12,
    kSpritePropLocH = 13,
    kSpritePropLocV = 14,
    kSpritePropMovieRate = 15, // a digital-video sprite's
    kSpritePropMovieTime = 16, // a digital-video sprite's
    kSpritePropPattern = 17,
    kSpritePropPuppet = 18,
    kSpritePropRight = 19,
    kSpritePropStartTime = 20, // a digital-video sprite's
    kSpritePropStopTime = 21,  // a digital-video sprite's
    kSpritePropStretch = 22,
    kSpritePropTop = 23,
    kSpritePropTrails = 24,
    kSpritePropVisible = 25, // reached by the compiled form alone
    kSpritePropWidth = 27,
    kSpritePropBlend = 28,
    kSpritePropScriptNum = 29,
    kSpritePropMoveableSprite = 30,
    kSpritePropEditable = 31, // also `editableText`
    kSpritePropScoreColor = 32,
    kSpritePropLoc = 33,
    kSpritePropRect = 34,
    kSpritePropMemberNum = 35,
    kSpritePropCastLibNum = 36,
    kSpritePropMember = 37,
    kSpritePropScriptInstanceList = 38,
    kSpritePropCurrentTime = 39,        // a digital-video sprite's
    kSpritePropMostRecentCuePoint = 40, // a digital-video sprite's
    kSpritePropTweened = 41,
};
