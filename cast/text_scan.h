// Small scanners of NUL-terminated byte strings, shared by the text layout
// and the user-menu parser. Characters are stepped in the system's script;
// blanks are the characters of the blank class (space and tab), CR is 13 and
// LF 10.
#pragma once

#include <cstdint>

// Cuts the string after its last character that is neither a blank nor a
// CR (writing a NUL there) and answers the position after that NUL. A string
// of only blanks and CRs, or an empty one, is left alone and answered itself.
char *TrimTrailingBlanks(char *s);
// Past blanks; never past a CR or the NUL.
const char *SkipBlanks(const char *s);
// Past the next CR and an LF right behind it; at the NUL it stays.
const char *SkipLineEnd(const char *s);
bool IsLineEnd(const char *s); // NUL, CR or LF
bool IsCommentStart(const char *s, bool dashes, bool semicolon);
// Past blanks, empty lines and comment lines; the marker ";$!$:" ends the
// skipping (the answer is behind it and its blanks). Any other line answers
// where its leading blanks began.
const char *SkipBlanksAndComments(const char *s, bool dashes, bool semicolon);
