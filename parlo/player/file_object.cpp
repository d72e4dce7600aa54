// The file object: built-in, methods, properties, text form.
#include "parlo/player/file_object.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "parlo/engine/engine_state.h"
#include "parlo/player/player_args.h"
#include "parlo/player/system_props.h"
#include "parlo/values/color_date.h"
#include "parlo/values/formatter.h"
#include "parlo/values/proplist.h"
#include "parlo/values/symbols.h"
#include "parlo/values/value_stream.h"

#include "platform/file_info.h"
#include "platform/filespec.h"

namespace {

// Ids that the method and property switches compare with and that key the option lists. They have
// to agree with the ids the engine passes in, so none can be renumbered here alone.
enum : SymbolId {
    kSymDelete = 87,
    kSymGetAt = 211,
    kSymIlkName = 227,
    kSymType = 313,
    kSymFolderChar = 314,
    kSymExists = 315,
    kSymVolumeInfo = 316,
    kSymBlockSize = 317,
    kSymFreeBlocks = 318,
    kSymCreator = 319,
    kSymLocked = 320,
    kSymPosition = 321,
    kSymSize = 322,
    kSymRead = 323,
    kSymWrite = 324,
    kSymRename = 325,
    kSymExchange = 326,
    kSymGetTempPath = 327,
    kSymCopyTo = 328,
    kSymCreateFolder = 329,
    kSymDeleteFolder = 330,
    kSymOpen = 331,
    kSymCreate = 332,
    kSymFlush = 333,
    kSymClose = 334,
    kSymFolder = 335,
    kSymVisible = 336,
    kSymExtension = 337,
    kSymReadValue = 338,
    kSymWriteValue = 339,
};

// Errors the methods raise.
enum : int32_t {
    kErrNoMemory = 2,
    kErrIntegerExpected = 7,
    kErrStringExpected = 10,
    kErrWrongType = 19,
    kErrTwoParameters = 22
};

// Value-stream table sizes when a script gives none.
enum : int32_t { kDefaultClasses = 4, kDefaultValues = 16 };

FileObjectBlock *FileOf(KvlHandle h) { return static_cast<FileObjectBlock *>(KvlHandleData(h)); }
// Valid only while the ValueContext is the leading part of its ExecContext, the values member that
// BuiltinFile takes the address of; moving that member would break this cast.
ExecContext *Exec(ValueContext *ctx) { return reinterpret_cast<ExecContext *>(ctx); }

// A string value's bytes; false for any other kind.
bool TextOf(const ScriptValue *value, std::string *out) {
    if (value == nullptr || !ValueIsString(value->type)) return false;
    ScriptValue copy = *value;
    size_t n = 0;
    const char *bytes = StringValueLock(&copy, &n);
    out->assign(bytes != nullptr ? bytes : "", bytes != nullptr ? n : 0);
    StringValueUnlock(&copy);
    return true;
}

bool SpecOfText(const std::string &path, FileSpec *out) {
    // The path goes on as a C string, so one with a zero byte inside would be cut there and name
    // another file; it is refused along with empty and overlong ones. A path of exactly
    // kFileObjectMaxPath bytes still passes.
    if (path.empty() || path.size() > kFileObjectMaxPath || path.find('\0') != std::string::npos) return false;
    return KvlFileSpecSet(out, SNV_LOCATION_LOCAL, path.c_str());
}

// A method's string argument n as a file specification. A non-string raises
// error 10; a string that names no path answers false without an error.
bool PathArg(ValueContext *ctx, int32_t n, FileSpec *out, bool *raised) {
    *raised = false;
    std::string text;
    ScriptValue *arg = BuiltinArg(ctx, n);
    if (!TextOf(arg, &text)) {
        if (arg != nullptr) RaiseErrorWithValue(ctx, kErrStringExpected, arg->type, arg->data);
        else RaiseError(ctx, kErrStringExpected);
        *raised = true;
        return false;
    }
    return SpecOfText(text, out);
}

// The gate of every operation that changes the disk: refused (error 102
// naming the operation) in a safe-player session.
bool Refused(ValueContext *ctx, const char *operation) {
    if (!IsSafePlayer(Exec(ctx))) return false;
    RaiseUnsupportedCommand(Exec(ctx), operation);
    return true;
}

void CloseStream(FileObjectBlock *f) {
    if (f->stream != nullptr) KvlStreamClose(f->stream);
    f->stream = nullptr;
}

// Opens the object's stream in a mode. Only an explicit create empties an
// existing file; every other write mode keeps its bytes and starts at 0.
bool OpenStream(KvlHandle h, int32_t mode) {
    FileSpec spec;
    // The name is resolved before the old stream is closed, so an object without a usable path
    // keeps the stream it had. Past this point the old stream is gone even if the new one cannot
    // be opened.
    if (!FileSpecOfObject(h, &spec)) return false;
    CloseStream(FileOf(h));
    // The write and read-write modes both get read-write access, which is what keeps the bytes
    // already in the file; only create gets plain write access.
    int32_t access = mode == kFileModeRead     ? kKvlStreamRead
                     : mode == kFileModeCreate ? kKvlStreamWrite
                                               : kKvlStreamReadWrite;
    int32_t error = 0;
    KvlStream *s = KvlStreamOnFile(&spec, access, &error);
    if (s == nullptr) return false;
    FileObjectBlock *f = FileOf(h);
    f->stream = s;
    f->mode = mode;
    return true;
}

// The open stream, or one opened in `mode` when none is.
KvlStream *StreamFor(KvlHandle h, int32_t mode) {
    // An open stream is handed back whatever mode it was opened in, with its position where the
    // last operation left it, so successive reads continue one another.
    if (FileOf(h)->stream == nullptr && !OpenStream(h, mode)) return nullptr;
    return FileOf(h)->stream;
}

// The answer and the stream report separate things. False means refused, with the error raised,
// and callers return at once; true with a null stream means that the file could not be opened, and
// they answer status 1.
bool OpenForWriting(ValueContext *ctx, KvlHandle h, const char *operation, KvlStream **out) {
    *out = nullptr;
    if (Refused(ctx, operation)) return false;
    // A write through a stream it opened itself keeps the file's bytes past
    // what it writes: only `open` with #create asks for an empty file.
    if (FileOf(h)->stream == nullptr && !OpenStream(h, kFileModeWrite)) return true;
    *out = FileOf(h)->stream;
    return true;
}

ScriptValue Status(bool ok) { return IntegerValue(ok ? 0 : 1); }

// Integer property of an options list: 0 when absent; false (error 7
// raised) when present and not an integer.
bool OptionInteger(ValueContext *ctx, KvlHandle list, SymbolId key, int32_t *out) {
    *out = 0;
    ScriptValue k = SymbolValue(key), v = VoidValue();
    int32_t at = -1;
    if (!PropListFind(ctx, list, &k, &v, &at) || v.type == kValueVoid) return true;
    if (v.type != kValueInteger) {
        RaiseErrorWithValue(ctx, kErrIntegerExpected, v.type, v.data);
        return false;
    }
    *out = ValueInt(v);
    return true;
}

// Argument n as an options property list; a missing argument is null.
bool OptionsArg(ValueContext *ctx, int32_t n, KvlHandle *out) {
    *out = nullptr;
    ScriptValue *arg = BuiltinArg(ctx, n);
    if (arg == nullptr || BuiltinArgCount(ctx) < n) return true;
    if (!IsPropList(arg)) {
        RaiseErrorWithValue(ctx, kErrWrongType, arg->type, arg->data);
        return false;
    }
    *out = ValueHandle(*arg);
    return true;
}

bool IntegerArgOr(ValueContext *ctx, int32_t n, int32_t fallback, int32_t *out) {
    *out = fallback;
    if (BuiltinArgCount(ctx) < n) return true;
    ScriptValue *arg = BuiltinArg(ctx, n);
    // Unlike a void entry in an options list, a void argument that is present does not count as
    // missing: it raises error 7.
    if (arg->type != kValueInteger) {
        RaiseErrorWithValue(ctx, kErrIntegerExpected, arg->type, arg->data);
        return false;
    }
    *out = ValueInt(*arg);
    return true;
}

// ---- Methods ----------------------------------------------------------------------------
// Each answers 1 (handled) and leaves its result in *r; an error raised on
// the way replaces the result.

int MethodIlk(ValueContext *ctx, KvlHandle, ScriptValue *r) { return IlkAnswer(ctx, kSymFile, r); }

int MethodDelete(ValueContext *ctx, KvlHandle h, ScriptValue *r) {
    FileSpec spec;
    // Refusal comes before any other work. The stream is then closed ahead of the delete, so the
    // object holds no stream on a file that is gone; if the delete fails, a later read opens the
    // file again.
    if (Refused(ctx, "delete")) return 1;
    if (!FileSpecOfObject(h, &spec)) return *r = Status(false), 1;
    CloseStream(FileOf(h));
    *r = Status(KvlFileDelete(&spec) == 0);
    return 1;
}

// The n-th item (1-based) of the folder the object names.
int MethodGetAt(ValueContext *ctx, KvlHandle h, ScriptValue *r) {
    ScriptValue *arg = BuiltinArg(ctx, 2);
    if (arg == nullptr || arg->type != kValueInteger) {
        if (arg != nullptr) RaiseErrorWithValue(ctx, kErrIntegerExpected, arg->type, arg->data);
        else RaiseError(ctx, kErrIntegerExpected);
        return 1;
    }
    FileSpec folder;
    char name[256];
    int32_t n = ValueInt(*arg);
    if (!FileSpecOfObject(h, &folder)) return *r = Status(false), 1;
    // Scripts count from 1 and KvlFolderEntryName from 0, so item 1 asks for entry 0. An index
    // below 1, or one that yields no entry, leaves the result untouched, which lets a script walk
    // the folder until it gets void.
    if (n < 1 || !KvlFolderEntryName(&folder, n - 1, name, sizeof name)) return 1; // void
    FileSpec item = folder;
    bool isFolder = KvlFileSpecAppendName(&item, name) && KvlFolderExists(&item);
    KvlHandle list = NewPropList(ctx, 3);
    ScriptValue text;
    if (list == nullptr || !MakeStringFromCString(ctx, name, &text)) {
        if (list != nullptr) {
            ScriptValue l = ObjectValue(list);
            ReleaseValue(ctx, l);
        }
        RaiseError(ctx, kErrNoMemory);
        return 1;
    }
    ScriptValue keys[3] = {SymbolValue(InternCName("name")), SymbolValue(kSymFolder), SymbolValue(kSymVisible)};
    ScriptValue values[3] = {text, IntegerValue(isFolder ? 1 : 0), IntegerValue(KvlNameIsInvisible(name) ? 0 : 1)};
    bool ok = true;
    // The append stands to the left of the && so that it runs for each pair even after one has
    // failed; a single failure is enough to raise error 2 below.
    for (int i = 0; i < 3; ++i) ok = PropListAppendPair(ctx, list, &keys[i], &values[i]) && ok;
    ReleaseValue(ctx, text);
    *r = ObjectValue(list);
    if (!ok) RaiseError(ctx, kErrNoMemory);
    return 1;
}

// Up to count bytes (all the rest when count is absent, negative or more
// than remain) from the stream's position. Void and status 1 on failure.
bool ReadText(ValueContext *ctx, KvlHandle h, int64_t count, ScriptValue *r) {
    KvlStream *s = StreamFor(h, kFileModeRead);
    if (s == nullptr) return false;
    uint64_t size = KvlStreamSize(s), at = KvlStreamTell(s);
    // A position past the end leaves 0 instead of wrapping round in the unsigned subtraction. With
    // a size of 100 and a position of 90, a count of 20 and a count of -1 both want 10 bytes.
    uint64_t left = size > at ? size - at : 0;
    uint64_t want = count < 0 || static_cast<uint64_t>(count) > left ? left : static_cast<uint64_t>(count);
    // A string's length is a 32-bit count.
    if (want > INT32_MAX - 16) return false;
    std::string bytes(want, '\0');
    size_t got = 0;
    // When nothing is wanted the read is skipped, so at the end of the file the answer is an empty
    // string, not a failure.
    int32_t error = want == 0 ? 0 : KvlStreamReadSome(s, bytes.data(), bytes.size(), &got);
    // Reaching the end of the file is no failure: the bytes got so far are the result, and the
    // error is cleared below so that a later flush does not report it.
    if (error != 0 && error != kKvlEofErr) {
        KvlStreamClearError(s);
        return false;
    }
    if (error == kKvlEofErr) KvlStreamClearError(s);
    if (!MakeStringValue(ctx, bytes.data(), got, r)) {
        RaiseError(ctx, kErrNoMemory);
        return false;
    }
    return true;
}

int MethodRead(ValueContext *ctx, KvlHandle h, ScriptValue *r) {
    int64_t count = -1;
    if (BuiltinArgCount(ctx) >= 2) {
        int32_t n;
        if (!IntegerArgOr(ctx, 2, -1, &n)) return 1;
        count = n;
    }
    ScriptValue text = VoidValue();
    // Status 1 is answered only when no error was raised, so running out of memory shows as error
    // 2 and not as a failed read.
    if (ReadText(ctx, h, count, &text)) *r = text;
    else if (ctx->errorNumber == 0) *r = Status(false);
    return 1;
}

int MethodWrite(ValueContext *ctx, KvlHandle h, ScriptValue *r) {
    std::string text;
    ScriptValue *arg = BuiltinArg(ctx, 2);
    if (!TextOf(arg, &text)) {
        if (arg != nullptr) RaiseErrorWithValue(ctx, kErrStringExpected, arg->type, arg->data);
        else RaiseError(ctx, kErrStringExpected);
        return 1;
    }
    KvlStream *s;
    if (!OpenForWriting(ctx, h, "write", &s)) return 1;
    bool ok = s != nullptr && KvlStreamWrite(s, text.data(), text.size()) == 0;
    if (s != nullptr && !ok) KvlStreamClearError(s);
    *r = Status(ok);
    return 1;
}

// Rename, exchange and copy: a second path from argument 2.
int TwoPathMethod(ValueContext *ctx, KvlHandle h, ScriptValue *r, const char *operation,
                  int32_t (*body)(const FileSpec *, const FileSpec *)) {
    FileSpec from, to;
    bool raised;
    // The second path is examined first, so a wrong argument type raises error 10 even in a
    // safe-player session, while a string that names no path gets the refusal there and status 1
    // elsewhere.
    bool named = PathArg(ctx, 2, &to, &raised);
    if (raised || Refused(ctx, operation)) return 1;
    if (!named || !FileSpecOfObject(h, &from)) return *r = Status(false), 1;
    CloseStream(FileOf(h));
    *r = Status(body(&from, &to) == 0);
    return 1;
}

int32_t CopyFile(const FileSpec *from, const FileSpec *to) {
    // Copying a file onto itself is refused, because the fallback below would open the target for
    // plain writing and so empty the source before reading it.
    if (!KvlFileExists(from) || KvlFileSpecEqual(from, to)) return kKvlParamErr;
    bool unsupported = false;
    // When unsupported comes back set, the copy is made through two streams instead; otherwise the
    // result of this call, success or error, is final.
    int32_t error = KvlFileCopyInKernel(from, to, &unsupported);
    if (!unsupported) return error;
    int32_t e1 = 0, e2 = 0;
    KvlStream *in = KvlStreamOnFile(from, kKvlStreamRead, &e1);
    // The target is opened only once the source is open, so an unreadable source does not leave an
    // empty target behind.
    KvlStream *out = in != nullptr ? KvlStreamOnFile(to, kKvlStreamWrite, &e2) : nullptr;
    if (in == nullptr || out == nullptr) {
        if (in != nullptr) KvlStreamClose(in);
        return e1 != 0 ? e1 : e2 != 0 ? e2 : kKvlIoErr;
    }
    char buffer[65536];
    for (;;) {
        size_t got = 0;
        int32_t e = KvlStreamReadSome(in, buffer, sizeof buffer, &got);
        // The bytes are written before the error is looked at, because a read can bring the last
        // data together with the end-of-file error.
        if (got > 0 && KvlStreamWrite(out, buffer, got) != 0) break;
        if (e != 0 || got == 0) break;
    }
    int32_t outError = KvlStreamClose(out);
    KvlStreamClose(in);
    return outError;
}

int32_t RenameFile(const FileSpec *from, const FileSpec *to) {
    // Never over another file: a rename that would replace one fails.
    if (KvlFileExists(to) || KvlFolderExists(to)) return kKvlParamErr;
    return KvlFileRename(from, to);
}

int MethodRename(ValueContext *ctx, KvlHandle h, ScriptValue *r) {
    FileSpec to;
    bool raised;
    // The path is read here as well as in TwoPathMethod because the new name is needed after the
    // move. Returning when it raised keeps the same error from being raised twice.
    bool named = PathArg(ctx, 2, &to, &raised);
    if (raised) return 1;
    int handled = TwoPathMethod(ctx, h, r, "rename", RenameFile);
    // The object names the file under its new name from now on.
    if (named && ctx->errorNumber == 0 && r->type == kValueInteger && ValueInt(*r) == 0) {
        ScriptValue text;
        // The new string is made before the old name is released, so if memory runs out the object
        // keeps its old name. The object takes over the new string's reference, hence no retain.
        if (MakeStringFromCString(ctx, to.path, &text)) {
            ReleaseValue(ctx, FileOf(h)->name);
            FileOf(h)->name = text;
        }
    }
    return handled;
}
int MethodExchange(ValueContext *ctx, KvlHandle h, ScriptValue *r) {
    return TwoPathMethod(ctx, h, r, "exchange", KvlFileExchange);
}
int MethodCopyTo(ValueContext *ctx, KvlHandle h, ScriptValue *r) {
    return TwoPathMethod(ctx, h, r, "copyTo", CopyFile);
}

int MethodGetTempPath(ValueContext *ctx, KvlHandle h, ScriptValue *r) {
    KvlHandle options;
    if (!OptionsArg(ctx, 2, &options)) return 1;
    std::string extension;
    int32_t create = 0;
    if (options != nullptr) {
        ScriptValue k = SymbolValue(kSymExtension), v = VoidValue();
        int32_t at = -1;
        if (PropListFind(ctx, options, &k, &v, &at) && v.type != kValueVoid && !TextOf(&v, &extension)) {
            RaiseErrorWithValue(ctx, kErrStringExpected, v.type, v.data);
            return 1;
        }
        if (!OptionInteger(ctx, options, kSymCreate, &create)) return 1;
    }
    // The gate applies only when the script asks for the file to be created; a safe-player session
    // can still ask for a path.
    if (create != 0 && Refused(ctx, "getTempPath")) return 1;
    // The object's folder: the folder it names, or the one its file is in;
    // the system's temporary folder for an object with no name.
    FileSpec folder;
    // A name that is present but gives no usable path answers status 1; the system's temporary
    // folder is for a void name only.
    if (FileSpecOfObject(h, &folder)) {
        if (!KvlFolderExists(&folder) && !KvlFileSpecFolderOf(&folder)) return *r = Status(false), 1;
    } else if (FileOf(h)->name.type != kValueVoid || !KvlTempFolder(&folder)) {
        return *r = Status(false), 1;
    }
    // One leading dot is dropped, so dat and .dat give the same result. A slash would lead into
    // another folder and a zero byte would cut the path, so both are refused, as is anything
    // longer than 32 bytes.
    if (!extension.empty() && extension[0] == '.') extension.erase(0, 1);
    if (extension.find('/') != std::string::npos || extension.find('\0') != std::string::npos || extension.size() > 32)
        return *r = Status(false), 1;
    FileSpec temp;
    if (!KvlUniqueTempFile(&folder, &temp)) return *r = Status(false), 1;
    std::string path = temp.path;
    if (!extension.empty()) {
        // The last three characters of the unique path give way to the extension: with html, a
        // path ending in a1.xyz becomes one ending in a1.html.
        path = path.substr(0, path.size() - 3) + extension;
        // KvlUniqueTempFile chose the path before its ending changed, so the new one is checked
        // again for its length and for a file that already has that name.
        if (!SpecOfText(path, &temp) || KvlFileExists(&temp)) return *r = Status(false), 1;
    } else if (path.size() > kFileObjectMaxPath) {
        return *r = Status(false), 1;
    }
    if (create != 0 && KvlFileCreate(&temp) != 0) return *r = Status(false), 1;
    if (!MakeStringValue(ctx, path.data(), path.size(), r)) RaiseError(ctx, kErrNoMemory);
    return 1;
}

int MethodCreateFolder(ValueContext *ctx, KvlHandle h, ScriptValue *r) {
    FileSpec spec;
    if (Refused(ctx, "createFolder")) return 1;
    *r = Status(FileSpecOfObject(h, &spec) && KvlFolderCreate(&spec) == 0);
    return 1;
}

int MethodDeleteFolder(ValueContext *ctx, KvlHandle h, ScriptValue *r) {
    FileSpec spec;
    if (Refused(ctx, "deleteFolder")) return 1;
    *r = Status(FileSpecOfObject(h, &spec) && KvlFolderDelete(&spec) == 0);
    return 1;
}

int MethodOpen(ValueContext *ctx, KvlHandle h, ScriptValue *r) {
    KvlHandle options;
    if (!OptionsArg(ctx, 2, &options)) return 1;
    int32_t write = 0, read = 0, create = 0;
    if (options != nullptr &&
        (!OptionInteger(ctx, options, kSymWrite, &write) || !OptionInteger(ctx, options, kSymRead, &read) ||
         !OptionInteger(ctx, options, kSymCreate, &create)))
        return 1;
    // Read is the mode when neither write nor create is set. Write alone gives kFileModeWrite,
    // write with read gives kFileModeReadWrite, and create overrides both, so write 1, read 1,
    // create 1 ends as kFileModeCreate.
    int32_t mode = kFileModeRead;
    if (write != 0) mode = read != 0 ? kFileModeReadWrite : kFileModeWrite;
    if (create != 0) mode = kFileModeCreate;
    if (mode != kFileModeRead && Refused(ctx, "open")) return 1;
    // OpenStream closes the old stream only once the name resolves. Closing it here first means
    // that a failed open does not leave the earlier stream in use.
    CloseStream(FileOf(h));
    *r = Status(OpenStream(h, mode));
    return 1;
}

int MethodFlush(ValueContext *, KvlHandle h, ScriptValue *r) {
    KvlStream *s = FileOf(h)->stream;
    // Streams write through; a flush reports the first error the stream met.
    *r = Status(s == nullptr || KvlStreamError(s) == 0);
    return 1;
}

int MethodClose(ValueContext *, KvlHandle h, ScriptValue *r) {
    FileObjectBlock *f = FileOf(h);
    // Closing an object that has no open stream succeeds with status 0. The pointer is cleared
    // even when the close reports an error, so the same stream is not closed twice.
    int32_t error = f->stream != nullptr ? KvlStreamClose(f->stream) : 0;
    f->stream = nullptr;
    *r = Status(error == 0);
    return 1;
}

// Table sizes for the value stream: positive integers.
bool StreamSizes(ValueContext *ctx, int32_t first, int32_t *classes, int32_t *values) {
    // Sizes out of range are pulled in, not refused: 0 becomes 1 and 100000 becomes 65536. The
    // sizes start at argument 2 for readValue but at 3 for writeValue, whose argument 2 is the
    // value itself.
    if (!IntegerArgOr(ctx, first, kDefaultClasses, classes) || !IntegerArgOr(ctx, first + 1, kDefaultValues, values))
        return false;
    *classes = std::clamp(*classes, 1, 1 << 16);
    *values = std::clamp(*values, 1, 1 << 16);
    return true;
}

int MethodReadValue(ValueContext *ctx, KvlHandle h, ScriptValue *r) {
    int32_t classes, values;
    if (!StreamSizes(ctx, 2, &classes, &values)) return 1;
    KvlStream *s = StreamFor(h, kFileModeRead);
    if (s == nullptr) return *r = Status(false), 1;
    ValueStream vs;
    if (ValueStreamOpenRead(ctx, s, classes, values, &vs) != 0) {
        RaiseError(ctx, kErrNoMemory);
        return 1;
    }
    ScriptValue out = VoidValue();
    int32_t error = ReadValue(&vs, &out);
    // This ends the value layer only; the stream beneath still belongs to the object and is used
    // again below.
    ValueStreamClose(&vs);
    if (error != 0) {
        KvlStreamClearError(s);
        *r = Status(false);
        return 1;
    }
    *r = out;
    return 1;
}

int MethodWriteValue(ValueContext *ctx, KvlHandle h, ScriptValue *r) {
    if (BuiltinArgCount(ctx) < 2) {
        RaiseError(ctx, kErrTwoParameters);
        return 1;
    }
    int32_t classes, values;
    if (!StreamSizes(ctx, 3, &classes, &values)) return 1;
    KvlStream *s;
    if (!OpenForWriting(ctx, h, "writeValue", &s)) return 1;
    if (s == nullptr) return *r = Status(false), 1;
    ValueStream vs;
    if (ValueStreamOpenWrite(ctx, s, classes, values, &vs) != 0) {
        RaiseError(ctx, kErrNoMemory);
        return 1;
    }
    int32_t error = WriteValue(&vs, BuiltinArg(ctx, 2));
    ValueStreamClose(&vs);
    if (error != 0) KvlStreamClearError(s);
    *r = Status(error == 0);
    return 1;
}

// Answering 0 tells the caller that the message is no method here. Symbols such as kSymSize and
// kSymExists end that way because FileProperty serves them, while kSymRead is served in both
// places: as a method it can take a count, as a property it reads all the rest.
int FileCallMethod(ValueContext *ctx, KvlHandle h, SymbolId message) {
    switch (message) {
    case kSymIlkName: return RunObjectMethod(ctx, h, MethodIlk);
    case kSymDelete: return RunObjectMethod(ctx, h, MethodDelete);
    case kSymGetAt: return RunObjectMethod(ctx, h, MethodGetAt);
    case kSymRead: return RunObjectMethod(ctx, h, MethodRead);
    case kSymWrite: return RunObjectMethod(ctx, h, MethodWrite);
    case kSymRename: return RunObjectMethod(ctx, h, MethodRename);
    case kSymExchange: return RunObjectMethod(ctx, h, MethodExchange);
    case kSymGetTempPath: return RunObjectMethod(ctx, h, MethodGetTempPath);
    case kSymCopyTo: return RunObjectMethod(ctx, h, MethodCopyTo);
    case kSymCreateFolder: return RunObjectMethod(ctx, h, MethodCreateFolder);
    case kSymDeleteFolder: return RunObjectMethod(ctx, h, MethodDeleteFolder);
    case kSymOpen: return RunObjectMethod(ctx, h, MethodOpen);
    case kSymFlush: return RunObjectMethod(ctx, h, MethodFlush);
    case kSymClose: return RunObjectMethod(ctx, h, MethodClose);
    case kSymReadValue: return RunObjectMethod(ctx, h, MethodReadValue);
    case kSymWriteValue: return RunObjectMethod(ctx, h, MethodWriteValue);
    default: return 0;
    }
}

// ---- Properties -------------------------------------------------------------------------

// A four-character code read as text: its bytes from the most significant,
// up to the first zero byte.
bool CodeText(ValueContext *ctx, uint32_t code, ScriptValue *out) {
    char text[5] = {};
    // Shifts of 24, 16, 8 and 0 take the bytes in order, so 0x61620000 gives ab. The fifth byte of
    // the buffer stays zero and ends a code that uses all four others.
    for (int i = 0; i < 4; ++i) text[i] = static_cast<char>((code >> (24 - 8 * i)) & 0xFF);
    return MakeStringFromCString(ctx, text, out) != 0;
}

uint32_t CodeOfText(const std::string &text) {
    uint32_t code = 0;
    // Short text is padded with zero bytes and anything after the fourth byte is ignored: ab
    // becomes 0x61620000, which CodeText turns back into ab.
    for (size_t i = 0; i < 4; ++i) code = code << 8 | (i < text.size() ? static_cast<uint8_t>(text[i]) : 0u);
    return code;
}

int FileProperty(ValueContext *ctx, KvlHandle h, int isSet, SymbolId property, ScriptValue *value) {
    FileSpec spec;
    bool named = FileSpecOfObject(h, &spec);
    if (isSet) {
        switch (property) {
        case kSymType:
        case kSymCreator: {
            std::string text;
            if (!TextOf(value, &text)) {
                RaiseErrorWithValue(ctx, kErrStringExpected, value->type, value->data);
                return 1;
            }
            if (Refused(ctx, property == kSymType ? "type" : "creator") || !named) return 1;
            uint32_t type = 0, creator = 0;
            // Both codes are written back together, so the current pair is read first; otherwise
            // setting one would wipe the other to zero.
            KvlFileGetTypeCreator(&spec, &type, &creator);
            (property == kSymType ? type : creator) = CodeOfText(text);
            KvlFileSetTypeCreator(&spec, type, creator);
            return 1;
        }
        case kSymLocked: {
            if (value->type != kValueInteger) {
                RaiseErrorWithValue(ctx, kErrIntegerExpected, value->type, value->data);
                return 1;
            }
            if (Refused(ctx, "locked") || !named) return 1;
            KvlFileSetLocked(&spec, ValueInt(*value) != 0);
            return 1;
        }
        case kSymPosition: {
            if (value->type != kValueInteger) {
                RaiseErrorWithValue(ctx, kErrIntegerExpected, value->type, value->data);
                return 1;
            }
            KvlStream *s = StreamFor(h, kFileModeRead);
            // A negative position is ignored without an error. When a seek fails, its error is
            // cleared so that a later flush does not report it.
            if (s != nullptr && ValueInt(*value) >= 0 && KvlStreamSeek(s, static_cast<uint64_t>(ValueInt(*value))) != 0)
                KvlStreamClearError(s);
            return 1;
        }
        default: return 0;
        }
    }
    *value = VoidValue();
    switch (property) {
    case kSymType:
    case kSymCreator: {
        uint32_t type = 0, creator = 0;
        if (named) KvlFileGetTypeCreator(&spec, &type, &creator);
        if (!CodeText(ctx, property == kSymType ? type : creator, value)) RaiseError(ctx, kErrNoMemory);
        return 1;
    }
    case kSymFolderChar:
        if (!MakeStringFromCString(ctx, "/", value)) RaiseError(ctx, kErrNoMemory);
        return 1;
    case kSymExists: *value = IntegerValue(named && (KvlFileExists(&spec) || KvlFolderExists(&spec)) ? 1 : 0); return 1;
    case kSymVolumeInfo: {
        int32_t space[2];
        if (!named || !KvlVolumeSpace(&spec, &space[0], &space[1])) return 1;
        const SymbolId keys[2] = {kSymBlockSize, kSymFreeBlocks};
        if (!NewPropListOfIntegers(ctx, keys, space, 2, value)) RaiseError(ctx, kErrNoMemory);
        return 1;
    }
    case kSymLocked: {
        int32_t locked = named ? KvlFileLocked(&spec) : -1;
        if (locked >= 0) *value = IntegerValue(locked);
        return 1;
    }
    case kSymPosition: {
        KvlStream *s = StreamFor(h, kFileModeRead);
        // A script integer holds 32 bits, so a position beyond 2147483647 is reported as that
        // number instead of turning negative; size does the same.
        if (s != nullptr) *value = IntegerValue(static_cast<int32_t>(std::min<uint64_t>(KvlStreamTell(s), INT32_MAX)));
        return 1;
    }
    case kSymSize: {
        KvlStream *s = StreamFor(h, kFileModeRead);
        if (s != nullptr) *value = IntegerValue(static_cast<int32_t>(std::min<uint64_t>(KvlStreamSize(s), INT32_MAX)));
        return 1;
    }
    case kSymRead:
        if (!ReadText(ctx, h, -1, value) && ctx->errorNumber == 0) *value = Status(false);
        return 1;
    default: return 0;
    }
}

// ---- Lifetime and text form -----------------------------------------------------------------

void FileDestroy(ValueContext *ctx, KvlHandle h) {
    // The stream and the name are reached through the block, so both have to go before
    // DisposeSimpleObject gives up the block itself.
    FileObjectBlock *f = FileOf(h);
    CloseStream(f);
    ReleaseValue(ctx, f->name);
    f->name = VoidValue();
    DisposeSimpleObject(ctx, h);
}

void FileDescribe(ValueContext *ctx, KvlHandle h, DescribeSinkFn sink, void *arg) {
    // The mark bit shares a word with the reference count and is masked off, so an object with two
    // references prints 2 whether marked or not. The handle follows in hexadecimal.
    DescribeAppend(ctx, sink, arg, "<file %ld %lx>",
                   {static_cast<long>(ObjectHeaderOf(h)->refCount & ~kMarkBit),
                    static_cast<unsigned long>(reinterpret_cast<uintptr_t>(h))});
}

SymbolId FileIlk(ValueContext *, KvlHandle) { return kSymFile; }

// ---- The built-in -------------------------------------------------------------------------

void BuiltinFile(ExecContext *c) {
    ValueContext *ctx = &c->values;
    // Without an argument the name stays void. Such an object has no path, yet getTempPath can
    // still use it for the system's temporary folder.
    ScriptValue name = VoidValue();
    if (BuiltinArgCount(ctx) >= 1) {
        ScriptValue *arg = BuiltinArg(ctx, 1);
        if (!ValueIsString(arg->type)) {
            RaiseErrorWithValue(ctx, kErrStringExpected, arg->type, arg->data);
            ReturnFromBuiltin(ctx, nullptr);
            return;
        }
        name = *arg;
    }
    // Only the author's environment outside a safe-player session reaches the
    // files of the machine at all.
    if (!FileBuiltinAllowed(c)) {
        ReturnFromBuiltin(ctx, nullptr);
        return;
    }
    KvlHandle h = NewSimpleObject(ctx, &kFileObjectMethods, sizeof(FileObjectBlock));
    if (h == nullptr) {
        ReturnFromBuiltin(ctx, nullptr);
        return;
    }
    FileObjectBlock *f = FileOf(h);
    // The object keeps the string after the call's arguments are gone, so it takes a reference of
    // its own, which FileDestroy or a successful rename releases.
    RetainValue(ctx, &name);
    f->name = name;
    f->stream = nullptr;
    f->mode = kFileModeRead;
    ScriptValue v = ObjectValue(h);
    ReturnFromBuiltin(ctx, &v);
}

#define FN(f) reinterpret_cast<void *>(&(f))
const BuiltinSpec kFileBuiltins[] = {
    {"file", FN(BuiltinFile), 0, "x"},
};
#undef FN

} // namespace

bool IsFileObject(const ScriptValue *value) {
    return value != nullptr && value->type == kValueObject && ObjectIsOfType(ValueHandle(*value), &kFileObjectMethods);
}

// The name is parsed anew at each call and no specification is kept, so a rename takes effect at
// once. A void name answers false.
bool FileSpecOfObject(KvlHandle object, FileSpec *out) {
    std::string path;
    return TextOf(&FileOf(object)->name, &path) && SpecOfText(path, out);
}

int32_t InstallFileObject(ScriptEngineState *state) {
    return RegisterBuiltins(state, kFileBuiltins, static_cast<int32_t>(sizeof kFileBuiltins / sizeof kFileBuiltins[0]));
}

// The entries are matched by position, so reordering them would put a function in the wrong slot.
// IsFileObject also recognises a file object by the address of this table.
const TypeMethodTable kFileObjectMethods = {FileIlk,
                                            FileCallMethod,
                                            MethodNotHandled,
                                            FileDestroy,
                                            FileDescribe,
                                            MethodNoInteger,
                                            FileProperty,
                                            MethodNoTellBegin,
                                            MethodNoTellEnd,
                                            MethodNotHandled,
                                            MethodNoOperator,
                                            DotPropertyByProperty,
                                            MethodNoRelink,
                                            MethodNoMark,
                                            MethodNoReleaseContents,
                                            SweepReleaseObjectBlock,
                                            WriteVoid,
                                            nullptr};
