// Scripted input of the player: the lines of an --events file read into the
// events they stand for, those events as the fields of a HostEvent, and the
// other way round, a line written for what a user did in a window
// (--record-events), so that a session played by hand replays headless.
//
// A line is "FRAME WORD ARGUMENTS [MODIFIERS]": FRAME counts the frames
// entered from 1; WORD is move, down, up, click, rightclick (each with X Y),
// key (TEXT: one word, or "double quoted" with \" and \\), keyname (NAME) or
// quit; MODIFIERS are shift, option, command and control in any order. '#'
// starts a comment outside a quoted text; blank lines are skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/charset.h"

// The modifier bits of a host event.
enum : uint32_t {
    kScriptShift = 0x01,
    kScriptControl = 0x04, // also what makes a click a secondary click
    kScriptOption = 0x08,
    kScriptCommand = 0x10,
};

enum class ScriptedKind { kMove, kDown, kUp, kClick, kRightClick, kKey, kKeyName, kQuit };

struct ScriptedLine {
    long frame = 0;
    ScriptedKind kind = ScriptedKind::kMove;
    int32_t x = 0, y = 0;
    uint32_t modifiers = 0;
    std::string text; // key: the characters, in the platform set; keyname: the name as the table spells it
    size_t line = 0;  // the line of the file, from 1
};

// Reads the whole text. On the first line that does not parse answers false,
// with *why saying what is wrong there and *line its number.
bool ParseEventScript(std::string_view text, HostCharset charset, std::vector<ScriptedLine> *out, std::string *why,
                      size_t *line);

// Host event types the scripted lines make.
enum : int32_t {
    kScriptedMouseUp = 1,
    kScriptedMouseDown = 2,
    kScriptedRightUp = 5,
    kScriptedRightDown = 6,
    kScriptedMouseMoved = 9,
    kScriptedKeyDown = 10,
    kScriptedKeyUp = 11,
    kScriptedWindowClose = 12,
};

// One event as the host hands it over: the fields of a HostEvent that vary.
struct ScriptedEvent {
    int32_t type = 0;
    int32_t x = 0, y = 0;
    uint32_t modifiers = 0;
    int32_t keyCode = 0;
    int32_t character = 0;
};

// The events of a line in order. Keys are sent at the mouse point, which a
// mouse line moves.
void ExpandScriptedLine(const ScriptedLine &line, int32_t *mouseX, int32_t *mouseY, std::vector<ScriptedEvent> *out);

// The key code (classic numbering, US layout) of a character in the
// platform set, and whether typing it takes the shift key. A character no
// key of that layout gives has key code 127, the code of text that arrives
// composed.
int32_t KeyCodeOfCharacter(uint8_t c, bool *shifted);

// The named keys: a name's key code and character; false for an unknown
// name (names compare without case).
bool KeyByName(std::string_view name, int32_t *keyCode, int32_t *character);
// The table's name of a key code, or null when no named key has it.
const char *KeyNameOfCode(int32_t keyCode);

// A line in the file's form, without its line end.
std::string FormatScriptedLine(const ScriptedLine &line, HostCharset charset);
