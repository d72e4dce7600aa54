// Where a script error of the message window happened, in the user's terms.
// The engine names a place by handler, member and line; the player's members
// are its evaluated texts and the --script files, which the user knows by
// their names ("--eval text 2", "standard input", the file) and lines.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct PlaceNames {
    uint32_t evalMember = 0;  // the member that holds the text being evaluated
    std::string evalHandler;  // its handler, which is the player's, not the user's
    std::string evalSource;   // what the text is called ("--eval text 2")
    int evalLineBase = 0;     // added to the member's lines gives the text's
    std::vector<std::pair<uint32_t, std::string>> files; // member number, script file
};

// The engine's place text ("handler NAME, member M of castLib C ("N"),
// line L") for the user: "--eval text 2:1", "handler foo, s.parlo:3"; a
// place in no member of the player's as it is; "" when there is none.
std::string UserPlace(const std::string &place, const PlaceNames &names);
