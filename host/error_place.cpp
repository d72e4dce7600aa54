// Script error places, from the engine's members to the user's texts and files.
#include "host/error_place.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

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

} // namespace

std::string UserPlace(const std::string &place, const PlaceNames &names) {
    if (place.empty()) return "";
    const long member = NumberAfter(place, "member ");
    const long line = NumberAfter(place, "line ");
    std::string handler;
    if (place.rfind("handler ", 0) == 0) handler = place.substr(8, place.find(',') - 8);
    if (member <= 0) return place;
    const bool ownHandler = !handler.empty() && strcasecmp(handler.c_str(), names.evalHandler.c_str()) != 0;
    std::string where;
    if (static_cast<uint32_t>(member) == names.evalMember) {
        where = names.evalSource;
        if (line > 0) where += ":" + std::to_string(line + names.evalLineBase);
    } else {
        for (const auto &[number, path] : names.files)
            if (static_cast<uint32_t>(member) == number) where = path + (line > 0 ? ":" + std::to_string(line) : "");
        if (where.empty()) return place;
    }
    return ownHandler ? "handler " + handler + ", " + where : where;
}
