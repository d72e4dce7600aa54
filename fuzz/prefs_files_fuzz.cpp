// Preference files as scripts reach them: setPref and getPref with names
// and texts of any bytes, and a file of any bytes dropped into the folder
// read back with getPref. A name either is refused or becomes one file
// inside the folder holding exactly the text; nothing is ever made beside
// the folder; what getPref reads is as long as the file. Nothing may crash
// or read out of bounds, and no script error is left pending.
#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "core/stage_context.h"

#include "font_config.h"
#include "fuzz_check.h"
#include "platform/filespec.h"
#include "scratch_file.h"
#include "script_text.h"
#include "snvapi.h"
#include "support/fixture_stage.h"
#include "support/movie_file_writer.h"

namespace {

const std::string &Parent() {
    static const std::string path = ScratchFilePath("prefs_files_fuzz");
    return path;
}
const std::string &Folder() {
    static const std::string path = Parent() + "/prefs";
    return path;
}

int32_t PrefsFolderHook(FileSpec *out) { return KvlFileSpecSet(out, SNV_LOCATION_LOCAL, Folder().c_str()) ? 1 : 0; }

std::vector<std::string> Names(const std::string &folder) {
    std::vector<std::string> names;
    if (DIR *d = opendir(folder.c_str())) {
        while (dirent *e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

void Empty(const std::string &folder) {
    for (const std::string &n : Names(folder)) std::remove((folder + "/" + n).c_str());
}

std::string FileBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The bytes as a Parlo text expression: printable runs as literals, every
// other byte (and the quote) through numToChar.
std::string TextExpression(const std::string &bytes) {
    std::string out, run;
    auto flush = [&] {
        if (!run.empty()) out += (out.empty() ? "" : " & ") + ("\"" + run + "\"");
        run.clear();
    };
    for (unsigned char c : bytes) {
        if (c >= ' ' && c < 0x7f && c != '"') {
            run += static_cast<char>(c);
            continue;
        }
        flush();
        out += (out.empty() ? "" : " & ") + ("numToChar(" + std::to_string(c) + ")");
    }
    flush();
    return out.empty() ? "EMPTY" : out;
}

struct World : FixtureStage {
    HostRecord host{};
    StageContext *stage = nullptr;
    World() {
        mkdir(Parent().c_str(), 0700);
        mkdir(Folder().c_str(), 0700);
        host.word[HR_PREFS_FOLDER] = reinterpret_cast<SnvWord>(&PrefsFolderHook);
        hostRecord = &host;
        FixtureMovie m;
        m.frames = 1;
        if (Load(m, "prefs-files-fuzz")) stage = movie->record->stage;
    }
};

World &TheWorld() {
    static World world;
    return world;
}

std::string Take(const uint8_t *&p, const uint8_t *end, size_t n) {
    std::string s;
    for (; n > 0 && p < end; --n, ++p) s += static_cast<char>(*p != 0 ? *p : 'a'); // a name ends at a NUL
    return s;
}

} // namespace

// The movie's field-free stage still opens the font configuration once; it
// is loaded first so that what it keeps is not taken for a leak.
SNV_FUZZ_FONTS_FIRST

// Input: name length, name, text length, text; the rest is a file's bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    World &w = TheWorld();
    if (w.stage == nullptr) return 0;
    ExecContext *context = w.stage->holder.context;
    const uint8_t *p = data, *end = data + size;
    const std::string name = Take(p, end, p < end ? *p++ % 48 : 0);
    std::string text = Take(p, end, p < end ? *p++ % 64 : 0);
    if (text.empty()) text = "x";
    const std::string stored(reinterpret_cast<const char *>(p), static_cast<size_t>(end - p));

    Empty(Folder());
    const std::string set = "gLength = -1\rsetPref(" + TextExpression(name) + ", " + TextExpression(text) +
                            ")\rgLength = length(getPref(" + TextExpression(name) + "))";
    Check(RunFuzzStatements(w.stage, set));
    Check(context->values.state != kStateError);
    const std::vector<std::string> made = Names(Folder());
    Check(Names(Parent()).size() == 1);
    const std::string length = FuzzExpressionValue(w.stage, "gLength");
    if (length == "-1") {
        Check(made.empty()); // refused: nothing was written
    } else {
        Check(made.size() == 1 && FileBytes(Folder() + "/" + made[0]) == text);
        Check(length == std::to_string(text.size()));
    }

    // Whatever a file in the folder holds, getPref reads all of it.
    Empty(Folder());
    Check(WriteScratchFile(Folder() + "/stored.txt", reinterpret_cast<const uint8_t *>(stored.data()), stored.size()));
    Check(RunFuzzStatements(w.stage, "gLength = length(getPref(\"stored\"))"));
    Check(context->values.state != kStateError);
    Check(FuzzExpressionValue(w.stage, "gLength") == std::to_string(stored.size()));
    return 0;
}
