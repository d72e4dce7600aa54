/* What a player that shows the movie to a user needs of the engine beside
 * the exports: the sound mix handed over as it is made and the cursor to
 * show (alerts are observed through SnvAlertObserve of snvapi.h). */
#ifndef SNVAPI_PLAYER_H
#define SNVAPI_PLAYER_H

/* The linker's export list reads the list alone. */
#ifndef SNV_EXPORT_LIST
#include "snvapi.h"
#endif

#define SNV_PLAYER_HOST_CALLS(X)                                                                   \
    /* Each block of the mix as it is mixed (count frames of interleaved  */                      \
    /* left and right 16-bit samples at 44,100 Hz), beside any WAV file;  */                      \
    /* a null sink stops the handing over.                                 */                      \
    X(void, SnvSoundSink, (void (*sink)(void *user, const int16_t *frames, size_t count), void *user)) \
    /* The cursor shown: a built-in one (1 arrow, 2 cross, 3 text, 4 busy, */                     \
    /* 6 none, 7 thick cross), -3 one of the library's resources, or -100  */                     \
    /* a cursor drawn by the movie, whose 68-byte record (16 rows of 16    */                     \
    /* pixels, a big-endian word a row, the mask in the same form, the hot */                     \
    /* spot's vertical and horizontal offsets) is copied to record.        */                     \
    X(int32_t, SnvCursorShown, (uint8_t *record))                                                  \
    /* An image an export gives (the stage's offscreen) as 32-bit words     */                     \
    /* 0x00RRGGBB, top row first, width x height of them: 1 when done. The  */                     \
    /* form a window shows without a conversion of its own.                 */                     \
    X(int32_t, SnvImageToXRGB, (const void *image, uint32_t *pixels, size_t count))

#ifndef SNV_EXPORT_LIST
#ifdef __cplusplus
extern "C" {
#endif
#define SNV_DECLARE_PLAYER_HOST_CALL(ret, name, args) SNVAPI ret name args;
SNV_PLAYER_HOST_CALLS(SNV_DECLARE_PLAYER_HOST_CALL)
#undef SNV_DECLARE_PLAYER_HOST_CALL
#ifdef __cplusplus
}
#endif
#endif

#endif /* SNVAPI_PLAYER_H */
