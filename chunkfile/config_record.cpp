// The configuration record: its stored form, the rules for older writers,
// versions and release levels, and the values packed into it.
#include "chunkfile/config_record.h"

#include <cstring>
#include <type_traits>

#include "chunkfile/body_io.h"
#include "chunkfile/cast_records.h"
#include "chunkfile/keytable.h"
#include "chunkfile/movie_container.h"
#include "core/base/byte_order.h"
#include "core/base/session_errors.h"

#include "platform/filespec.h"

namespace {

// A field-by-field walk over the 84 bytes. Both directions use one list so
// that the reader and the writer cannot disagree about a width or an offset.
template <typename Visit> void EachField(ConfigRecord *c, Visit &&v) {
    // Each offset is the one before it plus the width of that field's type, so the fields fill
    // bytes 0 to 83 without gap or overlap. The width comes from the member's type in the record:
    // changing a type there changes the stored form, and every later offset has to agree with it.
    v(0, c->length);
    v(2, c->fileVersion);
    v(4, c->stageTop);
    v(6, c->stageLeft);
    v(8, c->stageBottom);
    v(10, c->stageRight);
    v(12, c->firstMember);
    v(14, c->lastMember);
    v(16, c->optionBits);
    v(17, c->allowBits);
    v(18, c->stageColor1);
    v(19, c->stageColor2);
    v(20, c->carried20);
    v(22, c->carried22);
    v(24, c->carried24);
    v(26, c->stageColorFlag);
    v(27, c->stageColor0);
    v(28, c->stageDepth);
    v(30, c->imageCompression);
    v(31, c->carried31);
    v(32, c->carried32);
    v(36, c->writerVersion);
    v(38, c->monitorDepth);
    v(40, c->renderer3d);
    v(44, c->carried44);
    v(48, c->carried48);
    v(52, c->carried52);
    v(53, c->imageQuality);
    v(54, c->tempo);
    v(56, c->pathStyle);
    v(58, c->word58);
    v(60, c->word60);
    v(64, c->checkValue);
    v(68, c->memberCount);
    v(70, c->carried70);
    v(72, c->carried72);
    v(76, c->paletteCast);
    v(78, c->paletteMember);
    v(80, c->streamingMode);
    v(81, c->option81);
    v(82, c->preloadFrames);
}

// Gathers sizeof(T) bytes with the high byte first, then narrows to the field's type, which
// restores the sign. The byte 0xFD in an int8_t field gives -3. The 32-bit accumulator limits
// fields to four bytes.
template <typename T> void Load(const uint8_t *p, size_t at, T &field) {
    uint32_t v = 0;
    for (size_t k = 0; k < sizeof(T); ++k) v = v << 8 | p[at + k];
    field = static_cast<T>(v);
}

// The cast to the unsigned type of the same width comes before widening, so a negative field keeps
// only its own bits. Bytes are filled from the last to the first: 1850 is 0x073A, so at offset 2
// byte 3 gets 0x3A and byte 2 gets 0x07.
template <typename T> void Store(uint8_t *p, size_t at, T field) {
    auto v = static_cast<uint32_t>(static_cast<std::make_unsigned_t<T>>(field));
    for (size_t k = sizeof(T); k-- > 0;) {
        p[at + k] = static_cast<uint8_t>(v);
        v >>= 8;
    }
}

} // namespace

int32_t ConfigFromBytes(const uint8_t *bytes, size_t size, ConfigRecord *out) {
    std::memset(out, 0, sizeof *out);
    if (bytes == nullptr || size < kConfigRecordSize) return 0;
    EachField(out, [bytes](size_t at, auto &field) { Load(bytes, at, field); });

    // The rules test the two stored numbers separately, not the effective version of
    // GetConfigVersion. A stored writer version of 0 therefore takes both of the old-writer
    // branches below.
    const uint16_t fileVersion = out->fileVersion;
    const uint16_t writerVersion = out->writerVersion;
    // The file version tests are cumulative, not exclusive. Version 1220 gets the resets here and
    // those for 1223, 1410 and 1700, but keeps its stored bytes 72 to 75.
    if (fileVersion < 1224) {
        out->optionBits = 1;
        out->allowBits = 0;
        out->stageColor1 = 0;
        out->stageColor2 = 0;
        out->carried44 = 0;
        out->carried48 = 0;
        out->carried52 = 0;
        out->imageQuality = kConfigDefaultImageQuality;
    }
    if (fileVersion < 1223) out->carried24 = 0;
    if (fileVersion < 1410) out->imageCompression = kConfigOldImageCompression;
    if (fileVersion < 1700) out->renderer3d = 0;
    if (fileVersion < 1217) out->carried72 = 1024;
    // The palette member is taken from bytes 70 and 71 and is still in stored form, so
    // ConfigGetDefaultPalette shifts it as usual: a stored 0xFFFF (-1) is handed out as member -2,
    // giving the word 0xFFFEFFFF.
    if (writerVersion <= 1117) {
        out->paletteCast = kBuiltinPaletteCast;
        out->paletteMember = out->carried70;
    }
    if (writerVersion < 1401) {
        // Bytes 80 and 81 were one 16-bit value.
        uint16_t v = static_cast<uint16_t>(bytes[80] << 8 | bytes[81]);
        // A value of 1 gives mode 0 and option 0, 2 gives mode 0 and option 1, and anything else,
        // 0 included, gives mode 1 and option 0.
        out->streamingMode = v == 1 || v == 2 ? 0 : 1;
        out->option81 = v == 2 ? 1 : 0;
    }
    return 1;
}

void ConfigToBytes(const ConfigRecord *config, uint8_t out[kConfigRecordSize]) {
    std::memset(out, 0, kConfigRecordSize);
    // The walk takes a mutable record; nothing is written to it.
    ConfigRecord copy = *config;
    EachField(&copy, [out](size_t at, auto &field) { Store(out, at, field); });
}

int32_t ReadConfig(EngineSession *session, ConfigRecord *config, KvlStream *stream, const FileSpec *spec) {
    std::memset(config, 0, sizeof *config);
    uint8_t bytes[kConfigRecordSize];
    if (KvlStreamRead(stream, bytes, sizeof bytes) != 0) return 1;
    ConfigFromBytes(bytes, sizeof bytes, config);
    // The record stays filled and the result is still 1; only the session error tells the caller
    // of the refusal.
    if (config->writerVersion >= kConfigTooNewVersion) SetSessionErrorWithPath(session, kErrTooNew, spec);
    return 1;
}

int32_t WriteConfig(const ConfigRecord *config, KvlStream *stream, uint32_t *outLength) {
    if (outLength) *outLength = kConfigRecordSize;
    if (stream == nullptr) return 1;
    uint8_t bytes[kConfigRecordSize];
    ConfigToBytes(config, bytes);
    return KvlStreamWrite(stream, bytes, sizeof bytes) == 0 ? 1 : 0;
}

int32_t ReadConfigChunk(EngineSession *session, ConfigRecord *config, ContainerRef *ref, const FileSpec *spec,
                        int32_t *fromCompressed) {
    std::memset(config, 0, sizeof *config);
    ChunkFile *f = ref != nullptr ? ref->file : nullptr;
    KvlHandle body = nullptr;
    int32_t r = OpenBodyChunk(session, f, kTagSNCF, kMovieOwnerId, &body);
    // The second tag is tried only when the first is missing. An SNCF chunk that is present but
    // fails to open ends the read instead of falling back.
    if (r == kBodyMissing) r = OpenBodyChunk(session, f, kTagQVCF, kMovieOwnerId, &body);
    if (r == kBodyFailed) return 0;
    if (r == kBodyMissing) {
        SetSessionError(session, kErrChunkMissing, {"QVCF", 0});
        return 0;
    }
    // The stream is set up on the handle's own data pointer, so the handle is kept until the
    // stream has been closed.
    KvlStream *s = KvlStreamOnBuffer(KvlHandleData(body), KvlGetHandleSize(body));
    if (s == nullptr) {
        KvlDisposeHandle(body);
        SetSessionError(session, kErrOutOfMemory);
        return 0;
    }
    ReadConfig(session, config, s, spec);
    // ReadConfig answers 1 even after a short read, so the stream's error is the only sign of it
    // and has to be fetched before the close.
    int32_t streamError = KvlStreamError(s);
    KvlStreamClose(s);
    KvlDisposeHandle(body);
    if (streamError != 0) {
        // A record shorter than its own fields is damage, not a device failure.
        if (GetSessionError(session) == 0) SetSessionError(session, kErrDamaged);
        return 0;
    }
    if (IsCompressedContainer(f)) {
        // This happens after ConfigFromBytes has applied its rules, so those still went by the
        // stored file version; only later users of the record see the replaced one. The out flag
        // is set here but not cleared elsewhere, so the caller initialises it.
        config->fileVersion = config->writerVersion;
        if (fromCompressed) *fromCompressed = 1;
    }
    // A too-new record ends here with 0 although its fields are filled. A session error already
    // pending before the call gives 0 as well.
    return GetSessionError(session) == 0 ? 1 : 0;
}

// The caller's record is changed too, not just the bytes written. Preparing comes before the
// conversion so that the new check value is among the stored bytes.
int32_t WriteConfigChunk(ChunkFile *f, int32_t owner, ConfigRecord *config) {
    if (f == nullptr || config == nullptr) return kChunkBadIndex;
    ConfigPrepareForSave(config);
    uint8_t bytes[kConfigRecordSize];
    ConfigToBytes(config, bytes);
    return WriteChunkBytesByTag(f, kTagSNCF, owner, bytes, sizeof bytes);
}

// ---- versions ----------------------------------------------------------------------

int32_t GetConfigVersion(const ConfigRecord *config) {
    if (config == nullptr) return 0;
    return config->writerVersion != 0 ? config->writerVersion : config->fileVersion;
}

int32_t ReleaseLevelOfVersion(int32_t version) {
    static const struct {
        int32_t from;
        int32_t level;
    } kLevels[] = {
        {1700, 0x850}, {1410, 0x800}, {1224, 0x700}, {1218, 0x600}, {1201, 0x500},
        {1117, 0x404}, {1115, 0x400}, {1029, 0x310}, {1028, 0x300},
    };
    // Rows run from the newest version down and the first match wins, so a new row must keep that
    // order. Version 1300 passes over 1700 and 1410 and gives 0x700; anything below 1028 falls
    // through to 0x200.
    for (const auto &row : kLevels)
        if (version >= row.from) return row.level;
    return 0x200;
}

// A null record counts as version 0 and so yields the lowest level, 0x200.
int32_t GetMovieReleaseLevel(const ConfigRecord *config) { return ReleaseLevelOfVersion(GetConfigVersion(config)); }

int32_t GetConfigField56(const ConfigRecord *config) { return config != nullptr ? config->pathStyle : 0; }

// ---- packed values ---------------------------------------------------------------------

void ConfigGetStageColor(const ConfigRecord *config, uint8_t color[4]) {
    color[0] = config->stageColor0;
    color[1] = config->stageColor1;
    color[2] = config->stageColor2;
    color[3] = config->stageColorFlag != 0 ? 1 : 0;
}

int32_t ConfigSetStageColor(ConfigRecord *config, const uint8_t color[4]) {
    uint8_t flag = color[3] == 1 ? 1 : 0;
    // The comparison has to come before the assignments below, which would make every field equal.
    // It uses the normalised flag, so a color[3] of 2 compares and is stored as 0.
    int32_t changed = config->stageColor0 != color[0] || config->stageColor1 != color[1] ||
                      config->stageColor2 != color[2] || config->stageColorFlag != flag;
    config->stageColor0 = color[0];
    config->stageColor1 = color[1];
    config->stageColor2 = color[2];
    config->stageColorFlag = flag;
    return changed;
}

uint32_t ConfigGetDefaultPalette(const ConfigRecord *config) {
    int32_t member = static_cast<int16_t>(config->paletteMember);
    int32_t cast = static_cast<int16_t>(config->paletteCast);
    // Stored -101 is handed out as -102 and stored 0 as -1, while positive members pass unchanged:
    // member 5 of cast 1 gives 0x00050001.
    if (member < 1) member -= 1;
    if (cast < 1) cast = kBuiltinPaletteCast;
    return MakeMemberRef(cast, member);
}

void ConfigSetDefaultPalette(ConfigRecord *config, uint32_t ref) {
    int32_t member = static_cast<int16_t>(ref >> 16);
    // Undoes the shift of ConfigGetDefaultPalette: -102 is stored as -101 and -1 as 0. The two
    // functions must change together or a palette drifts by one with each get and set.
    if (member < 0) member += 1;
    config->paletteCast = static_cast<uint16_t>(ref & 0xFFFFu);
    config->paletteMember = static_cast<uint16_t>(member);
}

uint32_t ConfigCheckValue(const ConfigRecord *config) {
    // FNV-1a over the stored bytes with the check field itself left out.
    uint8_t bytes[kConfigRecordSize];
    ConfigToBytes(config, bytes);
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < sizeof bytes; ++i) {
        // Leaving out bytes 64 to 67 makes the result independent of the check value already in
        // the record, so computing it again after storing it gives the same number. The
        // multiplication wraps modulo 2^32.
        if (i >= 64 && i < 68) continue;
        h = (h ^ bytes[i]) * 16777619u;
    }
    return h;
}

void ConfigPrepareForSave(ConfigRecord *config) {
    config->pathStyle = kConfigSavedPathStyle;
    config->word60 = kConfigSavedWord60;
    // Comes last because the hash covers the two fields set above; any field changed after this
    // leaves the check value stale.
    config->checkValue = ConfigCheckValue(config);
}

// ---- defaults ------------------------------------------------------------------------

void InitCastLibConfig(ConfigRecord *config) {
    std::memset(config, 0, sizeof *config);
    config->length = kConfigRecordSize;
    config->fileVersion = kConfigCurrentVersion;
    config->writerVersion = kConfigCurrentVersion;
    // A first member above the last one denotes an empty range.
    config->firstMember = 1;
    config->lastMember = 0;
}

void InitMovieConfigDefaults(ConfigRecord *config, int32_t screenDepth, int32_t systemPalette) {
    // Clears the whole record, so it has to run before the movie's own values are set.
    InitCastLibConfig(config);
    config->allowBits = 0;
    config->monitorDepth = 0;
    config->tempo = kConfigDefaultTempo;
    config->stageDepth = static_cast<uint16_t>(screenDepth);
    // Goes through the setter so that a negative palette number is stored one higher, as the
    // getter expects.
    ConfigSetDefaultPalette(config, MakeMemberRef(kBuiltinPaletteCast, systemPalette));
    config->preloadFrames = 1;
    config->imageCompression = kConfigNewImageCompression;
    config->imageQuality = kConfigDefaultImageQuality;
    config->streamingMode = 1;
}
