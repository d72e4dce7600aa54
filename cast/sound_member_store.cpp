// The sound member handler and the store's side of playing sound members.
#include "cast/sound_member_store.h"

#include <cstring>
#include <string>
#include <vector>

#include "cast/cast_table.h"
#include "cast/media_format.h"
#include "cast/member_edit.h"
#include "cast/member_loading.h"
#include "cast/member_types.h"
#include "chunkfile/config_record.h"
#include "chunkfile/keytable.h"
#include "chunkfile/movie_record.h"
#include "core/base/player_record.h"
#include "core/base/session_errors.h"

#include "platform/clipboard_sound.h"
#include "platform/filespec.h"
#include "platform/stream.h"

// MediaOf casts the member's type data slot to SoundMedia, so the struct must not outgrow it.
static_assert(sizeof(SoundMedia) <= kMemberTypeDataBytes, "sound media fits the slot");

namespace {

constexpr int32_t kSoundFileKind = 4;
constexpr int32_t kFormatNameBytes = 32;
constexpr uint32_t kMaxChunkBytes = 1u << 30;

SoundMedia *MediaOf(CastMember *member) { return reinterpret_cast<SoundMedia *>(member->typeData); }

// The movie a message's member belongs to: the player's, else its cast's.
MovieRecord *RecordOf(const MemberMessage *m) {
    // The player's record takes precedence, so the cast is looked up only without one. The result
    // can be null when the member has neither.
    if (ScorePlayerRecord(m->context) != nullptr) return ScorePlayerRecord(m->context);
    CastLib *cast = CastLibOfMember(m->member);
    return cast != nullptr ? cast->movie : nullptr;
}

// Falls back from the movie's config to the cast's own, and to version 0 when there is no cast.
int32_t ConfigVersionOf(const MemberMessage *m) {
    MovieRecord *record = RecordOf(m);
    if (record != nullptr) return GetConfigVersion(&record->config);
    CastLib *cast = CastLibOfMember(m->member);
    return cast != nullptr ? GetConfigVersion(&cast->config) : 0;
}

bool LinkedPath(MovieRecord *record, CastMember *member, std::string *path) {
    char buffer[4096];
    if (!MemberLinkedReadPath(record, member, buffer, sizeof buffer)) return false;
    *path = buffer;
    return true;
}

// ---- loading from the member's chunks -------------------------------------------------------

// The chunks read for one load, kept until it ends.
struct LoadChunks {
    CastMember *member;
    std::vector<KvlHandle> held;
    bool pending = false; // a chunk has not arrived yet
};

// The callback behind SoundChunkSource. The pointer it gives out must stay valid while
// SoundReadChunk decodes it, so handles read here are kept in the LoadChunks record instead of
// being freed on return.
bool FindChunk(void *context, uint32_t tag, const uint8_t **data, size_t *size) {
    auto *load = static_cast<LoadChunks *>(context);
    ChunkFile *file = MemberChunkFile(load->member);
    // The fallback is taken in three cases: no file, an owner id below 1, or a file without this
    // chunk.
    if (file == nullptr || load->member->ownerId < 1 || FindChunkByTag(file, tag, load->member->ownerId) < 0) {
        // A member that came without a file (a member stream) may hold its
        // foreign data as its generic media.
        KvlHandle generic = load->member->media;
        // The generic media stand in for "ediM" alone; other tags are reported as absent. The
        // handle remains the member's, so it is not added to the held list.
        if (tag != kSoundTagEdiM || generic == nullptr) return false;
        *data = static_cast<const uint8_t *>(KvlHandleData(generic));
        *size = KvlGetHandleSize(generic);
        return true;
    }
    uint32_t n = 0;
    KvlHandle h = nullptr;
    int32_t r = ReadMemberChunk(load->member, tag, &n, nullptr, &h);
    if (r == 2) load->pending = true;
    if (r != 1) return false;
    // LoadSound disposes of these once the load is over.
    load->held.push_back(h);
    static const uint8_t kNothing = 0;
    *data = h != nullptr ? static_cast<const uint8_t *>(KvlHandleData(h)) : &kNothing;
    *size = h != nullptr ? KvlGetHandleSize(h) : 0;
    return true;
}

// Brings an embedded sound's media into memory. A linked sound has no media to load here, so the
// call only settles its loop attribute and succeeds.
int32_t LoadSound(MemberMessage *m) {
    CastMember *member = m->member;
    if (IsMemberLinked(member)) {
        // The file is played as it is; older movies never loop it.
        if (ConfigVersionOf(m) < kSoundLinkedLoopVersion) member->attrFlags |= kSoundAttrNoLoop;
        return 1;
    }
    SoundMedia *media = MediaOf(member);
    // Samples in place mean the member is loaded, so a repeated load costs nothing.
    if (media->samples != nullptr) return 1;
    LoadChunks load{member, {}};
    SoundChunkSource source{&load, &FindChunk};
    char format[kFormatNameBytes + 1] = {0};
    GetMemberMediaFormatName(member, kFormatNameBytes, format);
    // The load may change the format name, which is what happens when it reaches a "snd " chunk.
    // Keeping the old name lets it be written back only if it differs.
    const std::string before = format;
    int32_t error = 0;
    int32_t ok = SoundLoadFromChunks(media, source, format, &error);
    for (KvlHandle h : load.held) KvlDisposeHandle(h);
    // The name is stored even when the load failed, since the chunk found still tells what the
    // format is.
    if (before != format) SetMemberMediaFormatName(member, format);
    if (!ok) return 0;
    member->flags |= kMemberLoaded;
    return 1;
}

// ---- chunks in and out ------------------------------------------------------------------------

bool IsSoundTag(uint32_t tag) {
    for (uint32_t t : kSoundMediaTags)
        if (t == tag) return true;
    return false;
}

// Takes one chunk from a stream, as when a member arrives without a chunk file. arg[1] is the
// stream, arg[2] the tag and arg[3] the byte count. A foreign tag is turned down without an error
// report.
int32_t TakeChunk(MemberMessage *m) {
    CastMember *member = m->member;
    auto *stream = reinterpret_cast<KvlStream *>(m->arg[1]);
    auto tag = static_cast<uint32_t>(m->arg[2]);
    intptr_t count = m->arg[3];
    if (stream == nullptr || count < 0 || !IsSoundTag(tag)) return 0;
    uint64_t size = KvlStreamSize(stream), at = KvlStreamTell(stream);
    // The first test keeps size - at from wrapping. With a stream of 100 bytes at position 40, a
    // count of 60 passes and 61 is refused. Checking before the buffer is made stops a damaged
    // count from causing a huge allocation.
    if (at > size || static_cast<uint64_t>(count) > size - at || static_cast<uint64_t>(count) > kMaxChunkBytes)
        return ReportMemberError(member, kErrIllegalMember) & 0;
    std::vector<uint8_t> bytes(static_cast<size_t>(count));
    if (count > 0 && KvlStreamRead(stream, bytes.data(), bytes.size()) != 0)
        return ReportMemberError(member, kErrIllegalMember) & 0;
    char format[kFormatNameBytes + 1] = {0};
    GetMemberMediaFormatName(member, kFormatNameBytes, format);
    const std::string before = format;
    int32_t error = 0;
    int32_t ok = SoundReadChunk(MediaOf(member), tag, bytes.data(), bytes.size(), format, &error);
    if (before != format) SetMemberMediaFormatName(member, format);
    return ok;
}

// The reverse of TakeChunk, with the byte count returned through arg[3].
int32_t ProduceChunk(MemberMessage *m) {
    CastMember *member = m->member;
    auto *stream = reinterpret_cast<KvlStream *>(m->arg[1]);
    auto tag = static_cast<uint32_t>(m->arg[2]);
    auto *outCount = reinterpret_cast<int32_t *>(m->arg[3]);
    std::vector<uint8_t> bytes;
    // A refusal means the tag isn't a sound tag, so the default handler gets the message.
    if (!SoundWriteChunk(*MediaOf(member), tag, &bytes)) return DefaultMemberProc(m);
    // Given before writing and without needing a stream, so a sender can ask for the size first.
    // It is 0 when this media has nothing to save under the tag, and that still counts as success.
    if (outCount != nullptr) *outCount = static_cast<int32_t>(bytes.size());
    if (stream != nullptr && !bytes.empty() && KvlStreamWrite(stream, bytes.data(), bytes.size()) != 0)
        return ReportMemberError(member, kErrOutOfMemorySaving) & 0;
    return 1;
}

// Bytes the media will take once loaded.
int64_t LoadedBytes(MemberMessage *m) {
    CastMember *member = m->member;
    // A linked member is measured by its file. A negative size, or none, is counted as 0.
    if (IsMemberLinked(member)) {
        int64_t n = LinkedFileSize(RecordOf(m), member);
        return n > 0 ? n : 0;
    }
    SoundMedia *media = MediaOf(member);
    // A size already recorded from reading the media is used as it is, which saves the chunk
    // lookups.
    if (media->size != 0) return media->size;
    ChunkFile *file = MemberChunkFile(member);
    if (file == nullptr || member->ownerId < 1) return 0;
    auto has = [&](uint32_t tag) { return FindChunkByTag(file, tag, member->ownerId) >= 0; };
    auto size = [&](uint32_t tag) { return static_cast<int64_t>(ChunkSizeByTag(file, tag, member->ownerId)); };
    // A foreign chunk holds the whole sound, so its size is the answer alone. The split form is
    // added up: a header of 100, samples of 44100 and cue points of 40 give 44240.
    if (has(kSoundTagSnd)) return size(kSoundTagSnd);
    if (has(kSoundTagEdiM)) return size(kSoundTagEdiM);
    return (has(kSoundTagSndH) ? size(kSoundTagSndH) : 0) + (has(kSoundTagSndS) ? size(kSoundTagSndS) : 0) +
           (has(kSoundTagCupt) ? size(kSoundTagCupt) : 0);
}

// ---- copies ---------------------------------------------------------------------------------------

int32_t DuplicateSound(CastMember *member) {
    // Every handle is the source's until its copy is made: copies are made
    // first, so that a failure frees only copies.
    SoundMedia *media = MediaOf(member);
    // The type record is included because it too is a handle, which the two members would
    // otherwise share and both free.
    KvlHandle *fields[5] = {&media->samples, &media->header, &media->cues, &media->foreign, &member->typeRecord};
    KvlHandle copies[5] = {};
    bool ok = true;
    // Fields that are null stay null and don't count as failures.
    for (int32_t i = 0; i < 5; ++i) {
        if (*fields[i] == nullptr) continue;
        copies[i] = KvlDuplicateHandle(*fields[i]);
        ok = ok && copies[i] != nullptr;
    }
    // After a failure each field is set to null, whether or not its copy was made. The source's
    // handles must not stay in the duplicate, or erasing it would free media the source still
    // uses.
    for (int32_t i = 0; i < 5; ++i) {
        if (!ok) KvlDisposeHandle(copies[i]);
        *fields[i] = ok ? copies[i] : nullptr;
    }
    if (!ok) media->size = 0;
    return ok ? 1 : 0;
}

// ---- the clipboard, export and import ------------------------------------------------------------

// {kind, sub-kind, data handle, two result words} of an export or import.
struct MediaRequest {
    intptr_t kind, format, data, word4, word5;
};
constexpr intptr_t kSoundRequestKind = 4;
constexpr int32_t kRequestBadKind = 2, kRequestBadFormat = 3, kRequestFailed = 5, kRequestNoData = 6;

// The media in memory, read in first when they are not.
SoundMedia *MediaInMemory(MemberMessage *m) {
    // The result of the load is not passed on. Callers get the media struct either way, and a
    // failed load shows up as a missing header.
    LoadMemberIfNeeded(m->context, m->member);
    return MediaOf(m->member);
}

// Takes a sound given as parts in: the member's media become copies of them
// and its format code is stored. 1/0.
int32_t TakeSoundParts(MemberMessage *m, KvlSoundParts *parts) {
    CastMember *member = m->member;
    KvlHandle header = nullptr;
    // SoundImportMedia works on handles, so the header is wrapped in one for the call. Without a
    // header the handle stays null.
    if (parts->hasHeader) {
        header = KvlNewHandle(sizeof(KvlSoundHeader));
        if (header == nullptr) return 0;
        std::memcpy(KvlHandleData(header), &parts->header, sizeof(KvlSoundHeader));
    }
    int32_t ok = SoundImportMedia(MediaOf(member), parts->samples, header, parts->cues);
    // The import made its own copy, so this one goes whatever the result. The parts themselves are
    // freed by the caller.
    KvlDisposeHandle(header);
    if (!ok) return 0;
    // Parts without samples leave the loaded flag as it was.
    if (MediaOf(member)->samples != nullptr) member->flags |= kMemberLoaded;
    StoreMemberMediaFormatCode(member, parts->formatCode);
    MemberChanged(m->context, member, kChangeMedia);
    return 1;
}

// A linked sound is refused here and in the paste below: its media belong to the file, not to the
// member.
int32_t CopySoundToClipboard(MemberMessage *m) {
    if (IsMemberLinked(m->member)) return 0;
    SoundMedia *media = MediaInMemory(m);
    return KvlClipboardPutSound(MemberMediaFormatCode(m->member), SoundMediaHeader(*media), media->cues, media->samples)
               ? 1
               : 0;
}

int32_t PasteSoundFromClipboard(MemberMessage *m) {
    if (IsMemberLinked(m->member)) return 0;
    KvlSoundParts parts;
    if (!KvlClipboardGetSound(&parts)) return 0;
    // The member now holds copies, so the parts can be freed whether or not they were accepted.
    int32_t ok = TakeSoundParts(m, &parts);
    KvlSoundPartsFree(&parts);
    return ok;
}

// Export and import requests: kind 4, sub-kinds 4 and 8 (one form for both).
int32_t SoundMediaRequest(MemberMessage *m, bool import) {
    // Unlike the handlers around it, this returns 0 for success and a reason code otherwise.
    // SoundMemberProc puts the code in arg[1] and turns it into the usual 1 or 0.
    auto *req = reinterpret_cast<MediaRequest *>(m->arg[0]);
    if (req == nullptr) return kRequestNoData;
    if (req->kind != kSoundRequestKind) return kRequestBadKind;
    if (req->format != 4 && req->format != 8) return kRequestBadFormat;
    // Export packs format code, header, cue points and samples into one block, the form that
    // import unpacks.
    if (!import) {
        SoundMedia *media = MediaInMemory(m);
        std::vector<uint8_t> block;
        if (!KvlSoundPack(MemberMediaFormatCode(m->member), SoundMediaHeader(*media), media->cues, media->samples,
                          &block))
            return kRequestFailed;
        KvlHandle h = KvlNewHandle(block.size());
        if (h == nullptr) return kRequestFailed;
        std::memcpy(KvlHandleData(h), block.data(), block.size());
        // The new handle passes to the sender of the request; nothing here frees it.
        req->data = reinterpret_cast<intptr_t>(h);
        return 0;
    }
    // Import only reads this handle and doesn't dispose of it, so it remains the sender's.
    auto h = reinterpret_cast<KvlHandle>(req->data);
    if (h == nullptr) return kRequestNoData;
    KvlSoundParts parts;
    if (KvlSoundUnpack(static_cast<const uint8_t *>(KvlHandleData(h)), KvlGetHandleSize(h), &parts) != 0)
        return kRequestFailed;
    int32_t ok = TakeSoundParts(m, &parts);
    KvlSoundPartsFree(&parts);
    return ok ? 0 : kRequestFailed;
}

// ---- properties -------------------------------------------------------------------------------

// The header properties are answered from: the member's, or its linked file's.
struct HeaderFor {
    // Not filled until have is true, so the field must not be read before that flag is tested.
    KvlSoundHeader header;
    KvlHandle cues = nullptr; // of a linked file
    bool have = false;
    ~HeaderFor() { KvlDisposeHandle(cues); }
};

// Finds the header for a member of either sort. A linked member's file is read anew on each call;
// an embedded member is loaded first if need be. When nothing is found, have stays false and the
// header properties answer 0.
void FindHeader(MemberMessage *m, HeaderFor *out) {
    CastMember *member = m->member;
    if (IsMemberLinked(member)) {
        std::string path;
        if (LinkedPath(RecordOf(m), member, &path) && ImportLinkedSound(path.c_str(), &out->header, &out->cues) == 0)
            out->have = true;
        return;
    }
    LoadMemberIfNeeded(m->context, member);
    const SoundMedia *media = MediaOf(member);
    if (const KvlSoundHeader *h = SoundMediaHeader(*media)) {
        // This is a copy because two of its words may be replaced below, and the member's own
        // header has to keep describing the compressed data.
        out->header = *h;
        out->have = true;
        if (KvlSoundHeaderIsCompressed(*h)) {
            // The frame count and sample size of compressed samples are
            // those of the header the codec service converts them to.
            KvlHandle data = media->foreign != nullptr ? media->foreign : media->samples;
            KvlSoundHeader converted;
            if (data != nullptr && KvlSoundConvertHeader(*h, static_cast<const uint8_t *>(KvlHandleData(data)),
                                                         KvlGetHandleSize(data), &converted) == 0) {
                // These two words alone are taken over; rate and channel count remain those of the
                // compressed header. If the conversion fails, the header is used as stored.
                out->header.word[kSndWordFrames] = converted.word[kSndWordFrames];
                out->header.word[kSndWordSampleBits] = converted.word[kSndWordSampleBits];
            }
        }
    }
}

// Fills the value record for one property. The record is cleared at the start, so words a property
// doesn't use come back as 0.
int32_t GetSoundProperty(MemberMessage *m) {
    CastMember *member = m->member;
    auto property = static_cast<int32_t>(m->arg[0]);
    auto *value = reinterpret_cast<SnvMemberValue *>(m->arg[1]);
    if (value == nullptr) return 0;
    std::memset(value, 0, sizeof *value);
    bool noLoop = (member->attrFlags & kSoundAttrNoLoop) != 0;
    // Answered ahead of FindHeader, so asking about looping neither loads the media nor opens a
    // linked file.
    if (property == kSoundPropLoop) {
        value->word[0] = noLoop ? 0 : 1;
        return 1;
    }
    HeaderFor found;
    // Also needed by the properties further down: it is this call that loads the member's media or
    // reads a linked file's cue points.
    FindHeader(m, &found);
    int64_t answer = 0;
    if (SoundPropertyFromHeader(found.have ? &found.header : nullptr, noLoop, property, &answer)) {
        value->word[0] = static_cast<SnvWord>(answer);
        return 1;
    }
    SoundMedia *media = MediaOf(member);
    if (property == kSoundPropCueList) {
        KvlHandle source = IsMemberLinked(member) ? found.cues : media->cues;
        // The caller gets a copy of its own. A linked file's list is disposed of with the
        // HeaderFor on return, and an embedded list belongs to the member. Having no list is a
        // valid answer of 0.
        KvlHandle copy = source != nullptr ? KvlDuplicateHandle(source) : nullptr;
        if (source != nullptr && copy == nullptr) return 0;
        value->word[0] = reinterpret_cast<SnvWord>(copy);
        return 1;
    }
    if (property == kSoundPropMedia && !IsMemberLinked(member)) {
        // The format code of the member's foreign media (0: the samples are
        // in this layer's own encoding). The caller owns the copies.
        value->word[0] = static_cast<SnvWord>(MemberMediaFormatCode(member));
        // Words 1 to 3 receive samples, header and cue points in this order, after the format code
        // in word 0.
        KvlHandle handles[3] = {media->samples, media->header, media->cues};
        for (int32_t i = 0; i < 3; ++i) {
            KvlHandle copy = handles[i] != nullptr ? KvlDuplicateHandle(handles[i]) : nullptr;
            if (handles[i] != nullptr && copy == nullptr) {
                // Undoes the copies made so far. If the cue points fail at i = 2, words 1 and 2
                // hold the samples and the header and are freed; at i = 0 the loop doesn't run.
                // The record is then cleared so that no freed handle is returned.
                for (int32_t k = 1; k <= i; ++k) KvlDisposeHandle(reinterpret_cast<KvlHandle>(value->word[k]));
                std::memset(value, 0, sizeof *value);
                return 0;
            }
            value->word[1 + i] = reinterpret_cast<SnvWord>(copy);
        }
        return 1;
    }
    return 0;
}

// Loop and media are the two properties that can be set; the rest return 0. Media can't be set on
// a linked member.
int32_t SetSoundProperty(MemberMessage *m) {
    CastMember *member = m->member;
    auto property = static_cast<int32_t>(m->arg[0]);
    auto *value = reinterpret_cast<SnvMemberValue *>(m->arg[1]);
    if (value == nullptr) return 0;
    if (property == kSoundPropLoop) {
        // The property and the attribute have opposite senses: a non-zero value clears the no-loop
        // flag.
        if (value->word[0] != 0) member->attrFlags &= ~kSoundAttrNoLoop;
        else member->attrFlags |= kSoundAttrNoLoop;
        MemberChanged(m->context, member, kChangeAttributes);
        return 1;
    }
    if (property == kSoundPropMedia && !IsMemberLinked(member)) {
        // {format code, handle of a WAV or AIFF file's bytes}
        auto data = reinterpret_cast<KvlHandle>(value->word[1]);
        if (data == nullptr) return 0;
        KvlSoundHeader h;
        KvlHandle samples = nullptr, cues = nullptr;
        // The file is parsed before the member is touched, so bytes that can't be imported leave
        // its present sound alone.
        if (KvlSoundImportBytes(static_cast<const uint8_t *>(KvlHandleData(data)), KvlGetHandleSize(data), &h, &samples,
                                &cues) != 0)
            return 0;
        KvlHandle header = KvlNewHandle(sizeof h);
        int32_t ok = header != nullptr;
        if (ok) {
            std::memcpy(KvlHandleData(header), &h, sizeof h);
            ok = SoundImportMedia(MediaOf(member), samples, header, cues);
        }
        // SoundImportMedia has taken copies, so these are freed on success and failure alike. The
        // caller's data handle is not disposed of.
        KvlDisposeHandle(samples);
        KvlDisposeHandle(cues);
        KvlDisposeHandle(header);
        if (!ok) return 0;
        member->flags |= kMemberLoaded;
        StoreMemberMediaFormatCode(member, static_cast<uint32_t>(value->word[0]));
        MemberChanged(m->context, member, kChangeMedia);
        return 1;
    }
    return 0;
}

} // namespace

// ---- the lookup the sound channels play members through -----------------------------------------

namespace {

// What a view points at lives here until the next find.
// Made once and never destroyed: shut-down run from a static destructor still finds it.
std::string &g_linkedPath = *new std::string;
char g_name[96];

} // namespace

// Gives the sound channels a view of a member without copying its media. A return of 1 means the
// member exists and is a sound, not that it can be played: the view's media may be unset after a
// failed load, and linkedPath is null when no path was found.
int32_t FindSoundMember(MovieRecord *record, ScorePlayer *player, uint32_t ref, SoundMemberView *out) {
    CastMember *member = record != nullptr ? GetMemberByMovieRef(record, ref) : nullptr;
    if (member == nullptr || member->type != kMemberTypeSound) return 0;
    *out = SoundMemberView{};
    out->ref = ref;
    out->linked = IsMemberLinked(member) != 0;
    // A pointer into the member, so the view follows later changes, including the one LoadSound
    // may make just below.
    out->attributeFlags = &member->attrFlags;
    out->name = FormatMemberRefName(member, g_name);
    out->configVersion = static_cast<uint16_t>(GetConfigVersion(&record->config));
    if (out->linked) {
        // LoadSound takes a message, so one is built for the direct call.
        MemberMessage m = MakeMemberMessage(member, player, kMemberOpLoad);
        LoadSound(&m); // the no-loop rule of older movies
        out->linkedPath = LinkedPath(record, member, &g_linkedPath) ? g_linkedPath.c_str() : nullptr;
    } else if (LoadMemberIfNeeded(player, member)) {
        out->media = MediaOf(member);
    }
    return 1;
}

void TouchSoundMember(MovieRecord *record, uint32_t ref) {
    CastMember *member = record != nullptr ? GetMemberByMovieRef(record, ref) : nullptr;
    if (member != nullptr) TouchMemberPurgeList(member);
}

SoundMedia *SoundMediaOf(CastMember *member) {
    // The type test matters because another type keeps a different struct in the same slot.
    return member != nullptr && member->type == kMemberTypeSound ? MediaOf(member) : nullptr;
}

// The entry point for messages to a sound member. Results are 1 or 0, and what the argument slots
// mean depends on the operation.
int32_t SoundMemberProc(MemberMessage *m) {
    CastMember *member = m->member;
    SoundMedia *media = MediaOf(member);
    switch (m->op) {
    case kMemberOpCreate: {
        auto samples = reinterpret_cast<KvlHandle>(m->arg[1]);
        auto header = reinterpret_cast<KvlHandle>(m->arg[4]);
        auto cues = reinterpret_cast<KvlHandle>(m->arg[5]);
        bool loops = false;
        int32_t ok = SoundInitMedia(media, samples, header, cues, &loops);
        // The attribute starts as no-loop and is cleared if the import worked and found a loop, so
        // a failed import ends up as no-loop.
        member->attrFlags |= kSoundAttrNoLoop;
        if (ok && loops) member->attrFlags &= ~kSoundAttrNoLoop;
        KvlDisposeHandle(samples);
        KvlDisposeHandle(header);
        KvlDisposeHandle(cues);
        // The message's handles are used up here. Clearing the slots keeps the default handler and
        // the sender from touching freed handles.
        m->arg[1] = m->arg[4] = m->arg[5] = 0;
        // The default handler is called first, so it runs even when the import failed; the result
        // needs both to succeed.
        return DefaultMemberProc(m) && ok;
    }
    case kMemberOpErase:
        SoundMediaFree(media);
        // Erasing also drops the type record. Unloading below keeps it, because it isn't part of
        // the media that a later load brings back.
        KvlDisposeHandle(member->typeRecord);
        member->typeRecord = nullptr;
        return 1;
    case kMemberOpDuplicate: return DuplicateSound(member);
    case kMemberOpLoad: return LoadSound(m);
    case kMemberOpTakeChunk: return TakeChunk(m);
    case kMemberOpProduceChunk: return ProduceChunk(m);
    case kMemberOpUnload:
        SoundMediaFree(media);
        // With the samples gone and the flag cleared, the next load reads the chunks again.
        member->flags &= ~kMemberLoaded;
        return 1;
    case kMemberOpMemoryNow: {
        if (auto *total = reinterpret_cast<int64_t *>(m->arg[0]))
            *total += static_cast<int64_t>(SoundMediaBytes(*media) + KvlGetHandleSize(media->foreign) +
                                           KvlGetHandleSize(member->typeRecord));
        return DefaultMemberProc(m);
    }
    case kMemberOpMemoryLoaded:
        if (auto *total = reinterpret_cast<int64_t *>(m->arg[0])) *total += LoadedBytes(m);
        return 1;
    case kMemberOpLinkedFileKind:
        if (m->arg[0] != 0) *reinterpret_cast<int32_t *>(m->arg[0]) = kSoundFileKind;
        return 1;
    case kMemberOpCountMediaTags:
        if (IsMemberLinked(member)) return DefaultMemberProc(m);
        // Must agree with the number of tags listed by the next case, the five of kSoundMediaTags.
        if (m->arg[0] != 0) *reinterpret_cast<int32_t *>(m->arg[0]) = 5;
        return 1;
    case kMemberOpListMediaTags: {
        if (IsMemberLinked(member)) return DefaultMemberProc(m);
        auto *count = reinterpret_cast<int32_t *>(m->arg[0]);
        auto tags = reinterpret_cast<KvlHandle>(m->arg[1]);
        for (uint32_t tag : kSoundMediaTags)
            if (!AppendMediaTag(tags, count, tag)) return 0;
        return 1;
    }
    case kMemberOpReadTypeRecord:
    case kMemberOpWriteTypeRecord:
        // A sound's type record is kept as its bytes.
        return OpaqueMemberProc(m);
    case kMemberOpCopyToClipboard: return CopySoundToClipboard(m);
    case kMemberOpPasteFromClipboard: return PasteSoundFromClipboard(m);
    case kMemberOpExportMedia:
    case kMemberOpImportMedia: {
        int32_t rc = SoundMediaRequest(m, m->op == kMemberOpImportMedia);
        if (m->arg[1] != 0) *reinterpret_cast<int32_t *>(m->arg[1]) = rc;
        return rc == 0 ? 1 : 0;
    }
    case kMemberOpGetProperty: return GetSoundProperty(m);
    case kMemberOpSetProperty: return SetSoundProperty(m);
    case kMemberOpCompareMedia: {
        auto *other = reinterpret_cast<CastMember *>(m->arg[0]);
        // A member of another type makes the request fail without a verdict, so the sender has to
        // look at the return value before reading the result.
        if (other == nullptr || m->arg[1] == 0 || other->type != kMemberTypeSound) return 0;
        *reinterpret_cast<int32_t *>(m->arg[1]) = SoundMediaEqual(*media, *MediaOf(other)) ? 1 : 0;
        return 1;
    }
    default: return DefaultMemberProc(m);
    }
}
