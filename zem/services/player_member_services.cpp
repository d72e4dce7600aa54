/*
 * Serves an Annex's requests for chunks, cast members, sounds and movie files. The member calls
 * resolve a movie object and a {cast, member} pair through GivenMember, enter the movie with
 * AnnexMovieGuard and, where media is read, hold the member with MemberUse until they return.
 * Results leave as streams, handles or caller-sized buffers, and out parameters are cleared first
 * so a failure does not leave stale values. PlayerDescribeMovieFile instead sets up a temporary
 * session and movie to look into a file. QueryExternalFlag stands apart and asks an outside
 * component a single question.
 */
#include "zem/services/player_member_services.h"

#include <cstring>
#include <vector>

#include "cast/cast_table.h"
#include "cast/font_lookup.h"
#include "cast/media_format.h"
#include "cast/member_loading.h"
#include "cast/members.h"
#include "cast/sound_member.h"
#include "cast/sound_member_store.h"
#include "chunkfile/chunk_stream.h"
#include "chunkfile/config_record.h"
#include "chunkfile/container.h"
#include "chunkfile/movie_chunks.h"
#include "chunkfile/movie_load.h"
#include "chunkfile/movie_record.h"
#include "core/base/context.h"
#include "core/base/engine.h"
#include "score/score_player.h"
#include "zem/annex/annex_calls.h"
#include "zem/annex/annex_sound_channels.h"
#include "zem/component/class_registry.h"
#include "zem/component/file_stream.h"
#include "zem/component/memory_stream.h"
#include "zem/component/registry.h"
#include "zem/component/zem_objects.h"
#include "zem/services/player_services.h"
#include "zem/services/scripting_services.h"

#include "platform/clipboard.h"
#include "platform/clipboard_sound.h"
#include "platform/filespec.h"
#include "platform/memory.h"
#include "platform/sound.h"

// PlayerChunkStream builds a ChunkStream directly in memory that the Annex provides, so a cursor
// that outgrew SNV_CHUNK_STREAM_BYTES would overwrite what lies behind it.
static_assert(sizeof(ChunkStream) <= SNV_CHUNK_STREAM_BYTES, "the Annex's chunk-stream storage holds the cursor");
static_assert(alignof(ChunkStream) <= alignof(SnvChunkStreamStorage), "and is aligned for it");

namespace {

// An object's first word points to its method table. Nothing checks the type, so the caller must
// name the table that matches the interface the object was obtained with.
template <typename M> const M *Methods(void *object) { return *static_cast<const M *const *>(object); }

PlaybackSession *CurrentSession() {
    PlaybackSession *session = nullptr;
    FindCurrentContext(nullptr, nullptr, nullptr, &session, nullptr, nullptr, nullptr);
    return session;
}

HostPlayer *CurrentHost() {
    PlaybackSession *session = CurrentSession();
    // The session at work names its own player; GetCurrentPlayer is asked only when no session is
    // current.
    if (session != nullptr) return reinterpret_cast<HostPlayer *>(session->word[PS_PLAYER]);
    return GetCurrentPlayer();
}

// The member a movie object and a pair {cast index, member number} name.
struct GivenMember {
    ScorePlayer *player = nullptr;
    CastMember *member = nullptr;
    // Stands until the lookup has run, so a null movie object or pair leaves with this code.
    // Callers must test result before using player or member.
    SnvResult result = SNV_E_BAD_ARGUMENT;
    GivenMember(void *movieObject, const int32_t pair[2]) {
        if (movieObject == nullptr || pair == nullptr) return;
        result = MovieOfObject(movieObject, &player);
        if (result != SNV_OK) return;
        // The cast index goes into the low 16 bits and the member number into the high 16: {1, 5}
        // becomes 0x00050001. The mask keeps a negative or large cast index from spilling into the
        // member number.
        const uint32_t ref = (static_cast<uint32_t>(pair[0]) & 0xFFFF) | (static_cast<uint32_t>(pair[1]) << 16);
        member = GetMemberByMovieRef(player->record, ref);
        result = member != nullptr ? SNV_OK : SNV_E_BAD_ARGUMENT;
    }
};

// A member's use held for the length of a call.
struct MemberUse {
    CastMember *member;
    bool held;
    // Only an answer of 1 counts as held, and the destructor gives back only what was held.
    // Copying is deleted because a copy would release the same use twice.
    MemberUse(ScorePlayer *player, CastMember *m) : member(m), held(UseMember(player, m) == 1) {}
    ~MemberUse() {
        if (held) UnuseMember(member);
    }
    MemberUse(const MemberUse &) = delete;
    MemberUse &operator=(const MemberUse &) = delete;
};

// The copy belongs to the caller. Null comes back for a null handle and for a failed allocation;
// an empty handle gives an empty copy.
KvlHandle CopyOf(KvlHandle h) {
    if (h == nullptr) return nullptr;
    const size_t n = KvlGetHandleSize(h);
    KvlHandle copy = KvlNewHandle(n);
    if (copy != nullptr && n != 0) std::memcpy(KvlHandleData(copy), KvlHandleData(h), n);
    return copy;
}

// The outside converter that takes a sound block for a target.
struct SoundTargetMethods {
    SNV_UNKNOWN_SLOTS;
    // Keeps the place of slot 3; without it take would move up and the call would reach the wrong
    // function.
    SnvResult (*unused3)(void *self);
    SnvResult (*take)(void *self, void *resource, int32_t a, int32_t b, intptr_t c, intptr_t d, void *target); // 4
};

} // namespace

// 5: a stream over one chunk, its cursor in the Annex's storage.
SnvResult PlayerChunkStream(void *, void *chunkFile, int32_t index, void *storage, void **stream, uint32_t *tag,
                            uint32_t *size) {
    if (stream != nullptr) *stream = nullptr;
    if (tag != nullptr) *tag = 0;
    if (size != nullptr) *size = 0;
    auto *file = static_cast<ChunkFile *>(chunkFile);
    // The storage comes from outside as a bare pointer, so its alignment is checked at run time;
    // the assertions above cover only the declared storage type.
    if (file == nullptr || storage == nullptr || stream == nullptr ||
        reinterpret_cast<uintptr_t>(storage) % alignof(ChunkStream) != 0)
        return SNV_E_BAD_ARGUMENT;
    uint32_t t = 0, n = 0;
    if (index < 0 || GetChunkTagAndSize(file, index, &t, &n) != 0) return SNV_E_CHUNK_INDEX;
    // The cursor is built in the caller's storage and not allocated here, so that storage must
    // stay in place while the stream is in use.
    auto *cursor = static_cast<ChunkStream *>(storage);
    *cursor = ChunkStream{};
    ChunkStreamOnChunkFile(cursor, file, static_cast<int32_t>(ChunkFileImapVersion(file)));
    void *made = NewMemoryStreamOnData(cursor, index, 0);
    if (made == nullptr) return SNV_E_OUT_OF_MEMORY;
    *stream = made;
    // Tag and size are handed out only once the stream exists; after a failure they still read 0.
    if (tag != nullptr) *tag = t;
    if (size != nullptr) *size = n;
    return SNV_OK;
}

// 6: the member's stored record, as a save writes it, onto the stream.
SnvResult PlayerWriteMemberRecord(void *, void *movie, const int32_t member[2], void *stream) {
    if (stream == nullptr) return SNV_E_BAD_ARGUMENT;
    GivenMember given(movie, member);
    if (given.result != SNV_OK) return given.result;
    AnnexMovieGuard guard(given.player);
    KvlHandle record = WriteMemberRecord(given.member, MovieCharMap(given.player->record), 1);
    if (record == nullptr) return SNV_E_OUT_OF_MEMORY;
    uint32_t written = 0;
    // The stream's own result becomes the answer. The record is disposed before returning, whether
    // or not the write succeeded.
    const SnvResult r = Methods<SnvStreamMethods>(stream)->write(
        stream, KvlHandleData(record), static_cast<uint32_t>(KvlGetHandleSize(record)), &written);
    KvlDisposeHandle(record);
    return r;
}

// 9: a sound member as one sound block ('snd '): its format code, header,
// cue points and samples. A target is handed the block through the outside
// converter when one is installed; the block is disposed otherwise.
SnvResult PlayerSoundResource(void *, void *movie, const int32_t member[2], void *target, uint32_t *type,
                              uint32_t *size) {
    if (type != nullptr) *type = 0;
    if (size != nullptr) *size = 0;
    GivenMember given(movie, member);
    if (given.result != SNV_OK) return given.result;
    AnnexMovieGuard guard(given.player);
    // Declared after the guard, so it is destroyed first: the member is given back while the movie
    // guard is still in force. The media read below is valid only while this use is held.
    MemberUse use(given.player, given.member);
    if (!use.held) return SNV_E_REFUSED;
    if (given.member->type != kMemberTypeSound) return SNV_E_BAD_ARGUMENT;
    const SoundMedia *media = SoundMediaOf(given.member);
    const KvlSoundHeader *header = media != nullptr ? SoundMediaHeader(*media) : nullptr;
    std::vector<uint8_t> block;
    // Missing media, a missing header and a failed packing share one code. The two null tests must
    // come first, since the packing call dereferences media.
    if (media == nullptr || header == nullptr ||
        !KvlSoundPack(MemberMediaFormatCode(given.member), header, media->cues, media->samples, &block))
        return SNV_E_OUT_OF_MEMORY;
    KvlHandle resource = KvlNewHandle(block.size());
    if (resource == nullptr) return SNV_E_OUT_OF_MEMORY;
    std::memcpy(KvlHandleData(resource), block.data(), block.size());
    // Type and size are reported before the converter is tried, so a caller passing no target can
    // use this call just to learn them.
    if (type != nullptr) *type = kKvlClipSound;
    if (size != nullptr) *size = static_cast<uint32_t>(block.size());
    if (target != nullptr) {
        static const SnvGuid kConverterClass =
            SNV_GUID(0xF3C0E046, 0x33C0, 0x11CF, 0xB9, 0x6E, 0x08, 0x00, 0x07, 0x16, 0x0D, 0xC3);
        static const SnvGuid kConverterIid =
            SNV_GUID(0x0D191616, 0x421C, 0x11D0, 0x92, 0x0F, 0x08, 0x00, 0x07, 0x16, 0x0D, 0xC3);
        void *converter = nullptr;
        // A converter that is not installed is no error: the block is disposed below and the call
        // still answers SNV_OK.
        if (ZemCreateInstance(AsZemGuid(&kConverterClass), AsZemGuid(&kConverterIid), &converter) == SNV_OK &&
            converter != nullptr) {
            const auto *m = Methods<SoundTargetMethods>(converter);
            // When take succeeds the handle belongs to the receiver, and clearing it here keeps
            // the code below from disposing it a second time. On refusal it is still ours to
            // dispose.
            if (m->take(converter, resource, 1, 1, 0, 0, target) == SNV_OK) resource = nullptr;
            m->release(converter);
        }
    }
    if (resource != nullptr) KvlDisposeHandle(resource);
    return SNV_OK;
}

// 19: a movie file's version, stage rect, colour depth and its two
// information texts, read without playing it.
SnvResult PlayerDescribeMovieFile(void *, const char *path, int32_t *version, int32_t rect[4], int32_t *depth,
                                  char *text1, char *text2) {
    if (version != nullptr) *version = 0;
    if (rect != nullptr) std::memset(rect, 0, 4 * sizeof(int32_t));
    if (depth != nullptr) *depth = 0;
    if (text1 != nullptr) text1[0] = 0;
    if (text2 != nullptr) text2[0] = 0;
    FileSpec spec;
    HostPlayer *host = CurrentHost();
    // An unusable path, a missing host or a file the Annex may not reach answers SNV_OK with the
    // zeros set above, so the caller must judge by the values and not by the result.
    if (path == nullptr || host == nullptr || !KvlFileSpecSet(&spec, SNV_LOCATION_LOCAL, path) ||
        !AnnexMayReachFile(&spec))
        return SNV_OK;
    // A session and movie of their own, gone afterwards: the description and
    // then the configuration's colour depth.
    PlaybackSession session{};
    if (OpenSession(&session, host, 0) != 1) return SNV_OK;
    MovieInstance instance{};
    std::vector<uint8_t> description(kMovieDescriptionSize);
    int32_t ok = 0;
    ConfigRecord config{};
    if (MovieInstanceCreate(&instance, &session, 0, 0, nullptr, nullptr, 0) == 1) {
        auto *movie = reinterpret_cast<EngineMovie *>(instance.word[MI_ENGINE_MOVIE]);
        ScorePlayer *p = ScorePlayerOfMovie(movie);
        if (p != nullptr && p->record != nullptr) {
            // The scope closes with this block, before the movie instance it refers to is
            // disposed.
            MovieContextScope scope(movie);
            ok = PeekMovieFile(p, &spec, description.data());
            if (ok) {
                FileSpec real = spec;
                int32_t compressed = 0;
                // The file is opened a second time for the colour depth, which is taken from the
                // configuration and not from the description. It is read-only and closed again
                // before the instance goes.
                if (OpenContainerRef(movie->session, &p->record->fileRef, &real, 0, kLoadReadOnly) == kFileOk) {
                    // A failed read may have filled part of the record, so it is replaced by a
                    // blank one. The description stays usable either way.
                    if (!ReadConfigChunk(movie->session, &config, &p->record->fileRef, &real, &compressed))
                        config = ConfigRecord{};
                    CloseFileRef(&p->record->fileRef);
                }
            }
        }
        MovieInstanceDispose(&instance, 0);
    }
    // Reached also when the movie could not be created, so an opened session does not stay behind.
    // What is needed later lies in description and config, which do not depend on it.
    CloseSession(&session);
    if (!ok) return SNV_OK;
    uint32_t level = 0;
    // Copied out with memcpy because the description is a plain byte buffer; the version is its
    // first four bytes.
    std::memcpy(&level, description.data(), 4);
    if (version != nullptr) *version = static_cast<int32_t>(level);
    if (rect != nullptr) {
        // The description holds the rect as four signed 16-bit values. They are widened one by one
        // in stored order, so -1 stays -1.
        int16_t stored[4];
        std::memcpy(stored, description.data() + kMovieDescriptionStageRect, sizeof stored);
        for (int i = 0; i < 4; ++i) rect[i] = stored[i];
    }
    if (depth != nullptr) *depth = config.stageDepth;
    // Each text buffer takes at most SNV_MOVIE_TEXT_BYTES - 1 characters and a NUL.
    const size_t kTextAt[2] = {kMovieDescriptionTextA, kMovieDescriptionTextB};
    char *out[2] = {text1, text2};
    for (int i = 0; i < 2; ++i) {
        if (out[i] == nullptr) continue;
        const uint8_t *item = description.data() + kTextAt[i];
        // A text that fills its field has no NUL, hence the bounded length. A second cut then fits
        // it to the caller's buffer, which must hold SNV_MOVIE_TEXT_BYTES.
        size_t n = strnlen(reinterpret_cast<const char *>(item), kMovieDescriptionTextBytes);
        if (n > SNV_MOVIE_TEXT_BYTES - 1) n = SNV_MOVIE_TEXT_BYTES - 1;
        std::memcpy(out[i], item, n);
        out[i][n] = 0;
    }
    return SNV_OK;
}

// 21: a sound member's sound as a stream: a linked member's file, or the
// member's own samples with their header (and, for uncompressed samples, a
// copy of its cue list).
SnvResult PlayerOpenSoundStream(void *, void *movie, const int32_t member[2], void *header, void **stream, void **aux) {
    if (stream != nullptr) *stream = nullptr;
    if (aux != nullptr) *aux = nullptr;
    if (stream == nullptr) return SNV_E_BAD_ARGUMENT;
    GivenMember given(movie, member);
    if (given.result != SNV_OK) return given.result;
    if (given.member->type != kMemberTypeSound) return SNV_E_BAD_ARGUMENT;
    AnnexMovieGuard guard(given.player);
    // For a linked member the file itself is the stream: header is left untouched and aux stays
    // null, so the caller cannot expect a sound header in this case.
    if (IsMemberLinked(given.member)) {
        FileSpec spec;
        if (GetMemberLinkedFile(given.player->record, given.member, &spec, 0) != 1 || !AnnexMayReachFile(&spec))
            return SNV_E_REFUSED;
        ZemFileObject *file = nullptr;
        if (ZemCreateFileObject(&kZemLocalFileClass, &kZemFileObjectInterface, &file) != 0 || file == nullptr)
            return SNV_E_REFUSED;
        // The first byte holds 255 and the path starts at name + 1, which is why both limits
        // passed below are counted without that byte.
        uint8_t name[1 + SNV_FILESPEC_PATH_BYTES] = {255};
        KvlFileSpecPath(&spec, reinterpret_cast<char *>(name + 1), sizeof name - 1, sizeof name - 2);
        ZemStream *opened = nullptr;
        // The name must be set before the stream is opened, and a failed setName skips the
        // opening. The file object is released on either outcome; only the stream goes to the
        // caller.
        const bool made = file->methods->setName(file, name) == 0 && file->methods->openStream(file, 0, &opened) == 0;
        file->methods->release(file);
        if (!made || opened == nullptr) return SNV_E_REFUSED;
        *stream = opened;
        return SNV_OK;
    }
    MemberUse use(given.player, given.member);
    // Without a held use the media is not looked at; the null then passes through h to a single
    // refusal below.
    const SoundMedia *media = use.held ? SoundMediaOf(given.member) : nullptr;
    const KvlSoundHeader *h = media != nullptr ? SoundMediaHeader(*media) : nullptr;
    if (h == nullptr || media->samples == nullptr) return SNV_E_REFUSED;
    if (header != nullptr) {
        // Put together in a zeroed array: the header words at the start, the two codec fields from
        // kAnnexRawSoundCodecAt on, and zeros in the bytes not covered. The caller's buffer must
        // hold SNV_RAW_SOUND_HEADER_BYTES, as all of them are copied.
        uint8_t bytes[SNV_RAW_SOUND_HEADER_BYTES] = {};
        std::memcpy(bytes, h->word, sizeof h->word);
        std::memcpy(bytes + kAnnexRawSoundCodecAt, &h->codec, sizeof h->codec);
        std::memcpy(bytes + kAnnexRawSoundCodecAt + sizeof h->codec, &h->codec2, sizeof h->codec2);
        std::memcpy(header, bytes, sizeof bytes);
    }
    // The stream owns a copy of the samples, so it can outlive the member's use, which ends when
    // this function returns.
    void *made = NewMemoryReadStreamOwning(CopyOf(media->samples));
    if (made == nullptr) return SNV_E_OUT_OF_MEMORY;
    // Copied only after the stream exists, so the failure return above has no cue handle to
    // dispose. The caller owns the copy; null means compressed samples, no cues or a failed copy.
    if (aux != nullptr && !KvlSoundHeaderIsCompressed(*h) && media->cues != nullptr) *aux = CopyOf(media->cues);
    *stream = made;
    return SNV_OK;
}

// Asks an outside component for its presence answer and returns the low byte of it. A component
// that cannot be created counts as 0, so callers need no separate error case.
uint8_t QueryExternalFlag(void) {
    static const SnvGuid kVideoClass =
        SNV_GUID(0xD2296482, 0x5969, 0x11D2, 0xB6, 0xE8, 0x00, 0xA0, 0xC9, 0x20, 0xA2, 0xEE);
    static const SnvGuid kVideoIid =
        SNV_GUID(0xD2296481, 0x5969, 0x11D2, 0xB6, 0xE8, 0x00, 0xA0, 0xC9, 0x20, 0xA2, 0xEE);
    struct PresenceMethods {
        SNV_UNKNOWN_SLOTS;
        SnvResult (*present)(void *self); // 3
    };
    void *video = nullptr;
    if (ZemCreateInstance(AsZemGuid(&kVideoClass), AsZemGuid(&kVideoIid), &video) != SNV_OK || video == nullptr)
        return 0;
    const auto *m = Methods<PresenceMethods>(video);
    const uint8_t answer = static_cast<uint8_t>(m->present(video) & 0xFF);
    m->release(video);
    return answer;
}
