#include "platform/lazy_library.h"

#include <cstdio>
#include <cstring>
#include <dlfcn.h>

namespace {

void Fail(KvlLazySet *set, const char *soname, const char *what) {
    std::snprintf(set->why, sizeof set->why, "%s: %s", soname != nullptr ? soname : "(none)",
                  what != nullptr && what[0] != 0 ? what : "cannot be loaded");
    set->state = -1;
    if (set->table != nullptr && set->functionCount != 0) {
        // Nothing half-loaded is left behind: a caller sees all or none.
        for (size_t i = 0; i < set->functionCount; ++i) {
            void *none = nullptr;
            std::memcpy(static_cast<char *>(set->table) + set->functions[i].offset, &none, sizeof none);
        }
    }
}

} // namespace

bool KvlLazySetLoad(KvlLazySet *set) {
    if (set == nullptr) return false;
    if (set->state != 0) return set->state > 0;
    constexpr size_t kMaxLibraries = 8;
    void *handles[kMaxLibraries] = {};
    if (set->libraryCount == 0 || set->libraryCount > kMaxLibraries || set->table == nullptr) {
        Fail(set, nullptr, "no libraries named");
        return false;
    }
    for (size_t i = 0; i < set->libraryCount; ++i) {
        const char *soname = set->sonames[i];
        if (soname == nullptr || soname[0] == 0) {
            Fail(set, soname, "the build found no soname for it");
            return false;
        }
        // Local binding: the functions are reached through the table only, and
        // nothing of these libraries can take the place of a symbol of ours.
        handles[i] = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
        if (handles[i] == nullptr) {
            const char *e = dlerror();
            // dlerror names the file itself; keep only its reason after the name.
            const char *reason = e;
            if (e != nullptr && std::strncmp(e, soname, std::strlen(soname)) == 0 && e[std::strlen(soname)] == ':') {
                reason = e + std::strlen(soname) + 1;
                while (*reason == ' ') ++reason;
            }
            Fail(set, soname, reason);
            for (size_t k = 0; k < i; ++k) dlclose(handles[k]);
            return false;
        }
    }
    for (size_t i = 0; i < set->functionCount; ++i) {
        const KvlLazyFunction &f = set->functions[i];
        if (f.library >= set->libraryCount) {
            Fail(set, nullptr, f.name);
            for (size_t k = 0; k < set->libraryCount; ++k) dlclose(handles[k]);
            return false;
        }
        dlerror();
        void *p = dlsym(handles[f.library], f.name);
        if (p == nullptr) {
            char what[160];
            std::snprintf(what, sizeof what, "has no function %s", f.name);
            Fail(set, set->sonames[f.library], what);
            for (size_t k = 0; k < set->libraryCount; ++k) dlclose(handles[k]);
            return false;
        }
        std::memcpy(static_cast<char *>(set->table) + f.offset, &p, sizeof p);
    }
    // The libraries stay open for the life of the process: their functions
    // are in the table.
    set->state = 1;
    set->why[0] = 0;
    return true;
}

const char *KvlLazySetWhy(const KvlLazySet *set) { return set != nullptr ? set->why : ""; }
