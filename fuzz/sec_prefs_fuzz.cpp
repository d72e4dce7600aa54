// Feeds arbitrary bytes to the reader of the access preferences file, as the
// "SecPrefs" file of a run. The lists are searched for a few locations; an
// access the host allows and remembers appends to the file, which must then
// read back as the bytes it had plus the one new record (the flag word as
// the answer set it). Nothing may crash, read out of bounds or leak.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "zem/packages/security_prefs.h"

#include "scratch_file.h"

namespace {

void Check(bool ok, int line = __builtin_LINE()) {
    if (ok) return;
    std::fprintf(stderr, "sec_prefs_fuzz: check failed at line %d\n", line);
    std::abort();
}

int32_t g_answer = 0;
int32_t Answer(SnvWord, const char *) { return g_answer; }

std::vector<uint8_t> FileBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

const char *const kLocations[] = {"http://127.0.0.1/movie.dir", "HTTP://127.0.0.1/MOVIE.DIR", "file:/movie", "x"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string path = ScratchFilePath("sec_prefs_fuzz");
    Check(WriteScratchFile(path, data, size));
    chmod(path.c_str(), 0600);
    // The answer comes from the input too, so that every kind of remembering runs.
    g_answer = size > 0 ? (data[size - 1] & 0x0f) | SNV_ACCESS_ALLOW : SNV_ACCESS_ALLOW;
    SecurityPrefs prefs;
    prefs.file = path;
    prefs.hook = Answer;
    bool all = false;
    for (const char *a : kLocations) SecPrefsLookup(&prefs, a, "/local/file", &all);
    const bool allowed = SecPrefsLookup(&prefs, "http://new.test/m", "/t", &all) != 0;
    Check(SecurityAccessCheck(&prefs, "http://new.test/m", "/t") == 1);
    const std::vector<uint8_t> after = FileBytes(path);
    const bool saved = !allowed && (g_answer & (SNV_ACCESS_REMEMBER | SNV_ACCESS_STORE_ALLOW_ALL)) != 0;
    if (saved && size >= 4) {
        // Old records follow the flag word unchanged; the new one, when A was kept, ends the file.
        Check(after.size() >= size && std::memcmp(after.data() + 4, data + 4, size - 4) == 0);
        if (g_answer & SNV_ACCESS_REMEMBER) Check(after.size() == size + 4 + 18);
    }
    if (saved && (g_answer & SNV_ACCESS_STORE_ALLOW_ALL)) {
        // The file read afresh allows everything, whatever records it holds.
        SecurityPrefs again;
        again.file = path;
        Check(SecPrefsLookup(&again, "http://other.test/", "", &all) == 1 && all);
        SecPrefsDispose(&again);
    }
    SecPrefsDispose(&prefs);
    return 0;
}
