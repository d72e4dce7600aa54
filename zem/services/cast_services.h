// Cast and member services for Annexes: the member walks, free-slot
// searches and name lookups of a cast object, the member objects it makes,
// the member properties a member object reads and sets as scripts do, and
// the media descriptor's data release by format. Each body resolves its
// object's identity (zem/services/cast_objects.h) in its movie, or the current one.
#pragma once

#include <cstdint>

#include "snvapi_annex.h"

struct ZemCastRef;
struct ZemMemberRef;

enum : int32_t { kZemMemberSlots = 32000 };
enum : SnvResult { kZemSaveFailed = SNV_E_SAVE_FAILED }; // a movie or cast could not be saved

struct CastMember;
struct ScorePlayer;

SnvResult CastFirstMember(const ZemCastRef *cast, int32_t *n);
SnvResult CastNextMember(const ZemCastRef *cast, int32_t after, int32_t *n);
SnvResult CastLastMember(const ZemCastRef *cast, int32_t *n);
SnvResult CastFirstFreeSlot(const ZemCastRef *cast, int32_t *n);
SnvResult CastNextFreeSlot(const ZemCastRef *cast, int32_t after, int32_t *n);
SnvResult CastLastFreeSlot(const ZemCastRef *cast, int32_t *n);
SnvResult CastFindMemberByName(const ZemCastRef *cast, const char *name, int32_t *n);
// A member object for member n (1..32000) of the cast.
SnvResult CastMemberObjectOf(const ZemCastRef *cast, int32_t n, void **out);
// A cast object (its ICastServices interface) for a cast of a movie.
SnvResult NewCastObject(const ZemCastRef *cast, void **out);

// Releases a descriptor's data by its format: the handles of the zem and
// Windows formats, the colour table of winPalette; the data of the mac
// formats and any other is kept and SNV_E_MEDIA_FORMAT answered.
SnvResult ReleaseMediaData(SnvMediaDescriptor *media);

// The member's media in the form the descriptor's type and format ask
// (its data the caller's, released with ReleaseMediaData); image / winDIB
// is a packed bitmap without its 14-byte file header. On failure the data
// stays null and the result is the media code's (SNV_E_MEDIA_TYPE,
// SNV_E_MEDIA_FORMAT, SNV_E_NO_MEDIA, SNV_E_NO_MEMBER, ...).
SnvResult GetMemberMedia(const ZemMemberRef *member, SnvMediaDescriptor *media);
// The member's media from the descriptor (a copy is taken: the data stays
// the caller's); type composite replaces the whole member.
SnvResult SetMemberMedia(const ZemMemberRef *member, const SnvMediaDescriptor *media);
// A handler of the member's own script by symbol, under the member's movie;
// the handler's value into *result (when given, else released).
SnvResult SendMemberHandler(const ZemMemberRef *member, SnvSymbol handler, int32_t argCount, const SnvValue *args,
                            SnvValue *result, uint8_t *handled);
// The Annex class of a member: its stored class id, or that of its Annex media type.
bool MemberAnnexClassId(CastMember *member, SnvGuid *classId);
// The message {a, b} to the actor of every sprite of the member in the
// player, and in the film loops and linked movies it shows; the last
// notification's answer (0 when none was made).
SnvResult NotifyMemberSprites(ScorePlayer *movie, const ZemMemberRef *member, intptr_t a, intptr_t b);

// The member services' twelve slots: those of a media owner, then 7 to 11.
struct MemberServicesMethods {
    SnvMediaOwnerMethods owner;
    SnvResult (*setMediaAndRelease)(void *self, SnvMediaDescriptor *media); /* 7 */
    SnvResult (*callHandler)(void *self, SnvSymbol handler, int32_t argCount, const SnvValue *args,
                             SnvValue *result);          /* 8 */
    SnvResult (*nothing)(void *self);                    /* 9 */
    SnvResult (*scoreAccess)(void *self, void **access); /* 10 */
    SnvResult (*sendEvent)(void *self, SnvSymbol handler, int32_t argCount, const SnvValue *args, SnvValue *result,
                           uint8_t *handled); /* 11 */
};

// The media-access object's interfaces for the member of its identity.
#define MEMBER_MEDIA_STATE_SLOTS                                                                                       \
    SNV_UNKNOWN_SLOTS;                                                                                                 \
    SnvResult (*changeFlags)(void *self, uint32_t *flags);          /* 3: 1 media, 2 attributes changed */             \
    SnvResult (*setChanged)(void *self, uint8_t bits);              /* 4 */                                            \
    SnvResult (*notifySprites)(void *self, intptr_t a, intptr_t b); /* 5 */                                            \
    SnvResult (*mediaChanged)(void *self)                           /* 6: Annex members only */
struct MemberMediaStateMethods {
    MEMBER_MEDIA_STATE_SLOTS;
};
struct MemberMediaState2Methods {
    MEMBER_MEDIA_STATE_SLOTS;
    SnvResult (*loadLinkedMedia)(void *self); /* 7 */
    SnvResult (*purgeIfUnused)(void *self);   /* 8 */
};
struct MediaMemberMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*getProp)(void *self, SnvSymbol property, SnvValue *value);       /* 3 */
    SnvResult (*setProp)(void *self, SnvSymbol property, const SnvValue *value); /* 4 */
    SnvResult (*pair)(void *self, int32_t *pair);                                /* 5: movie-relative */
    SnvResult (*sendEvent)(void *self, SnvSymbol handler, int32_t argCount, const SnvValue *args, SnvValue *result,
                           uint8_t *handled); /* 6 */
};
// The member's linked file: 5 its path to the target's slot 3 (path, -1,
// 0, 0), 6 the local copy of a network file (path, 2, 0, 0) or else as 5,
// 8 whether it is linked, 9 its linked stream, 10 not offered for an
// existing member, 12 whether the member is being erased.
struct MemberLinkedFileMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*locate)(void *self, void *nameStream, int32_t kind, void *target); /* 3 */
    SnvResult (*relink)(void *self, void *stream);                                 /* 4 */
    SnvResult (*openLinkedFile)(void *self, void *target);                         /* 5 */
    SnvResult (*openCacheOrLinkedFile)(void *self, void *target);                  /* 6 */
    SnvResult (*reload)(void *self, int32_t flag);                                 /* 7 */
    SnvResult (*isLinked)(void *self);                                             /* 8 */
    SnvResult (*linkedStream)(void *self, void **stream);                          /* 9 */
    SnvResult (*tenth)(void *self);                                                /* 10 */
    SnvResult (*setKindFlag)(void *self, int32_t on);                              /* 11 */
    SnvResult (*erasing)(void *self);                                              /* 12 */
};
extern const MemberLinkedFileMethods kMemberLinkedFileTable;
extern const MemberMediaStateMethods kMemberMediaStateTable;
extern const MemberMediaState2Methods kMemberMediaState2Table;
extern const MediaMemberMethods kMediaMemberTable;

extern const SnvCastServicesMethods kCastServicesTable;
extern const MemberServicesMethods kMemberServicesTable;
