// The channels' sound objects: a channel's object is what the movie's
// global handler `_soundAnnex` answers when called with the channel's number
// from 1 (an Annex normally defines it). Each channel operation is sent to
// that object as a message of the operation's name; when there is no such
// handler, it answers no object, or the message fails, the operation uses the
// support layer's channel.
#pragma once

// Makes the sound channels ask `_soundAnnex` first (see SetSoundObjectProc).
void InstallSoundAnnexCalls(void);
