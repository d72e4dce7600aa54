// The numbers of the host's events (the type word of a HostEvent), the key
// codes the player itself watches for, and the modifier bits of an event.
#pragma once

#include <cstdint>

enum : int32_t {
    kEventNull = 0,
    kEventMouseUp = 1,
    kEventMouseDown = 2,
    kEventDoubleClick = 3,
    kEventRightUp = 5,
    kEventRightDown = 6,
    kEventRightDoubleClick = 7,
    kEventMouseMoved = 9,
    kEventKeyDown = 10,
    kEventKeyUp = 11,
    kEventWindowClose = 12,
    kEventWindowFront = 17,
    kEventActivate = 22,
    kEventMenu = 23,
    kEventTextInput = 29,

    kKeyEscape = 53,
    kKeyPeriod = 47,
    kKeyClose = 118,
    kModShift = 0x01,
    kModSecondary = 0x04,
    kModOption = 0x08,
    kModCommand = 0x10,
};
