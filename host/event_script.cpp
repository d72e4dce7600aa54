/*
 * Turns the text of a scripted session into input events, and writes single lines back in the same
 * form. ParseEventScript cuts the text into rows, SplitLine cuts a row into words, and ParseLine
 * checks the words and fills a ScriptedLine. ExpandScriptedLine makes the events of such a line,
 * finding key codes in the layout tables and placing key events at a mouse point that the caller
 * keeps between calls. FormatScriptedLine quotes a text that SplitLine would otherwise break
 * apart.
 */
#include "host/event_script.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// KeyByName searches these rows by name and KeyNameOfCode by code, and both stop at the first
// match, so names and codes must stay unique.
struct NamedKey {
    const char *name;
    int32_t keyCode;
    int32_t character;
};

// The keys a script names, with the key code and character a keyboard gives.
const NamedKey kNamedKeys[] = {
    {"Return", 36, 13}, {"Enter", 76, 3},  {"Tab", 48, 9},      {"Backspace", 51, 8},  {"Delete", 117, 127},
    {"Escape", 53, 27}, {"Left", 123, 28}, {"Right", 124, 29},  {"Up", 126, 30},       {"Down", 125, 31},
    {"Home", 115, 1},   {"End", 119, 4},   {"PageUp", 116, 11}, {"PageDown", 121, 12},
};

// Goes into the error messages of ParseLine. It is written out by hand, so a key added to
// kNamedKeys must be added here too.
const char kKeyNames[] =
    "Return, Enter, Tab, Backspace, Delete, Escape, Left, Right, Up, Down, Home, End, PageUp, PageDown";

// The US layout in classic key codes: the character of each key unshifted
// and shifted, by key code; 0 where no character key sits.
const char kUnshifted[51] = {'a', 's', 'd', 'f', 'h', 'g',  'z', 'x', 'c',  'v', 0,   'b', 'q', 'w', 'e', 'r', 'y',
                             't', '1', '2', '3', '4', '6',  '5', '=', '9',  '7', '-', '8', '0', ']', 'o', 'u', '[',
                             'i', 'p', 0,   'l', 'j', '\'', 'k', ';', '\\', ',', '/', 'n', 'm', '.', 0,   ' ', '`'};
// Shares its index with kUnshifted, so the two must stay aligned: index 18 is '1' there and '!'
// here. Return (36) and Tab (48) are 0 because KeyCodeOfCharacter answers them before it searches.
const char kShifted[51] = {'A', 'S', 'D', 'F', 'H', 'G', 'Z', 'X', 'C', 'V', 0,   'B', 'Q', 'W', 'E', 'R', 'Y',
                           'T', '!', '@', '#', '$', '^', '%', '+', '(', '&', '_', '*', ')', '}', 'O', 'U', '{',
                           'I', 'P', 0,   'L', 'J', '"', 'K', ':', '|', '<', '?', 'N', 'M', '>', 0,   ' ', '~'};

struct Modifier {
    const char *name;
    uint32_t bit;
};
// FormatScriptedLine writes a line's modifiers in this order, whatever order they were read in.
const Modifier kModifiers[] = {
    {"shift", kScriptShift}, {"option", kScriptOption}, {"command", kScriptCommand}, {"control", kScriptControl}};

// The quoted mark is kept after splitting because ParseLine takes a quoted word as text to type,
// and refuses it as a number, event, key name or modifier.
struct Word {
    std::string text;
    bool quoted;
};

// The sizes must match first: strncasecmp over the length of a alone would let "shi" pass for
// "shift".
bool Same(std::string_view a, const char *b) {
    return a.size() == std::strlen(b) && strncasecmp(a.data(), b, a.size()) == 0;
}

// The words of a line up to its comment. A quoted word ends at its closing
// quote; inside it \" and \\ stand for the quote and the backslash.
bool SplitLine(std::string_view line, std::vector<Word> *words, std::string *why) {
    size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        if (c == '#') break;
        Word w{{}, c == '"'};
        if (w.quoted) {
            bool closed = false;
            for (++i; i < line.size(); ++i) {
                // A backslash before some other character stays as it is, so "a\n" is three
                // characters: a, backslash, n.
                if (line[i] == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) {
                    w.text += line[++i];
                } else if (line[i] == '"') {
                    closed = true;
                    ++i;
                    break;
                } else {
                    w.text += line[i];
                }
            }
            if (!closed) {
                *why = "the quoted text has no closing quote";
                return false;
            }
        } else {
            // A quote inside an unquoted word is an ordinary character, but '#' ends the word and
            // then the line: key a#b types "a".
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '#')
                w.text += line[i++];
        }
        words->push_back(std::move(w));
    }
    return true;
}

// Writes *out on success alone. The first characters are tested by hand because strtol would also
// take leading blanks and a plus sign.
bool Number(const Word &w, long low, long high, long *out) {
    if (w.quoted || w.text.empty()) return false;
    const char *s = w.text.c_str();
    if (!(s[0] >= '0' && s[0] <= '9') && !(s[0] == '-' && s[1] >= '0' && s[1] <= '9')) return false;
    char *end = nullptr;
    errno = 0;
    long n = std::strtol(s, &end, 10);
    // The whole word must be used up, so "12a" fails; errno, cleared above, catches a number too
    // large for long.
    if (*end != 0 || errno != 0 || n < low || n > high) return false;
    *out = n;
    return true;
}

// Needs at least one word, since words[0] is read unchecked, and a fresh *out, since the modifier
// bits are added to what is there.
bool ParseLine(const std::vector<Word> &words, HostCharset charset, ScriptedLine *out, std::string *why) {
    long frame = 0;
    if (!Number(words[0], 1, INT32_MAX, &frame)) {
        *why = "'" + words[0].text + "' is not a frame number (1 or more)";
        return false;
    }
    out->frame = frame;
    if (words.size() < 2) {
        *why = "an event is needed after the frame";
        return false;
    }
    const Word &event = words[1];
    struct Kind {
        const char *name;
        ScriptedKind kind;
        bool point;
    };
    static const Kind kKinds[] = {
        {"move", ScriptedKind::kMove, true},
        {"down", ScriptedKind::kDown, true},
        {"up", ScriptedKind::kUp, true},
        {"click", ScriptedKind::kClick, true},
        {"rightclick", ScriptedKind::kRightClick, true},
        {"key", ScriptedKind::kKey, false},
        {"keyname", ScriptedKind::kKeyName, false},
        {"quit", ScriptedKind::kQuit, false},
    };
    const Kind *kind = nullptr;
    for (const Kind &k : kKinds)
        if (!event.quoted && Same(event.text, k.name)) kind = &k;
    if (kind == nullptr) {
        *why = "unknown event '" + event.text + "' (move, down, up, click, rightclick, key, keyname or quit)";
        return false;
    }
    out->kind = kind->kind;
    size_t next = 2;
    if (kind->point) {
        long x = 0, y = 0;
        if (words.size() < 4) {
            *why = std::string(kind->name) + " needs the point X Y";
            return false;
        }
        for (int i = 0; i < 2; ++i)
            if (!Number(words[2 + i], INT32_MIN, INT32_MAX, i == 0 ? &x : &y)) {
                *why = "'" + words[2 + i].text + "' is not a coordinate";
                return false;
            }
        out->x = static_cast<int32_t>(x);
        out->y = static_cast<int32_t>(y);
        next = 4;
    } else if (out->kind == ScriptedKind::kKey) {
        if (words.size() < 3 || words[2].text.empty()) {
            *why = "key needs a text to type";
            return false;
        }
        // The line number InwardText gives counts within this one word, so it is dropped;
        // ParseEventScript reports the row instead.
        size_t ignored = 0;
        if (!InwardText(words[2].text, charset, &out->text, why, &ignored)) return false;
        next = 3;
    } else if (out->kind == ScriptedKind::kKeyName) {
        int32_t code = 0, character = 0;
        if (words.size() < 3 || words[2].quoted || !KeyByName(words[2].text, &code, &character)) {
            *why = words.size() < 3 ? std::string("keyname needs a key name (") + kKeyNames + ")"
                                    : "unknown key name '" + words[2].text + "' (" + kKeyNames + ")";
            return false;
        }
        // Stores the table's spelling, so "pageup" becomes "PageUp". The code has just come from
        // the same table, so the name is not null.
        out->text = KeyNameOfCode(code);
        next = 3;
    }
    // What follows the arguments must be modifiers. An unquoted text of two words ends up here:
    // key hello world fails with unknown modifier 'world'.
    for (size_t i = next; i < words.size(); ++i) {
        const Modifier *found = nullptr;
        for (const Modifier &m : kModifiers)
            if (!words[i].quoted && Same(words[i].text, m.name)) found = &m;
        if (found == nullptr) {
            *why = "unknown modifier '" + words[i].text + "' (shift, option, command or control)";
            return false;
        }
        out->modifiers |= found->bit;
    }
    return true;
}

} // namespace

// All or nothing: a failure leaves *out empty. Lines stay in the order of the text and their
// frames are not compared, while an empty text succeeds with no lines.
bool ParseEventScript(std::string_view text, HostCharset charset, std::vector<ScriptedLine> *out, std::string *why,
                      size_t *line) {
    out->clear();
    size_t number = 0;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view row = text.substr(start, end - start);
        // Steps over the newline; when the last row has none, start passes the size and the loop
        // ends. A newline at the very end adds no row.
        start = end + 1;
        ++number;
        std::vector<Word> words;
        ScriptedLine parsed;
        parsed.line = number;
        // A blank or comment row gives no words and must not reach ParseLine, but it has been
        // counted, so reported numbers match the file.
        if (!SplitLine(row, &words, why) || (!words.empty() && !ParseLine(words, charset, &parsed, why))) {
            *line = number;
            out->clear();
            return false;
        }
        if (!words.empty()) out->push_back(std::move(parsed));
    }
    return true;
}

int32_t KeyCodeOfCharacter(uint8_t c, bool *shifted) {
    *shifted = false;
    switch (c) {
    case '\r':
    case '\n': return 36;
    case '\t': return 48;
    case '\b': return 51;
    case 27: return 53;
    default: break;
    }
    // The 0 entries are skipped, or character 0 would match the gap at code 10. Both tables are
    // tried at a code before the next: ':' is found shifted at 41, and a space unshifted at 49.
    for (int32_t code = 0; code < static_cast<int32_t>(sizeof kUnshifted); ++code) {
        if (kUnshifted[code] != 0 && static_cast<uint8_t>(kUnshifted[code]) == c) return code;
        if (kShifted[code] != 0 && static_cast<uint8_t>(kShifted[code]) == c && c != ' ') {
            *shifted = true;
            return code;
        }
    }
    return 127;
}

bool KeyByName(std::string_view name, int32_t *keyCode, int32_t *character) {
    for (const NamedKey &k : kNamedKeys)
        if (Same(name, k.name)) {
            *keyCode = k.keyCode;
            *character = k.character;
            return true;
        }
    return false;
}

const char *KeyNameOfCode(int32_t keyCode) {
    for (const NamedKey &k : kNamedKeys)
        if (k.keyCode == keyCode) return k.name;
    return nullptr;
}

// Appends to *out without clearing it. Lines must be expanded in order with the same mouse
// variables, because a key line takes its point from the mouse lines before it.
void ExpandScriptedLine(const ScriptedLine &line, int32_t *mouseX, int32_t *mouseY, std::vector<ScriptedEvent> *out) {
    auto mouse = [&](int32_t type) {
        ScriptedEvent e;
        e.type = type;
        e.x = line.x;
        e.y = line.y;
        e.modifiers = line.modifiers;
        out->push_back(e);
    };
    // Makes a key down and key up pair with equal fields. Typing "Ab" gives four events: two with
    // code 0 and shift, then two with code 11 and no shift.
    auto key = [&](int32_t code, int32_t character, uint32_t modifiers) {
        for (int32_t type : {kScriptedKeyDown, kScriptedKeyUp}) {
            ScriptedEvent e;
            e.type = type;
            e.x = *mouseX;
            e.y = *mouseY;
            e.modifiers = modifiers;
            e.keyCode = code;
            e.character = character;
            out->push_back(e);
        }
    };
    switch (line.kind) {
    case ScriptedKind::kMove: mouse(kScriptedMouseMoved); break;
    case ScriptedKind::kDown: mouse(kScriptedMouseDown); break;
    case ScriptedKind::kUp: mouse(kScriptedMouseUp); break;
    case ScriptedKind::kClick:
        mouse(kScriptedMouseDown);
        mouse(kScriptedMouseUp);
        break;
    case ScriptedKind::kRightClick:
        mouse(kScriptedRightDown);
        mouse(kScriptedRightUp);
        break;
    case ScriptedKind::kKey:
        for (char c : line.text) {
            bool shifted = false;
            int32_t code = KeyCodeOfCharacter(static_cast<uint8_t>(c), &shifted);
            // The cast keeps characters above 127 positive. Shift is added when the layout needs
            // it, but a shift the line names does not change the character: key a shift still
            // sends 'a'.
            key(code, static_cast<uint8_t>(c), line.modifiers | (shifted ? uint32_t{kScriptShift} : 0u));
        }
        break;
    case ScriptedKind::kKeyName: {
        int32_t code = 0, character = 0;
        if (KeyByName(line.text, &code, &character)) key(code, character, line.modifiers);
        break;
    }
    case ScriptedKind::kQuit: {
        ScriptedEvent e;
        e.type = kScriptedWindowClose;
        e.x = *mouseX;
        e.y = *mouseY;
        out->push_back(e);
        break;
    }
    }
    // Done after the events are made; key and quit lines leave the point alone because their own x
    // and y are not set by ParseLine.
    if (line.kind != ScriptedKind::kKey && line.kind != ScriptedKind::kKeyName && line.kind != ScriptedKind::kQuit) {
        *mouseX = line.x;
        *mouseY = line.y;
    }
}

std::string FormatScriptedLine(const ScriptedLine &line, HostCharset charset) {
    // Indexed by the value of ScriptedKind, so the order must follow that enum, and the words must
    // match kKinds in ParseLine.
    static const char *const kWords[] = {"move", "down", "up", "click", "rightclick", "key", "keyname", "quit"};
    std::string s = std::to_string(line.frame) + " " + kWords[static_cast<int>(line.kind)];
    switch (line.kind) {
    case ScriptedKind::kKey: {
        const std::string text = OutwardText(line.text, charset);
        bool plain = !text.empty();
        // These are the characters that SplitLine treats specially. An empty text is quoted too,
        // or no word would stand for it.
        for (char c : text)
            if (c == ' ' || c == '\t' || c == '#' || c == '"' || c == '\\' || c == '\r' || c == '\n') plain = false;
        if (plain) {
            s += " " + text;
        } else {
            s += " \"";
            for (char c : text) {
                // Undone by SplitLine: the text say "hi" is written as "say \"hi\"".
                if (c == '"' || c == '\\') s += '\\';
                s += c;
            }
            s += '"';
        }
        break;
    }
    case ScriptedKind::kKeyName: s += " " + line.text; break;
    case ScriptedKind::kQuit: break;
    default: s += " " + std::to_string(line.x) + " " + std::to_string(line.y); break;
    }
    for (const Modifier &m : kModifiers)
        if (line.modifiers & m.bit) s += std::string(" ") + m.name;
    return s;
}
