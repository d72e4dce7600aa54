// Frame printing.
#include "score/frame_print.h"

#include "chunkfile/movie_record.h"
#include "core/base/engine.h"
#include "score/draw_pass.h"
#include "score/frame_buffer.h"
#include "score/score_player.h"
#include "score/stage_buffer.h"

#include "platform/memory.h"
#include "platform/print_job.h"

namespace {

// Counted in printer dots, like the page size it is subtracted from, so its width on paper depends
// on the resolution.
constexpr int32_t kMargin = 18;

// A player of its own on the movie's score, drawing into its own stage.
struct PrintPlayer {
    // The copy adopts the original's frame buffer, so printing moves the one score position they
    // share; savedFrame is where Close puts it back.
    ScorePlayer *original = nullptr;
    ScorePlayer *copy = nullptr;
    StageBuffer stage{};
    int32_t savedFrame = 0;

    // A false return can leave the setup half done, so the caller runs Close either way. original
    // is stored first because Close reads it in every case.
    bool Open(ScorePlayer *player) {
        original = player;
        MovieRecord *record = player->record;
        savedFrame = GetScoreCurrentFrame(player->frames);
        // Only the size is taken and moved to the origin, so right and bottom can be read as width
        // and height. A player without a stage gives an empty rectangle and fails the size check.
        StageRect r = player->stage != nullptr ? player->stage->rect : StageRect{};
        stage.owner = record != nullptr ? record->movie : nullptr;
        stage.rect = StageRect{0, 0, r.right - r.left, r.bottom - r.top};
        if (stage.rect.right < 1 || stage.rect.bottom < 1) return false;
        if (!CreateStageOffscreen(&stage) || !ResizeStageBuffer(&stage, 0)) return false;
        copy = static_cast<ScorePlayer *>(KvlNewPtrClear(sizeof(ScorePlayer)));
        if (copy == nullptr || !InitScorePlayer(copy, record)) return false;
        copy->channelCount = player->channelCount;
        copy->tempoScale = player->tempoScale;
        if (!AdoptPlayerFrames(copy, player->frames) || !AllocPlayerChannels(copy) || !AttachPlayerStage(copy, &stage))
            return false;
        copy->flags |= kPlayerReady;
        return PlayerReady(copy);
    }

    // The frame drawn on the stage.
    bool Draw(int32_t frame) {
        // A seek that ends on another frame fails the print rather than putting the wrong picture
        // on the page.
        if (SeekPlayerToFrame(copy, frame) != frame) return false;
        InvalidateStage(&stage);
        ComposeStage(copy, &stage);
        return stage.offscreen != nullptr;
    }

    // Copes with a partial Open, where copy may still be null. The copy is disposed of before the
    // score is handed back, and the stage buffer it was attached to goes last.
    void Close() {
        ScoreFrameBuffer *frames = original->frames;
        if (copy != nullptr) {
            DisposeScorePlayer(copy);
            KvlDisposePtr(copy);
        }
        // The score is the original's again, at the frame it stood on.
        if (frames != nullptr) {
            frames->player = original;
            if (savedFrame >= 1 && GetScoreCurrentFrame(frames) != savedFrame) {
                // Going to the frame before and stepping once lands on the saved one: for 12, go
                // to 11 and step.
                GoToScoreFrame(frames, savedFrame - 1, true);
                StepScoreFrame(frames, true);
            }
        }
        CloseStageBuffer(&stage);
    }
};

} // namespace

// For example, a 640 × 480 stage at 25 percent on a page of 2400 × 3150 dots at 300 dpi gives
// frames of 666 × 500, 3 columns with gaps of 100 and 5 rows with gaps of 108.
PrintLayout ComputePrintLayout(int32_t stageWidth, int32_t stageHeight, int32_t pageWidth, int32_t pageHeight,
                               int32_t horizontalDpi, int32_t verticalDpi, int32_t scale) {
    if (scale != 25 && scale != 50 && scale != 100) scale = 100;
    PrintLayout l{};
    int64_t w = int64_t{stageWidth} * horizontalDpi / 72 * scale / 100;
    int64_t h = int64_t{stageHeight} * verticalDpi / 72 * scale / 100;
    if (w < 1) w = 1;
    if (h < 1) h = 1;
    // Width is fitted first, then height, each shrinking the other side in proportion. The fitted
    // side ends one dot short of the page.
    if (w > pageWidth) {
        int64_t fitted = pageWidth - 1 > 0 ? pageWidth - 1 : 1;
        h = h * fitted / w;
        w = fitted;
    }
    if (h > pageHeight) {
        int64_t fitted = pageHeight - 1 > 0 ? pageHeight - 1 : 1;
        w = w * fitted / h;
        h = fitted;
    }
    if (w < 1) w = 1;
    if (h < 1) h = 1;
    l.frameWidth = static_cast<int32_t>(w);
    l.frameHeight = static_cast<int32_t>(h);
    int32_t columns = (pageWidth - kMargin) / (l.frameWidth + kMargin);
    if (columns < 2) {
        l.columns = 1;
        l.left = (pageWidth - l.frameWidth) / 2;
        l.columnGap = 0;
    } else {
        l.columns = columns;
        // The space left over is shared by columns + 1 gaps, the outer two included.
        l.columnGap = (pageWidth - columns * l.frameWidth) / (columns + 1);
        l.left = l.columnGap;
    }
    int32_t fitting = (pageHeight - kMargin) / (l.frameHeight + kMargin);
    // One row fewer than fits is used, so fitting is also the number of gaps above, between and
    // below the rows.
    int32_t used = fitting - 1;
    if (used < 2) {
        l.rows = 1;
        l.top = kMargin;
        l.rowGap = 0;
    } else {
        l.rows = used;
        l.rowGap = (pageHeight - used * l.frameHeight) / fitting;
        l.top = l.rowGap;
    }
    return l;
}

// The range is clamped to the movie's frames; one that is empty after that answers 0 before a
// print job is started.
int32_t PrintFrameRange(ScorePlayer *player, int32_t first, int32_t last, int32_t scale) {
    if (!PlayerReady(player) || player->stage == nullptr) return 0;
    int32_t count = GetScoreFrameCount(player->frames);
    if (first < 1) first = 1;
    if (last > count) last = count;
    if (first > last) return 0;
    PrintPlayer printer;
    bool ok = printer.Open(player);
    KvlPrintJob *job = ok ? KvlPrintJobStart() : nullptr;
    ok = ok && job != nullptr;
    if (ok) {
        int32_t pageWidth = 0, pageHeight = 0, hdpi = 0, vdpi = 0;
        KvlPrintJobPageSize(job, &pageWidth, &pageHeight);
        KvlPrintJobResolution(job, &hdpi, &vdpi);
        const StageRect &r = printer.stage.rect;
        PrintLayout l = ComputePrintLayout(r.right, r.bottom, pageWidth, pageHeight, hdpi, vdpi, scale);
        int32_t frame = first;
        while (ok && frame <= last) {
            for (int32_t row = 0; ok && row < l.rows && frame <= last; ++row) {
                for (int32_t column = 0; ok && column < l.columns && frame <= last; ++column, ++frame) {
                    KvlPrintRect at{l.left + column * (l.frameWidth + l.columnGap),
                                    l.top + row * (l.frameHeight + l.rowGap), 0, 0};
                    at.right = at.left + l.frameWidth;
                    at.bottom = at.top + l.frameHeight;
                    ok = printer.Draw(frame) && KvlPrintJobDrawImage(job, printer.stage.offscreen, at) &&
                         KvlPrintJobRect(job, at);
                }
            }
            // A new page is asked for only while frames remain, so a full last page is not
            // followed by a blank one.
            if (ok && frame <= last) ok = KvlPrintJobNewPage(job);
        }
    }
    // The job is ended after a failed step too, and Close puts the score back on every path from
    // here.
    if (job != nullptr) KvlPrintJobEnd(job);
    printer.Close();
    return ok ? 1 : 0;
}
