// Annex media members (type 15): a member whose media type an Annex
// supplies owns one asset of that type. Its type record names the type and
// carries the asset's own data; its media chunk 'AMED' is the asset's media.
// Everything stored is also kept byte for byte, so that a member whose
// Annex is missing survives a save unchanged, as do the record and media of
// a member whose asset is there (the asset reads them; what it would write
// is the same until a script changes it).
#pragma once

#include <cstdint>

#include "cast/members.h"

#include "snvapi_annex.h"

constexpr uint32_t kTagAMED = 0x414D4544; // 'AMED'

// The member handler of type 15, installed with the first session.
int32_t AnnexMemberProc(MemberMessage *message);
void InstallAnnexMemberProc(bool on);

// The member's asset (null when its Annex is missing or it is no Annex
// member), its media type symbol, and its default rect (left, top, right,
// bottom): the asset's, else the one the member stored, else (-16, -16, 16,
// 16). The member's rect property is that rect moved to the origin and its
// registration point the negated left and top.
void *AnnexMemberAsset(CastMember *member);
int32_t AnnexMemberMediaType(CastMember *member);
SnvRect AnnexMemberRect(CastMember *member);

// Whether the member's Annex calls its media usable now: its asset's
// `mediaReady` as an integer. 1 when the asset cannot be asked (or there is
// none) or answers no number, so that only an Annex that says "not yet"
// holds a load back.
int32_t AnnexMemberMediaReady(ScorePlayer *context, CastMember *member);

// Whether the asset of member a calls the media of the two members the
// same (its "Compare" handler, given member a and member b's asset): 0 for
// members of two media types, without asking either asset, and whenever
// the asset cannot answer.
int32_t AnnexAssetCompare(ScorePlayer *movie, CastMember *a, CastMember *b);

// Member properties of an Annex member beyond its rect and registration
// point: 15 the asset's picture (a picture handle, the caller's), 51 the
// asset (a reference added), 52 the asset flags of the member's type, 53 the
// asset's property interface (a reference added), 57 the pixels of the
// asset's image (the member's, kept until the next ask, an unload or the
// member's end), 121 the media type's class id as the member stores it.
enum : int32_t {
    kMemberPropPicture = 15,
    kMemberPropAsset = 51,
    kMemberPropAssetFlags = 52,
    kMemberPropPropInterface = 53,
    kMemberPropClassId = 121,
};

// What the member keeps (its type record and 'AMED') is taken again from
// its asset, after the Annex says the member changed. False when the asset
// would not write it (what was kept stays).
bool AnnexMemberSyncKept(CastMember *member, ScorePlayer *context);

// A member's 16-byte identifier, in its attribute field 15 (which copies
// lose). 1 with the stored one when there is one that is not all zero;
// else the out identifier is all zero and, with `create`, a new one is made,
// stored and given out (1), or 0 when it cannot be.
int32_t MemberUniqueId(CastMember *member, uint8_t out[16], bool create);
void ClearMemberUniqueId(CastMember *member);
// Byte for byte: negative, 0 or positive.
int32_t CompareUniqueIds(const uint8_t a[16], const uint8_t b[16]);
