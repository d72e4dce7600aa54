// The lists that describe the desktop and the host's side of a movie for
// scripts: one rect per screen, the score selection the host keeps, the
// Annex files the registry reaches and the Annexes a movie needs.
#pragma once

#include <cstdint>

#include "parlo/engine/engine_state.h"
#include "parlo/values/value.h"

#include "platform/memory.h"

// Each builder answers 1 with a new list in *out, or 0 with error 2 raised.
int32_t DesktopRectList(ExecContext *context, ScriptValue *out);
// [a, a, b, c] for each selection (a, b, c) the host's get callbacks give;
// an empty list when the host gives none.
int32_t GetScoreSelection(ExecContext *context, ScriptValue *out);
// Hands each element of a list of four integers to the host's set callbacks
// (error 13 for a value that is no list; an element that is not four
// integers is error 19 and ends the hand-over).
void SetScoreSelection(ExecContext *context, const ScriptValue *list);
// [a, b] for each item the host's keyed list callbacks give for the key (a
// cast library's selection: first and last member numbers); an empty list
// when the host gives none.
int32_t AppendHostRectList(ExecContext *context, int32_t key, ScriptValue *out);
// Hands each element of a list of [a, b] integer pairs to the host's keyed
// hand-over callbacks: 1, or 0 with error 13 (no list) or 19 (an element
// that is not two integers) raised before the host hears of any.
int32_t SendListToHost(ExecContext *context, int32_t key, const ScriptValue *list);
// [#name: file name, #version: text] for each Annex file the registry loaded.
int32_t BuildAnnexListProperty(ExecContext *context, ScriptValue *out);
// One property list per Annex the movie's required list names and does not
// hide: [#name: ..] and, for an entry with files, #packageUrl and
// #packageFiles ([#fileName: .., #version: ..] for each file of this platform).
int32_t BuildMovieAnnexListProperty(ExecContext *context, ScriptValue *out);
