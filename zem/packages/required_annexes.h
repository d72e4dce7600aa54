// The Annexes a movie says it needs, as plain records for the player's
// scripts: the entries of its required-Annex list that are not hidden.
#pragma once

#include <string>
#include <vector>

struct MovieRecord;

struct RequiredAnnexFile {
    std::string name;
    std::string version; // cut to three numbers; "" when the entry has none
};

struct RequiredAnnexInfo {
    std::string name;
    bool hasFiles = false; // the entry is to be fetched and its file count could be read
    std::string packageUrl;
    std::vector<RequiredAnnexFile> files; // this platform's, in order; a file without a name is left out
};

// Reads the list from the movie's open file. An empty result when the movie
// has no list, its chunk has not arrived or cannot be read.
std::vector<RequiredAnnexInfo> ListRequiredAnnexes(MovieRecord *movie);
