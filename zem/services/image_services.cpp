/*
 * Builds the table through which an Annex makes, changes and reads images held in script values.
 * Most slots gather their arguments in a CallArgs list and let CallByName run the script method of
 * that name. Pixel locks, image facts and loading from streams or files go straight to the
 * engine's image functions instead. The slots ignore their object argument and keep no state
 * between calls: those that do work look up the current context each time and set a
 * ScriptErrorGuard before they enter script or image code.
 */
#include "zem/services/image_services.h"

#include <cstring>

#include "parlo/player/image_object.h"
#include "parlo/values/symbols.h"
#include "parlo/values/value_services.h"
#include "zem/component/file_stream.h"
#include "zem/component/zem_objects.h"
#include "zem/services/player_services.h"
#include "zem/services/value_interfaces.h"

#include "platform/download.h"
#include "platform/filespec.h"
#include "platform/stream.h"

static_assert(sizeof(SnvImageInfo) == sizeof(ImageInfoRecord) &&
                  offsetof(SnvImageInfo, flags) == offsetof(ImageInfoRecord, flags),
              "one image information layout");

namespace {

// These casts view the Annex's value record as the engine's own without converting it, so the two
// types must keep the same layout.
const ScriptValue *V(const SnvValue *v) { return reinterpret_cast<const ScriptValue *>(v); }
ScriptValue *V(SnvValue *v) { return reinterpret_cast<ScriptValue *>(v); }

// The argument list of one method call: the Annex's values as they are,
// integers as integer values.
struct CallArgs {
    // The builders do not check the room left. The longest lists here have five entries:
    // copyPixels with its props, and image with its extra value. A call with more than six
    // arguments needs a larger array.
    ScriptValue values[6];
    int32_t count = 0;
    bool missing = false; // a value the call needs was not given
    // A null value adds nothing to the list but marks it, and CallByName then refuses the whole
    // call. Calls can therefore be chained without a test after each argument.
    CallArgs &Value(const SnvValue *value) {
        if (value == nullptr) missing = true;
        else values[count++] = *V(value);
        return *this;
    }
    // A null here shortens the list instead of adding a void: draw without its second value is
    // called with two arguments, not three.
    CallArgs &Optional(const SnvValue *value) {
        if (value != nullptr) values[count++] = *V(value);
        return *this;
    }
    CallArgs &Integer(int32_t n) {
        values[count++] = IntegerValue(n);
        return *this;
    }
    CallArgs &Symbol(const char *name) {
        values[count++] = SymbolValue(InternCName(name));
        return *this;
    }
};

// Calls the method (or, for the constructor, the handler) of that name with
// the arguments; the result, when asked for, goes to out (void until then).
SnvResult CallByName(const char *name, const CallArgs &args, SnvValue *out) {
    // The output becomes void before the first check, so an early failure never leaves the Annex's
    // old contents looking like a result.
    if (out != nullptr) *V(out) = VoidValue();
    if (args.missing) return SNV_E_BAD_ARGUMENT;
    ValueContext *ctx = AnnexServiceContext();
    if (ctx == nullptr) return SNV_E_NO_MOVIE;
    // The guard has to be in place before the handler runs, so that a script error raised inside
    // shows in the result code and does not stay pending after the return.
    ScriptErrorGuard guard(ctx);
    return PluginCallHandler(ctx, InternCName(name), args.count, args.values, out != nullptr ? V(out) : nullptr);
}

SnvResult CopyPixels(void *, const SnvValue *image, const SnvValue *source, const SnvValue *destination,
                     const SnvValue *sourceRect, const SnvValue *props) {
    return CallByName("copyPixels",
                      CallArgs().Value(image).Value(source).Value(destination).Value(sourceRect).Optional(props),
                      nullptr);
}
SnvResult Duplicate(void *, const SnvValue *image, SnvValue *out) {
    return CallByName("duplicate", CallArgs().Value(image), out);
}
SnvResult Crop(void *, const SnvValue *image, const SnvValue *rect, SnvValue *out) {
    return CallByName("crop", CallArgs().Value(image).Value(rect), out);
}
SnvResult GetPixel(void *, const SnvValue *image, int32_t x, int32_t y, SnvValue *out) {
    return CallByName("getPixel", CallArgs().Value(image).Integer(x).Integer(y), out);
}
SnvResult SetPixel(void *, const SnvValue *image, int32_t x, int32_t y, const SnvValue *color) {
    return CallByName("setPixel", CallArgs().Value(image).Integer(x).Integer(y).Value(color), nullptr);
}
// The raw value comes back as an integer value; the Annex gets the number.
SnvResult GetPixelRaw(void *, const SnvValue *image, int32_t x, int32_t y, int32_t *out) {
    if (out == nullptr) return SNV_E_BAD_ARGUMENT;
    SnvValue result{};
    // The extra symbol makes this getPixel(image, x, y, #integer), which asks for the pixel's
    // number instead of a colour value.
    SnvResult r = CallByName("getPixel", CallArgs().Value(image).Integer(x).Integer(y).Symbol("integer"), &result);
    if (r != SNV_OK) return r;
    ValueContext *ctx = AnnexServiceContext();
    ScriptErrorGuard guard(ctx);
    r = ServiceValueToInteger(ctx, V(&result), out);
    // The value is released whether or not the conversion worked, as it belongs to this function
    // and the Annex gets just the number.
    PluginReleaseValue(ctx, V(&result));
    return r;
}
SnvResult SetPixelRaw(void *, const SnvValue *image, int32_t x, int32_t y, int32_t value) {
    // This is the same setPixel method that SetPixel calls; the number simply stands where the
    // colour value would, and no symbol is needed.
    return CallByName("setPixel", CallArgs().Value(image).Integer(x).Integer(y).Integer(value), nullptr);
}
SnvResult Draw(void *, const SnvValue *image, const SnvValue *first, const SnvValue *second) {
    return CallByName("draw", CallArgs().Value(image).Value(first).Optional(second), nullptr);
}
SnvResult Fill(void *, const SnvValue *image, const SnvValue *first, const SnvValue *second) {
    return CallByName("fill", CallArgs().Value(image).Value(first).Optional(second), nullptr);
}
SnvResult CreateMatte(void *, const SnvValue *image, SnvValue *out) {
    return CallByName("createMatte", CallArgs().Value(image), out);
}
SnvResult CreateMask(void *, const SnvValue *image, SnvValue *out) {
    return CallByName("createMask", CallArgs().Value(image), out);
}
SnvResult TrimWhiteSpace(void *, const SnvValue *image, SnvValue *out) {
    return CallByName("trimWhiteSpace", CallArgs().Value(image), out);
}
SnvResult SetAlpha(void *, const SnvValue *image, const SnvValue *alpha) {
    return CallByName("setAlpha", CallArgs().Value(image).Value(alpha), nullptr);
}
SnvResult ExtractAlpha(void *, const SnvValue *image, SnvValue *out) {
    return CallByName("extractAlpha", CallArgs().Value(image), out);
}
SnvResult NewImage(void *, int32_t width, int32_t height, int32_t depth, int32_t alphaDepth, const SnvValue *extra,
                   SnvValue *out) {
    // Unlike the other calls by name, this one has no image as its first argument, because "image"
    // is the constructor. The order is width, height, depth, alpha depth, then the extra value
    // when there is one.
    return CallByName(
        "image", CallArgs().Integer(width).Integer(height).Integer(depth).Integer(alphaDepth).Optional(extra), out);
}

// ---- pixel access and image facts ------------------------------------------------------

SnvResult LockPixels(void *, const SnvValue *image, void **pixels) {
    ValueContext *ctx = AnnexServiceContext();
    if (ctx == nullptr) return SNV_E_NO_MOVIE;
    ScriptErrorGuard guard(ctx);
    return ImageLockForPlugin(ctx, V(image), pixels);
}
SnvResult UnlockPixels(void *, const SnvValue *image) {
    ValueContext *ctx = AnnexServiceContext();
    if (ctx == nullptr) return SNV_E_NO_MOVIE;
    ScriptErrorGuard guard(ctx);
    return ImageUnlockForPlugin(ctx, V(image));
}
SnvResult Info(void *, const SnvValue *image, SnvImageInfo *out) {
    ValueContext *ctx = AnnexServiceContext();
    if (ctx == nullptr) return SNV_E_NO_MOVIE;
    ScriptErrorGuard guard(ctx);
    // The facts are gathered in a local record and copied over only on success, so a failure
    // leaves the Annex's record as it was. A null output is accepted, and the result code still
    // tells whether the facts could be read.
    ImageInfoRecord info{};
    const SnvResult r = GetImageInfo(ctx, V(image), &info);
    if (r == SNV_OK && out != nullptr) {
        *out = SnvImageInfo{info.width, info.height, info.rowBytes, info.depth, info.alphaBits, info.flags};
    }
    return r;
}

// Fills two slots of the table so that Info and ImageFromFile after them keep their positions.
SnvResult Reserved(void *) { return SNV_E_SERVICE_NOT_IMPLEMENTED; }

// ---- images from streams and files ------------------------------------------------------

// The Annex's stream is read through a view of the engine's own kind, from
// where the stream stands.
SnvResult ImageFromStream(void *, void *stream, SnvValue *out) {
    if (out == nullptr) return SNV_E_BAD_ARGUMENT;
    *V(out) = VoidValue();
    ValueContext *ctx = AnnexServiceContext();
    if (ctx == nullptr) return SNV_E_NO_MOVIE;
    KvlStream *view = stream != nullptr ? AnnexStreamReadView(stream) : nullptr;
    if (view == nullptr) return SNV_E_REFUSED;
    ScriptErrorGuard guard(ctx);
    const SnvResult r = MakeImageFromStream(ctx, view, V(out));
    // The view was made for this one call and is closed whether or not an image came of it.
    KvlStreamClose(view);
    return r;
}

// The name is asked of the Annex into room for one byte more than a name
// may have, so that a longer one shows as too long however the Annex cuts
// it; a name without its NUL in that room is refused the same way.
SnvResult ImageFromFile(void *, void *nameSource, SnvValue *out) {
    if (out == nullptr) return SNV_E_BAD_ARGUMENT;
    *V(out) = VoidValue();
    if (nameSource == nullptr) return SNV_E_BAD_ARGUMENT;
    ValueContext *ctx = AnnexServiceContext();
    if (ctx == nullptr) return SNV_E_NO_MOVIE;
    // The room holds a name of the greatest length, one character more and a NUL. If the maximum
    // were 255, the room would be 257 bytes, and a cut-off longer name would still measure 256 and
    // be refused. The array has one further zero byte beyond what the Annex is told of.
    constexpr uint32_t kRoom = SNV_IMAGE_FILE_NAME_MAX + 2;
    char name[kRoom + 1] = {};
    auto *m = *static_cast<const SnvNamedStreamMethods *const *>(nameSource);
    // The name slot may be empty in the source's table, so it is tested before it is called.
    if (m->name == nullptr) return SNV_E_BAD_ARGUMENT;
    const SnvResult asked = m->name(nameSource, name, kRoom);
    if (asked != SNV_OK) return asked;
    // The count stops at the end of the room. A name without a NUL there measures kRoom, which is
    // above the maximum, and an empty name is refused as well.
    const size_t length = strnlen(name, kRoom);
    if (length == 0 || length > SNV_IMAGE_FILE_NAME_MAX) return SNV_E_BAD_ARGUMENT;
    FileSpec spec{};
    if (!KvlFileSpecSet(&spec, KvlLocationKindOfPath(name), name)) return SNV_E_BAD_ARGUMENT;
    // The access check works on the finished spec, the same one that is opened below, and has to
    // come before the file is read.
    if (!AnnexMayReachFile(&spec)) return SNV_E_REFUSED;
    ScriptErrorGuard guard(ctx);
    return MakeImageFromFile(ctx, &spec, V(out));
}

} // namespace

// Annexes call by position, so the order of the entries is part of the interface and an entry that
// is not offered still needs its slot.
const SnvImageServicesMethods kImageServicesTable = {
    SharedQueryInterface,
    SharedAddRef,
    SharedRelease,
    CopyPixels,
    Duplicate,
    Crop,
    GetPixel,
    SetPixel,
    GetPixelRaw,
    SetPixelRaw,
    Draw,
    Fill,
    CreateMatte,
    CreateMask,
    TrimWhiteSpace,
    SetAlpha,
    ExtractAlpha,
    NewImage,
    LockPixels,
    UnlockPixels,
    ImageFromStream,
    Reserved,
    Reserved,
    Info,
    ImageFromFile,
};
