/*
 * Lets scripts read a text member's contents, replace them or highlight a range of them. The three
 * functions that do so are reachable only as hooks, so InstallFieldScriptServices has to run
 * first. Each takes the same path: the running context leads to the movie record, the reference is
 * resolved to a text member, and its text is loaded before the layout is read or changed. They
 * answer 1 on success and 0 when the member or its text cannot be had.
 */
#include "parlo/player/field_text.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "cast/field_member.h"
#include "cast/member_edit.h"
#include "cast/member_loading.h"
#include "cast/members.h"
#include "cast/script_members.h"
#include "chunkfile/config_record.h"
#include "chunkfile/movie_record.h"
#include "core/base/engine.h"
#include "parlo/engine/chunks.h"
#include "parlo/values/value.h"
#include "score/score_player.h"
#include "score/sprite_setup.h"

namespace {

constexpr int32_t kErrorStringMemory = 3;
constexpr int32_t kErrorMemberNotFound = 35;
constexpr int32_t kErrorNotAField = 37;
constexpr int32_t kErrorNotOnDisk = 111;
constexpr int32_t kMemberPropDataSize = 120;

// The stage owning the context's holder. A servingHolder takes precedence when set, so the record
// and player found through here belong to that holder's movie.
StageContext *StageOf(ExecContext *context) {
    if (context == nullptr) return nullptr;
    ExecContextHolder *holder = context->servingHolder != nullptr ? context->servingHolder : context->holder;
    return holder != nullptr ? static_cast<StageContext *>(holder->owner) : nullptr;
}

MovieRecord *RecordOf(ExecContext *context) {
    StageContext *stage = StageOf(context);
    return stage != nullptr && stage->movie != nullptr ? stage->movie->record : nullptr;
}

// The member a field reference names, or null with error 35 raised.
CastMember *FieldMember(ExecContext *context, const ScriptValue *member, int32_t castLib) {
    ValueContext *v = &context->values;
    MovieRecord *record = RecordOf(context);
    CastMember *found = nullptr;
    if (record != nullptr && member != nullptr) {
        ScriptValue copy = *member;
        if (ValueIsString(copy.type)) {
            size_t n = 0;
            const char *name = StringValueLock(&copy, &n);
            std::string text(name != nullptr ? name : "", n);
            StringValueUnlock(&copy);
            // The cast library is the movie's numbering, as for a member number;
            // the name search takes the session's.
            CastLib *cast = castLib > 0 ? MovieCastLib(record, castLib) : nullptr;
            uint32_t ref = 0;
            // Without a cast library the search gets 0. A library that was asked for but does not
            // exist skips the search, since passing 0 for it would look beyond the library the
            // script named.
            if ((castLib <= 0 || cast != nullptr) &&
                FindMemberByNameInCasts(record, cast != nullptr ? cast->number : 0, text.c_str(), -1, &ref) &&
                MemberRefMember(ref) > 0)
                found = GetMemberByRef(record->movie->session, ref);
        } else {
            int32_t number = 0;
            if (!ValueToIntegerChecked(v, &copy, &number)) return nullptr;
            // A number needs one definite cast library, so a castLib of 0 or less means library 1:
            // number 5 with castLib 0 is member 5 of library 1. Numbers below 1 find nothing and
            // end in error 35.
            CastLib *cast = MovieCastLib(record, castLib > 0 ? castLib : 1);
            if (cast != nullptr && number > 0)
                found = GetMemberByRef(record->movie->session, MakeMemberRef(cast->number, number));
        }
    }
    if (found == nullptr || found->type == kMemberTypeNone) {
        RaiseError(v, kErrorMemberNotFound);
        return nullptr;
    }
    if (!IsTextMemberType(found->type)) {
        RaiseError(v, kErrorNotAField);
        return nullptr;
    }
    return found;
}

// The member with its text in memory; error 3 or 111 raised when it cannot be had.
bool TextReady(ExecContext *context, ScorePlayer *player, CastMember *member) {
    LoadMemberIfNeeded(player, member);
    if (TextMemberDataOf(member)->layout != nullptr) return true;
    SnvMemberValue size{};
    // The data size tells the two failures apart: a size that is known and not zero means that
    // there is text which did not get into memory, error 3; otherwise error 111 is raised.
    bool known =
        SendMemberOp(member, player, kMemberOpGetProperty, kMemberPropDataSize, reinterpret_cast<intptr_t>(&size)) &&
        size.word[0] != 0;
    RaiseError(&context->values, known ? kErrorStringMemory : kErrorNotOnDisk);
    return false;
}

ScorePlayer *PlayerOf(ExecContext *context) {
    MovieRecord *record = RecordOf(context);
    return record != nullptr ? record->player : nullptr;
}

int FieldText(ExecContext *context, const ScriptValue *member, int32_t castLib, ScriptValue *out) {
    *out = VoidValue();
    CastMember *m = FieldMember(context, member, castLib);
    ScorePlayer *player = PlayerOf(context);
    if (m == nullptr || !TextReady(context, player, m)) return 0;
    const TextLayout *layout = TextMemberDataOf(m)->layout;
    if (!MakeStringValue(&context->values, reinterpret_cast<const char *>(layout->text.data()),
                         static_cast<size_t>(layout->length), out)) {
        RaiseError(&context->values, kErrorStringMemory);
        return 0;
    }
    return 1;
}

int SetFieldText(ExecContext *context, const ScriptValue *member, int32_t castLib, const uint8_t *text, size_t length) {
    CastMember *m = FieldMember(context, member, castLib);
    ScorePlayer *player = PlayerOf(context);
    if (m == nullptr || !TextReady(context, player, m)) return 0;
    // Only a true answer from the setter causes a redraw, but the hook reports success either way
    // because the member and its text were found.
    if (SetFieldMemberText(player, m, reinterpret_cast<const char *>(text), length)) {
        // The sprites showing the field are laid out again and redrawn.
        RedrawSpritesUsingMember(player, m->ref, uint32_t{kRedrawOnlyArea} | kChangeMember);
    }
    return 1;
}

int HiliteField(ExecContext *context, const ScriptValue *member, int32_t castLib, int32_t start, int32_t end) {
    CastMember *m = FieldMember(context, member, castLib);
    ScorePlayer *player = PlayerOf(context);
    if (m == nullptr || !TextReady(context, player, m)) return 0;
    SetTextMemberSelection(player, m, start, end);
    // A new highlight leaves the text as it was, so the sprites are redrawn with the no-setup flag
    // instead of the kChangeMember that SetFieldText passes.
    RedrawSpritesUsingMember(player, m->ref, kRedrawOnlyArea | kRedrawNoSetup);
    return 1;
}

} // namespace

void InstallFieldScriptServices(void) {
    FieldScriptHooks hooks{FieldText, SetFieldText, HiliteField};
    SetFieldScriptHooks(&hooks);
}
