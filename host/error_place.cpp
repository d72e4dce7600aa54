// Script error places, from the engine's scripts to the user's texts and files.
#include "host/error_place.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// The number after KEY in TEXT, or -1.
long NumberAfter(const std::string &text, const char *key) {
    size_t at = text.find(key);
    if (at == std::string::npos) return -1;
    const char *p = text.c_str() + at + std::strlen(key);
    char *end = nullptr;
    long n = std::strtol(p, &end, 10);
    return end != p ? n : -1;
}

std::string At(const std::string &source, long line, int base) {
    return line > 0 ? source + ":" + std::to_string(line + base) : source;
}

} // namespace

std::string UserPlace(const std::string &place, const PlaceNames &names) {
    if (place.empty() || place.rfind("handler ", 0) != 0) return place;
    // The line's source text follows the last ": "; a member is the movie's own.
    const std::string where = place.substr(0, place.find(": "));
    if (where.find(", member ") != std::string::npos) return place;
    const size_t comma = where.find(',');
    const std::string handler = where.substr(8, comma == std::string::npos ? std::string::npos : comma - 8);
    const long line = NumberAfter(where, ", line ");
    // The statements of a text are its script's one handler, which has no name.
    if (handler.empty()) return names.evalSource.empty() ? place : At(names.evalSource, line, names.evalLineBase);
    for (size_t i = names.handlers.size(); i > 0; --i) {
        const PlaceNames::Handler &h = names.handlers[i - 1];
        if (strcasecmp(h.name.c_str(), handler.c_str()) == 0)
            return "handler " + handler + ", " + At(h.source, line, h.lineBase);
    }
    return place;
}
