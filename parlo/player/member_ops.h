// Member operations for the script side: what the member properties, the
// member methods and the member objects do to a cast member as a whole:
// type tests, moving, duplicating, erasing, importing and creating members,
// relinking their files, the clipboard, preload and unload, selections and
// text ranges of fields, and the digital-video flag word.
//
// Every operation takes the running context and reaches the movie through
// it; without a movie the getters answer 0 and the setters do nothing.
// Member references are the engine's (cast library in the low half, member
// number in the high half, as ResolveScriptMemberRef gives them).
#pragma once

#include <cstdint>
#include <string>

#include "parlo/engine/engine_state.h"
#include "parlo/values/value.h"

#include "platform/memory.h"

int32_t GetMemberTypeForScript(ExecContext *context, uint32_t member); // 0: none
// The type's symbol (#empty for an empty slot or none).
SymbolId GetMemberTypeSymbolForScript(ExecContext *context, uint32_t member);

// A member number for a new member of the destination's cast library: the
// destination itself, or for member 65535 and above the first free slot
// searched from member 1; -1 for member 0, a missing library or a full one.
int32_t MemberDestination(ExecContext *context, uint32_t *destination);
// The new member number, or -1 when refused.
int32_t MoveMemberTo(ExecContext *context, uint32_t member, uint32_t destination);
int32_t DuplicateMemberTo(ExecContext *context, uint32_t member, uint32_t destination);
// 0 erased, -1 when there was nothing to erase.
int32_t EraseMemberForScript(ExecContext *context, uint32_t member);
// The first free member number of the member's cast library from its number on; 0 none.
int32_t FindEmptyMemberSlot(ExecContext *context, uint32_t member);

enum : int32_t {
    kImportDither = 2,
    kImportTrimWhiteSpace = 4,
    kImportLinked = 8,
};
// 1 imported, 0 refused (also in a safe-player session, where scripts name
// no files).
int32_t ImportFileIntoMemberForScript(ExecContext *context, uint32_t member, const char *path, int32_t flags);

// Creates a member of the type the symbol names in the slot: 0, or
// SNV_E_RANGE (member number outside 1..32000 or no such type), SNV_E_NO_CAST
// (no such cast library), the session's recorded code or SNV_E_OUT_OF_MEMORY.
uint32_t NewMemberOfType(ExecContext *context, uint32_t member, SymbolId type);
// 1 when the symbol names a member type of the engine or of an Annex the
// movie's session loaded, 0 when it names none, -1 without a movie.
int32_t IsMemberTypeSymbol(ExecContext *context, SymbolId type);

// Relinks the member to the file at `path` (null: imports again from its own
// file): 0, -1 the import failed, -43 the name could not be set. The name and
// script text survive.
int32_t SetMemberFileNameForScript(ExecContext *context, uint32_t member, const char *path);

// 0 copied, 1 refused.
int32_t CopyMemberToClipboardForScript(ExecContext *context, uint32_t member);
// 0 pasted, 1 refused. A safe-player movie asks the user first.
int32_t PasteClipboardToMember(ExecContext *context, uint32_t member);

// The current frame's transition channel under script control with the
// member; 1 done.
int32_t PuppetChannelWithMember(ExecContext *context, uint32_t member);

// Loaded state: 1 when the member's media is in memory.
int32_t GetMemberLoadedForScript(ExecContext *context, uint32_t member);
// Nonzero loads the member now, zero purges it.
void SetMemberLoadedForScript(ExecContext *context, uint32_t member, int32_t loaded);
// The list of packed member numbers (or, without one, the member numbers
// from..to of cast library 1) loaded or purged.
void PreloadMembers(ExecContext *context, const ScriptValue *list, int32_t from, int32_t to);
void UnloadMembers(ExecContext *context, const ScriptValue *list, int32_t from, int32_t to);

int32_t GetMemberSizeForScript(ExecContext *context, uint32_t member);
int32_t SetMemberHiliteForScript(ExecContext *context, uint32_t member, int32_t on);
// The stage is updated when a sprite of the current frame shows the member.
void MarkMemberChanged(ExecContext *context, uint32_t member);

// Selections of fields in character positions (0-based, end exclusive).
int32_t SetFieldSelectionRangeForScript(ExecContext *context, uint32_t member, int32_t start, int32_t end);
// Bytes from..to - 1 of the field's text replaced by `text` (null deletes).
int32_t ReplaceFieldRangeForScript(ExecContext *context, uint32_t member, int32_t from, int32_t to, const char *text,
                                   size_t length);
// Scrolls by |count| lines or pages, upwards when count < 1.
int32_t ScrollFieldForScript(ExecContext *context, uint32_t member, int32_t pages, int32_t count);
// The selection, or twice the insertion point when there is none.
int32_t GetFieldSelectionForScript(ExecContext *context, uint32_t member, int32_t *start, int32_t *end);
// The selected text of the field being edited; 0 when none is or its
// selection is empty.
int32_t GetFieldSelectedTextForScript(ExecContext *context, std::string *out);
// The member of the topmost sprite under the stage mouse point (a
// movie-relative reference) and its channel; 0 when none.
int32_t GetMemberUnderMouseForScript(ExecContext *context, uint32_t *movieRef, int32_t *channel);
// The character under the mouse of a field sprite: its member (the
// engine's reference), channel and character index; 0 when none.
int32_t GetFieldPositionUnderMouseForScript(ExecContext *context, uint32_t *member, int32_t *channel, int32_t *offset);

// The digital-video flag word, bit by bit.
enum : uint32_t {
    kVideoDirectToStage = 1u << 5,
    kVideoController = 1u << 6,
    kVideoPausedAtStart = 1u << 8,
    kVideoOff = 1u << 9,
    kVideoPreload = 1u << 10,
    kVideoRateSet = 1u << 11,
    kVideoRateB12 = 1u << 12,
    kVideoRateB13 = 1u << 13,
};
// The symbol of a track type (1 video, 2 sound, 3 text, 4 music, 5 time
// code); -1 for any other.
SymbolId VideoTrackTypeSymbol(int32_t type);
int32_t GetVideoFlagForScript(ExecContext *context, uint32_t member, uint32_t bit);
// Writes the flag word only when the bit changes.
int32_t SetVideoFlagForScript(ExecContext *context, uint32_t member, uint32_t bit, int32_t on);
// 0 normal, -1 as fast as possible, -2 every frame, or a fixed rate of 1..255.
int32_t GetVideoFrameRateForScript(ExecContext *context, uint32_t member);
int32_t SetVideoFrameRateForScript(ExecContext *context, uint32_t member, int32_t rate); // 1 done

// The names (strings) or times (integers) of the member's cue points as a
// new list; an empty list when it has none. 0 when no list could be made.
int32_t GetCuePoints(ExecContext *context, uint32_t member, int32_t names, ScriptValue *out);
