#include "parlo/player/menus_prefs.h"

#include <cstring>
#include <vector>

#include "core/engine.h"
#include "core/script_session.h"
#include "core/stage_context.h"
#include "platform/filespec.h"
#include "platform/memory.h"
#include "platform/stream.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "parlo/values/value.h"

namespace {

constexpr int32_t kErrorOutOfMemory = 2;
constexpr int32_t kErrorStringMemory = 3;
constexpr int32_t kErrorStringExpected = 10;
constexpr int32_t kErrorTwoParameters = 22;
constexpr int32_t kErrorPrefExtension = 103;

constexpr int64_t kQuotaBytes = 65536, kQuotaBytesRestricted = 655360;
constexpr int32_t kQuotaFiles = 20, kQuotaFilesRestricted = 200;

const char kConsentText[] = "The Lumetra movie would like to store information on your hard disk. This information may be "
                            "needed for the movie to operate correctly.";

PrefConsentProc g_consent = nullptr;
void *g_consentArg = nullptr;

StageContext *StageOf(ExecContext *context) { return StageOfContext(context); }

HostPlayer *PlayerOf(ExecContext *context) {
    PlaybackSession *ps = SessionOfContext(context);
    return ps != nullptr ? reinterpret_cast<HostPlayer *>(ps->word[PS_PLAYER]) : nullptr;
}

// The host's folder, else the named folder beside the library; made when missing.
bool FolderFor(ExecContext *context, int32_t hook, const char *fallback, FileSpec *out) {
    std::memset(out, 0, sizeof *out);
    if (auto provider = HostProc<HostDownloadFolderProc>(PlayerOf(context), hook)) {
        if (provider(out) == 0 || !KvlFileSpecValid(out)) return false;
    } else if (!KvlLibraryFolder(out) || !KvlFileSpecAppendName(out, fallback)) {
        return false;
    }
    return KvlFolderExists(out) || (KvlFolderCreate(out) == 0 && KvlFolderExists(out));
}

// Device names some platforms give a meaning of their own whatever the folder.
bool ReservedDeviceName(const std::string &base) {
    static const char *const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CLOCK$", "CONIN$", "CONOUT$"};
    for (const char *d : kDevices)
        if (KvlCompareNoCaseC(base.c_str(), d) == 0) return true;
    if (base.size() == 4 && (KvlCompareNoCase(base.data(), 3, "COM", 3) == 0 || KvlCompareNoCase(base.data(), 3, "LPT", 3) == 0) &&
        base[3] >= '0' && base[3] <= '9')
        return true;
    return false;
}

bool StringArg(ExecContext *context, int32_t n, std::string *out) {
    ScriptValue *arg = BuiltinArg(&context->values, n);
    if (arg == nullptr || !ValueIsString(arg->type)) {
        if (arg != nullptr)
            RaiseErrorWithValue(&context->values, kErrorStringExpected, arg->type, arg->data);
        else
            RaiseError(&context->values, kErrorStringExpected);
        return false;
    }
    ScriptValue copy = *arg;
    size_t count = 0;
    const char *chars = StringValueLock(&copy, &count);
    out->assign(chars != nullptr ? chars : "", count);
    StringValueUnlock(&copy);
    // The name is read as a C text: it ends at its first NUL.
    return true;
}

int64_t FileSizeOf(const FileSpec *spec) { return KvlFileExists(spec) ? KvlFileSize(spec) : -1; }

void Return(ExecContext *context) { ReturnFromBuiltin(&context->values, nullptr); }

} // namespace

void SetPrefConsentHook(PrefConsentProc hook, void *arg) {
    g_consent = hook;
    g_consentArg = arg;
}

bool PrefsFolder(ExecContext *context, FileSpec *out) { return FolderFor(context, HR_PREFS_FOLDER, "Prefs", out); }
bool MediaFolder(ExecContext *context, FileSpec *out) { return FolderFor(context, HR_MEDIA_FOLDER, "sklMedia", out); }

void SanitizePrefFileName(std::string *name) {
    for (char &c : *name)
        if (c == ':' || c == '\\' || c == '/') c = '_';
}

bool PrefFileSpec(ExecContext *context, const std::string &given, FileSpec *out) {
    FileSpec folder;
    if (!PrefsFolder(context, &folder)) return false;
    std::string name(given.c_str()); // up to the first NUL
    SanitizePrefFileName(&name);
    const size_t dot = name.find('.');
    if (dot == std::string::npos) {
        name += ".txt";
    } else {
        const std::string extension = name.substr(dot);
        if (KvlCompareNoCaseC(extension.c_str(), ".txt") != 0 && KvlCompareNoCaseC(extension.c_str(), ".htm") != 0 &&
            KvlCompareNoCaseC(extension.c_str(), ".xml") != 0) {
            RaiseError(&context->values, kErrorPrefExtension);
            return false;
        }
    }
    // A name with nothing before its extension, one of the reserved device
    // names, or one the folder cannot take is refused like a bad extension.
    const std::string base = name.substr(0, name.find('.'));
    *out = folder;
    if (base.empty() || ReservedDeviceName(base) || !KvlFileSpecAppendName(out, name.c_str()) || name.size() > 255) {
        RaiseError(&context->values, kErrorPrefExtension);
        return false;
    }
    return true;
}

void BuiltinSetPref(ExecContext *context) {
    ValueContext *v = &context->values;
    if (BuiltinArgCount(v) != 2) {
        RaiseError(v, kErrorTwoParameters);
        return Return(context);
    }
    std::string name, text;
    if (!StringArg(context, 1, &name) || !StringArg(context, 2, &text)) return Return(context);
    FileSpec spec;
    if (!PrefFileSpec(context, name, &spec)) return Return(context);
    const int64_t length = static_cast<int64_t>(text.size());
    const int64_t oldSize = FileSizeOf(&spec);
    const bool exists = oldSize >= 0;
    if (exists) {
        // An existing file that cannot be opened is left alone.
        int32_t error = 0;
        KvlStream *probe = KvlStreamOnFile(&spec, kKvlStreamRead, &error);
        if (probe == nullptr) return Return(context);
        KvlStreamClose(probe);
    }
    PlaybackSession *ps = SessionOfContext(context);
    StageContext *stage = StageOf(context);
    ScriptSession *ss = stage != nullptr ? stage->scriptSession : nullptr;
    if (ps != nullptr && ss != nullptr && ps->word[PS_SAFE_PLAYER] != 0) {
        const bool restricted = ps->word[PS_RESTRICTED] != 0;
        const int64_t byteLimit = restricted ? kQuotaBytesRestricted : kQuotaBytes;
        const int32_t fileLimit = restricted ? kQuotaFilesRestricted : kQuotaFiles;
        const int64_t bytes = ss->prefBytes + length - (exists ? oldSize : 0);
        int32_t files = ss->prefFiles;
        if (!exists && length > 0) ++files;
        if (exists && length == 0) --files;
        const bool grows = length > (exists ? oldSize : 0);
        if ((bytes > byteLimit || files > fileLimit) && grows && !ss->prefConsent) {
            // Only an answer of yes lets it through: no hook, no question.
            if (g_consent == nullptr || g_consent(g_consentArg, kConsentText) != 1) return Return(context);
            ss->prefConsent = 1;
        }
        ss->prefBytes = bytes < 0 ? 0 : bytes;
        ss->prefFiles = files < 0 ? 0 : files;
    }
    if (length == 0) {
        if (exists && KvlFileDelete(&spec) != 0) RaiseError(v, kErrorPrefExtension);
        return Return(context);
    }
    int32_t error = 0;
    KvlStream *out = KvlStreamOnFile(&spec, kKvlStreamWrite, &error);
    if (out == nullptr) {
        RaiseError(v, kErrorPrefExtension);
        return Return(context);
    }
    const int32_t written = KvlStreamWrite(out, text.data(), text.size());
    const int32_t closed = KvlStreamClose(out);
    if (written != 0 || closed != 0) RaiseError(v, kErrorPrefExtension);
    Return(context);
}

void BuiltinGetPref(ExecContext *context) {
    ValueContext *v = &context->values;
    if (BuiltinArgCount(v) != 1) {
        RaiseError(v, kErrorTwoParameters);
        return Return(context);
    }
    std::string name;
    if (!StringArg(context, 1, &name)) return Return(context);
    FileSpec spec;
    if (!PrefFileSpec(context, name, &spec) || !KvlFileExists(&spec)) {
        ScriptValue none = VoidValue();
        return ReturnFromBuiltin(v, &none);
    }
    int32_t error = 0;
    KvlStream *in = KvlStreamOnFile(&spec, kKvlStreamRead, &error);
    if (in == nullptr) {
        RaiseError(v, kErrorPrefExtension);
        return Return(context);
    }
    const uint64_t size = KvlStreamSize(in);
    if (size >= StringLengthLimit()) {
        KvlStreamClose(in);
        RaiseError(v, kErrorStringMemory);
        return Return(context);
    }
    std::vector<char> bytes(static_cast<size_t>(size));
    const int32_t read = bytes.empty() ? 0 : KvlStreamRead(in, bytes.data(), bytes.size());
    KvlStreamClose(in);
    if (read != 0) {
        RaiseError(v, kErrorOutOfMemory);
        return Return(context);
    }
    ScriptValue result;
    if (!MakeStringValue(v, bytes.data(), bytes.size(), &result)) {
        RaiseError(v, kErrorStringMemory);
        return Return(context);
    }
    ReturnFromBuiltin(v, &result);
}
