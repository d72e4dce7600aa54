// Blocks of standard input.
#include "host/repl.h"

#include <cctype>

namespace {

// The words of a line, lower case, its comment (from "--") left out.
std::vector<std::string> Words(const std::string &line) {
    std::string code = line.substr(0, line.find("--"));
    std::vector<std::string> words;
    std::string word;
    for (char c : code) {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
            word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            continue;
        }
        if (!word.empty()) words.push_back(word);
        word.clear();
        if (c == '=' || c == '(' || c == '"') words.emplace_back(1, c);
        if (c == '"') break; // what a string holds says nothing of blocks
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

} // namespace

bool BlockReader::Take(const std::string &line, size_t lineNo, std::string *text, size_t *firstLine) {
    if (text_.empty() && open_.empty()) first_ = lineNo;
    if (!text_.empty()) text_ += '\n';
    text_ += line;
    std::vector<std::string> w = Words(line);
    if (!w.empty()) {
        const std::string &first = w[0];
        if (first == "on" && open_.empty()) {
            open_.push_back("on");
        } else if (first == "end") {
            // "end if", "end repeat", "end case" close their own; "end" or "end name" a handler.
            const std::string kind = w.size() > 1 && (w[1] == "if" || w[1] == "repeat" || w[1] == "case") ? w[1] : "on";
            for (size_t i = open_.size(); i > 0; --i)
                if (open_[i - 1] == kind) {
                    open_.resize(i - 1);
                    break;
                }
        } else if (first == "repeat") {
            open_.push_back("repeat");
        } else if (first == "case") {
            open_.push_back("case");
        } else if ((first == "if" || (first == "else" && w.size() > 1 && w[1] == "if")) && w.back() == "then") {
            // "if x then" with nothing after it opens a block; "else if x then" goes on with the one open.
            if (first == "if") open_.push_back("if");
        }
    }
    if (!open_.empty()) return false;
    *text = text_;
    *firstLine = first_;
    text_.clear();
    return true;
}

bool BlockReader::Rest(std::string *text, size_t *firstLine) {
    if (text_.empty()) return false;
    *text = text_;
    *firstLine = first_;
    text_.clear();
    open_.clear();
    return true;
}
