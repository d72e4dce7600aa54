// Standard input as the message window reads it: a text is one line, or,
// when a line opens a block (on ... end, if ... then at the end of the line
// ... end if, repeat ... end repeat, case ... of ... end case), every line up
// to the one that closes it, so that a handler typed line by line compiles
// whole.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class BlockReader {
public:
    // Takes one line; true when the lines taken so far make a whole text,
    // which *text then holds (its lines joined with LF) and *firstLine its
    // first line's number.
    bool Take(const std::string &line, size_t lineNo, std::string *text, size_t *firstLine);
    // True while a block is open (the prompt shows it).
    bool Open() const { return !open_.empty(); }
    // The lines of a block left open at the end of the input, if any.
    bool Rest(std::string *text, size_t *firstLine);

private:
    std::vector<std::string> open_; // the kinds of the blocks open: on, if, repeat, case
    std::string text_;
    size_t first_ = 0;
};
