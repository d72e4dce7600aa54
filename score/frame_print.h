// Printing a range of frames: each frame is drawn on a stage of its own by
// a second player on the movie's score, and the frames are laid out row by
// row on the printer's pages.
#pragma once

#include <cstdint>

struct ScorePlayer;

// Where frames go on a page. Frames are frameWidth × frameHeight dots; the
// column c (from 0) starts at left + c × (frameWidth + columnGap), the row r
// at top + r × (frameHeight + rowGap).
struct PrintLayout {
    int32_t frameWidth, frameHeight;
    int32_t columns, rows;
    int32_t left, top, columnGap, rowGap;
};

// The layout of frames of a stage of the size at the scale (25, 50 or 100
// percent; anything else 100) on pages of the size and resolution (dots per
// inch). The frame keeps within the page.
PrintLayout ComputePrintLayout(int32_t stageWidth, int32_t stageHeight, int32_t pageWidth, int32_t pageHeight,
                               int32_t horizontalDpi, int32_t verticalDpi, int32_t scale);

// Prints frames first..last of the player's movie through the support
// layer's printer: 1 when the last frame was printed, 0 when a step failed.
// The player itself is not moved.
int32_t PrintFrameRange(ScorePlayer *player, int32_t first, int32_t last, int32_t scale);
