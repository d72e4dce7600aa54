// Where a script error of the message window happened, in the user's terms.
// The engine names a place by handler, member and line; the player's texts
// and --script files are scripts of no member, which the user knows by
// their names ("--eval text 2", "standard input", the file) and lines.
#pragma once

#include <string>
#include <vector>

struct PlaceNames {
    std::string evalSource; // what the text whose statements run is called ("--eval text 2")
    int evalLineBase = 0;   // added to its lines gives the text's
    struct Handler {
        std::string name, source; // a handler a text or file of the player's defined, and where
        int lineBase;
    };
    std::vector<Handler> handlers; // the last one of a name is the one in force
};

// The engine's place text ("handler NAME, line L" for a script of no member)
// for the user: "--eval text 2:1", "handler foo, s.parlo:3"; a place in a
// member of the movie's, or in no script of the player's, as it is; "" when
// there is none.
std::string UserPlace(const std::string &place, const PlaceNames &names);
