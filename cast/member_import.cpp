// Making members from media files.
#include "cast/member_import.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "cast/cast_table.h"
#include "cast/member_change_hooks.h"
#include "cast/member_edit.h"
#include "chunkfile/movie_chunks.h"
#include "chunkfile/movie_record.h"
#include "core/base/engine.h"
#include "core/base/player_record.h"

#include "platform/file_kinds.h"
#include "platform/filespec.h"
#include "platform/image.h"
#include "platform/image_import.h"
#include "platform/sound.h"

namespace {

// Turns the bytes of a media file into a cast member. A path is first resolved and offered to the
// host's hook; if the hook declines, the file is read whole and goes on as bytes. The bytes are
// sorted by kind and decoded while the slot is still untouched, then the old occupant is erased,
// the new member created, sent the import operation and given its name and format. ImportMedia
// holds the decoded parts until the create call takes them, so an early return frees them.
HostPlayer *PlayerOfSession(EngineSession *session) {
    return session != nullptr ? SessionPlayer(session->session) : nullptr;
}

// The whole file, at most the import limit.
bool ReadWholeFile(const char *path, std::vector<uint8_t> *out) {
    std::FILE *f = std::fopen(path, "rb");
    if (f == nullptr) return false;
    out->clear();
    uint8_t buffer[65536];
    size_t n = 0;
    bool ok = true;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        // Tested before appending, so `out` never grows past the limit: a file of exactly
        // kKvlImportMaxBytes passes, one byte more fails. The part already read stays in `out`, so
        // callers must go by the answer.
        if (out->size() + n > kKvlImportMaxBytes) {
            ok = false;
            break;
        }
        out->insert(out->end(), buffer, buffer + n);
    }
    // fread gives 0 both at the end and on an error; ferror tells them apart. An empty file
    // succeeds with no bytes.
    ok = ok && !std::ferror(f);
    std::fclose(f);
    return ok;
}

// The member type of a file kind, 0 for none.
int32_t TypeOfKind(int32_t kind) {
    // Kinds not listed are left to the platform's own mapping. A 0 from there makes the import
    // refuse the file.
    switch (kind) {
    case kKvlFileKindPicture:
    case kKvlFileKindGif:
    case kKvlFileKindPng:
    case kKvlFileKindJpeg:
    case kKvlFileKindBmp: return kMemberTypeBitmap;
    case kKvlFileKindPalette: return kMemberTypePalette;
    case kKvlFileKindSound: return kMemberTypeSound;
    case kKvlFileKindVideo: return kMemberTypeVideo;
    case kKvlFileKindMovie: return kMemberTypeMovie;
    default: return KvlFileKindMemberType(kind);
    }
}

// Copies the bytes into a new handle, null when none could be made. With n 0 nothing is copied, so
// `bytes` may be null for an empty text file.
KvlHandle HandleOf(const void *bytes, size_t n) {
    KvlHandle h = KvlNewHandle(n);
    if (h != nullptr && n != 0) std::memcpy(KvlHandleData(h), bytes, n);
    return h;
}

// Frees what a kind's reader made when no member took it.
struct ImportMedia {
    KvlImage *image = nullptr;
    KvlColorTable *table = nullptr;
    KvlHandle samples = nullptr, header = nullptr, cues = nullptr, text = nullptr;
    // Runs on every return after the struct is set up. A field must therefore be nulled when its
    // media is handed on, or it would be disposed here while the member still uses it.
    ~ImportMedia() {
        KvlImageDispose(image);
        KvlColorTableDispose(table);
        KvlDisposeHandle(samples);
        KvlDisposeHandle(header);
        KvlDisposeHandle(cues);
        KvlDisposeHandle(text);
    }
};

} // namespace

int32_t ImportBytesIntoMember(ScorePlayer *context, uint32_t ref, const char *path, const uint8_t *data, size_t size,
                              int32_t linked, int32_t flags) {
    EngineSession *session = MemberChanges()->playerSession(context);
    if (session == nullptr || GetCastLib(session, MemberRefCastLib(ref)) == nullptr) return 0;
    int32_t n = MemberRefMember(ref);
    // Null data is accepted with size 0, because the vector of an empty file may have no storage.
    if (n < 1 || n > kMaxMemberNumber || (data == nullptr && size != 0)) return 0;
    FileSpec spec{};
    bool haveSpec = path != nullptr && path[0] != '\0' && KvlFileSpecSet(&spec, 1, path);
    if (linked && !haveSpec) return 0;
    int32_t kind = KvlFileKindOf(data, size, haveSpec ? KvlFileSpecName(&spec) : nullptr);
    int32_t type = TypeOfKind(kind);
    if (type == 0) return 0;
    ImportMedia media;
    KvlHandle mediaArg = nullptr;
    // Their meaning depends on the type. A bitmap passes its colour table and a flag word, 1 or,
    // with kImportRemapToStage (0x4) set, 5; other flag bits are masked off. A sound passes its
    // header and cue handles. The rest pass 0.
    intptr_t data1 = 0, data2 = 0;
    switch (type) {
    case kMemberTypeBitmap:
        if (KvlImportImage(data, size, &media.image, &media.table) != 0 || media.image == nullptr) return 0;
        // The image takes the stage's depth, and its palette when asked.
        data2 = 1 | (flags & kImportRemapToStage);
        break;
    case kMemberTypePalette:
        media.table = KvlReadPaletteFile(data, size);
        if (media.table == nullptr) return 0;
        break;
    case kMemberTypeSound: {
        KvlSoundHeader header{};
        if (KvlSoundImportBytes(data, size, &header, &media.samples, &media.cues) != 0 || media.samples == nullptr)
            return 0;
        // The header goes into a handle because the local one ends with this case, before the
        // member is created.
        media.header = HandleOf(&header, sizeof header);
        if (media.header == nullptr) return 0;
        break;
    }
    case kMemberTypeField:
        media.text = HandleOf(data, size);
        if (media.text == nullptr) return 0;
        break;
    case kMemberTypeVideo:
    case kMemberTypeMovie:
        // Their media stay in their files.
        if (!haveSpec) return 0;
        // Forced whatever the caller asked. An unlinked call has not yet been checked for a path,
        // hence the test above.
        linked = 1;
        break;
    default: return 0;
    }
    // Decoding failures have all returned by now, so a file that cannot be read as media leaves
    // the occupant in place.
    if (CastMember *occupant = GetMemberByRef(session, ref); occupant != nullptr && occupant->type != kMemberTypeNone)
        EraseMember(context, session, ref);
    // The member takes the media from here on, also when it cannot be made.
    switch (type) {
    case kMemberTypeBitmap:
        mediaArg = reinterpret_cast<KvlHandle>(media.image);
        data1 = reinterpret_cast<intptr_t>(media.table);
        media.image = nullptr;
        media.table = nullptr;
        break;
    case kMemberTypePalette:
        mediaArg = reinterpret_cast<KvlHandle>(media.table);
        media.table = nullptr;
        break;
    case kMemberTypeSound:
        mediaArg = media.samples;
        data1 = reinterpret_cast<intptr_t>(media.header);
        data2 = reinterpret_cast<intptr_t>(media.cues);
        media.samples = media.header = media.cues = nullptr;
        break;
    // Holds the text of a field. For video and movies it is null, as their cases above made no
    // media.
    default: mediaArg = media.text; break;
    }
    int32_t ok = CreateMember(context, session, ref, type, haveSpec ? &spec : nullptr, mediaArg, linked ? 1 : 0, data1,
                              data2, nullptr);
    // Disposed here whether or not the create worked, with the struct's pointer cleared first so
    // its destructor does not dispose the handle again.
    if (type == kMemberTypeField) {
        media.text = nullptr;
        KvlDisposeHandle(mediaArg); // the field keeps a copy
    }
    if (ok != 1) return 0;
    CastMember *member = GetMemberByRef(session, ref);
    if (member == nullptr) return 0;
    MemberMessage msg = MakeMemberMessage(member, context, kMemberOpImport);
    // The media and creation words went to the create operation, which owns them now.
    msg.arg[2] = reinterpret_cast<intptr_t>(haveSpec ? &spec : nullptr);
    msg.arg[3] = linked;
    CallMemberProc(&msg);
    // Looked up again after the member's procedure has run; a slot found empty now ends the import
    // with 0.
    member = GetMemberByRef(session, ref);
    if (member == nullptr) return 0;
    // Named after the file.
    if (haveSpec) {
        const char *name = KvlFileSpecName(&spec);
        // A name longer than 250 characters is not cut but skipped, and the import still succeeds.
        if (name != nullptr && std::strlen(name) <= 250) SetMemberName(member, name, nullptr);
    }
    const char *format = KvlFileKindFormatName(data, size, kind);
    if (format[0] != '\0') SetMemberMediaFormatName(member, format);
    return 1;
}

int32_t ImportFileIntoMember(ScorePlayer *context, uint32_t ref, const char *path, int32_t linked, int32_t flags) {
    EngineSession *session = MemberChanges()->playerSession(context);
    MovieRecord *movie = ScorePlayerRecord(context);
    FileSpec spec{};
    if (session == nullptr || path == nullptr || !KvlFileSpecSet(&spec, 1, path)) return 0;
    MovieChunkContext ctx = MovieChunkContextOf(movie, session);
    int32_t kind = KvlFileKindOfPath(path);
    // From here on the located `spec` counts, not the caller's `path`: the hook receives it and
    // the file is read from it.
    if (!LocateLinkedFile(&ctx, nullptr, &spec, kind, 0, 0, 1)) return 0;
    auto hook = HostProc<HostMediaImportProc>(PlayerOfSession(session), HR_MEDIA_IMPORT);
    if (hook != nullptr) {
        MovieInstance *instance = movie != nullptr && movie->movie != nullptr ? movie->movie->instance : nullptr;
        int32_t taken = hook(instance, ref, &spec, linked, flags);
        // The hook's answer is returned as it is, so callers may see values other than 0 and 1.
        // After 0 the normal import goes on.
        if (taken != 0) return taken;
    }
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(spec.path, &bytes)) return 0;
    return ImportBytesIntoMember(context, ref, spec.path, bytes.data(), bytes.size(), linked, flags);
}
