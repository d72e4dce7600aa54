// The score's part of loading and saving a movie's file: the score chunk
// read into the movie's player and written back from its frame buffer, the
// player's stage and frame durations, and the walk of the members the
// frames name that orders a saved movie's members. The chunk files reach it
// through their score-file hooks (chunkfile/score_file_hooks.h), which
// InstallScoreFileHooks fills; the score player's unit calls it as the
// library loads.
#pragma once

void InstallScoreFileHooks(void);
