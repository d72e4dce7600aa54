/* A host as a user would write one against the installed library: it brings
 * the engine up and down through the ordinal lookup alone and prints each
 * ordinal it called, so the caller can check the order. */
#include <snvapi.h>
#include <stdio.h>

typedef int32_t (*InitPlayerProc)(HostPlayer *, void *, const SnvWord *);
typedef void (*PlayerShutdownProc)(HostPlayer *);
typedef int32_t (*OpenSessionProc)(PlaybackSession *, HostPlayer *, uint32_t);
typedef void (*CloseSessionProc)(PlaybackSession *);

int main(void) {
    InitPlayerProc initPlayer = (InitPlayerProc)SnvProcByOrdinal(80);
    PlayerShutdownProc playerShutdown = (PlayerShutdownProc)SnvProcByOrdinal(81);
    OpenSessionProc openSession = (OpenSessionProc)SnvProcByOrdinal(82);
    CloseSessionProc closeSession = (CloseSessionProc)SnvProcByOrdinal(83);
    if (!initPlayer || !playerShutdown || !openSession || !closeSession) {
        fprintf(stderr, "consumer: an export is missing\n");
        return 1;
    }
    HostRecord host = {{0}};
    HostPlayer player;
    PlaybackSession session;
    if (initPlayer(&player, NULL, host.word) != 1) {
        fprintf(stderr, "consumer: the player did not start\n");
        return 1;
    }
    printf("80\n");
    if (openSession(&session, &player, 0) != 1) {
        fprintf(stderr, "consumer: no session\n");
        playerShutdown(&player);
        return 1;
    }
    printf("82\n");
    closeSession(&session);
    printf("83\n");
    playerShutdown(&player);
    printf("81\n");
    return 0;
}
