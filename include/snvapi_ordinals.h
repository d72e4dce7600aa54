/* The ordinal table: every numbered export, once. Each line gives the
 * ordinal, the function, its result and its parameters. The prototypes in
 * snvapi.h, the lookup SnvProcByOrdinal and the linker's export list are all
 * expanded from this list; an ordinal that is not listed is not built.
 * This file holds nothing but the list, so that it can also be read by the
 * preprocessor alone. */
#ifndef SNVAPI_ORDINALS_H
#define SNVAPI_ORDINALS_H

/* clang-format off */
#define SNV_ORDINALS(X)                                                                            \
    /* Chunk container */                                                                          \
    X(10, ChunkFileOpen, ChunkFile *, (EngineSession * owner, uint32_t form, int32_t minEntries))  \
    X(11, ChunkFileClose, int32_t, (ChunkFile * file))                                             \
    X(12, ChunkFileAttach, int32_t, (ChunkFile * file, const FileSpec *spec, int32_t base,         \
                                     int32_t create))                                              \
    X(13, ChunkFileSave, int32_t, (ChunkFile * file, uint32_t version))                            \
    X(14, ChunkFileDetach, int32_t, (ChunkFile * file))                                            \
    X(15, ChunkFileGetResult, int32_t, (ChunkFile * file))                                         \
    X(16, ReadChunk, SnvHandle, (ChunkFile * file, int32_t index))                                 \
    X(17, FindChunkFromStart, int32_t, (ChunkFile * file, uint32_t tag))                           \
    X(18, GetChunkDataOffset, int32_t, (ChunkFile * file, int32_t index, int32_t *length))         \
    X(19, NewMapEntry, int32_t, (ChunkFile * file, uint32_t tag))                                  \
    X(20, WriteChunkFromHandle, int32_t, (ChunkFile * file, int32_t index, SnvHandle data))        \
    X(21, ReserveMapSpace, int32_t, (ChunkFile * file))                                            \
    X(22, ChunkAppendBegin, int32_t, (ChunkFile * file, int32_t index))                            \
    X(23, ChunkAppendEnd, int32_t, (ChunkFile * file, int32_t index))                              \
    /* Indexed lists */                                                                            \
    X(35, IndexedListNew, SnvHandle, (uint32_t headerSize))                                        \
    X(36, IndexedListDispose, int32_t, (SnvHandle * list))                                         \
    X(37, IndexedListSetItem, int32_t, (SnvHandle * list, int16_t index, const void *data,          \
                                        int32_t length))                                           \
    X(38, IndexedListGetItem, int32_t, (SnvHandle list, int16_t index, void *buffer,                \
                                        int32_t bufferSize))                                       \
    X(39, IndexedListCount, int32_t, (SnvHandle list))                                             \
    /* Player and session */                                                                       \
    X(59, GetEngineVersionText, int32_t, (char *buffer))                                           \
    X(101, GetSearchPathEntry, int32_t, (int32_t index, FileSpec *out, EngineMovie *movie))         \
    X(73, ApiGetCastLibFile, ChunkFile *, (EngineMovie * movie, int32_t castLib))                  \
    X(80, InitPlayer, int32_t, (HostPlayer * player, void *module, const SnvWord *hostRecord))     \
    X(81, PlayerShutdown, void, (HostPlayer * player))                                             \
    X(82, OpenSession, int32_t, (PlaybackSession * session, HostPlayer * player, uint32_t flags))  \
    X(83, CloseSession, void, (PlaybackSession * session))                                         \
    /* Stage context: key up, text-field editing, the cursor-shown flag, */                      \
    /* menu keys and the removal of user menus.                          */                      \
    X(62, ApiRouteKeyUp, int32_t, (StageContext * stage, const HostEvent *event))                  \
    X(66, StageFieldEditEnd, int32_t, (StageContext * stage, int32_t force))                       \
    X(67, SetStageCursorShown, void, (StageContext * stage, int32_t shown))                        \
    X(68, GetStageCursorShown, int32_t, (StageContext * stage))                                    \
    X(69, MakeBehaviourParamData, SnvHandle, (int32_t count, const char *const *names,             \
                                              const char *const *values))                          \
    X(77, ApiMenuKeys, int32_t, (StageContext * stage, HostEvent * event))                          \
    /* Movie instances: create with the engine movie, its record and stage   */                   \
    /* context; dispose; the stage context that the scripting exports take.  */                   \
    X(84, MovieInstanceCreate, int32_t, (MovieInstance * instance, PlaybackSession * session,      \
                                         SnvWord window, uint32_t flags, int32_t *errorCode,       \
                                         char *errorText, int32_t errorSize))                      \
    X(85, MovieInstanceDispose, void, (MovieInstance * instance, int32_t sendStop))                \
    /* Movies in windows beside the stage: an event for one of their      */                  \
    /* windows, one tick of each, forgetting them (all, or those playing  */                  \
    /* a file), their count, and closing them all.                         */                  \
    X(63, DispatchMovieWindowEvent, int32_t, (PlaybackSession * session, const HostEvent *event,   \
                                              int32_t *handled))                                   \
    X(64, IdleMovieWindows, int32_t, (PlaybackSession * session, uint32_t *waitOut))               \
    X(65, ForgetMovieWindowsByFile, void, (PlaybackSession * session, const FileSpec *spec))       \
    X(169, CountMovieWindows, int32_t, (PlaybackSession * session))                                \
    X(944, CloseAllMovieWindows, void, (PlaybackSession * session))                                \
    /* Movie instances as the host's loop drives them: load, play, stop,  */                     \
    /* the tick and the budget of ticks, host events, the small setters,  */                     \
    /* the requests handed back, and the three split steps of a movie.    */                     \
    X(78, MovieBudgetTicks, int32_t, (PlaybackSession * session, SnvWord ignored, uint32_t *waitOut, \
                                      int32_t budget, int32_t *errorCode, char *errorText,         \
                                      int32_t errorSize))                                          \
    X(79, MovieInstanceStepFrames, void, (MovieInstance * instance, int32_t delta))                \
    X(86, MovieInstanceSetStageWindow, void, (MovieInstance * instance, SnvWord window,            \
                                              SnvWord stageValue, SnvWord ignored))                \
    X(87, MovieInstanceSetHostWord, void, (MovieInstance * instance, SnvWord word))                \
    X(88, MovieInstanceLoad, int32_t, (MovieInstance * instance, const FileSpec *spec, SnvWord arg, \
                                       int32_t *errorCode, char *errorText, int32_t errorSize,     \
                                       int32_t busyCursor, uint32_t flags))                        \
    X(89, MovieInstancePlaySync, int32_t, (MovieInstance * instance, int32_t frame))               \
    X(90, MovieInstancePreload, int32_t, (MovieInstance * instance, int32_t *errorCode,            \
                                          char *errorText, int32_t errorSize))                     \
    X(91, MovieInstanceDeliverEvent, int32_t, (MovieInstance * instance, const HostEvent *event,   \
                                               int32_t *handled))                                  \
    X(92, MovieInstanceSetHostPaused, void, (MovieInstance * instance, int32_t flag))              \
    X(93, MovieInstanceRunText, int32_t, (MovieInstance * instance, int32_t force, const char *text, \
                                          SnvHandle *result))                                      \
    X(94, MovieInstanceTakeRequest, int32_t, (MovieInstance * instance))                           \
    X(95, MovieInstanceRewind, void, (MovieInstance * instance))                                   \
    X(96, MovieInstancePlay, void, (MovieInstance * instance))                                     \
    X(97, MovieInstanceTick, int32_t, (MovieInstance * instance, SnvWord ignored, uint32_t *waitOut, \
                                       int32_t *errorCode, char *errorText, int32_t errorSize))    \
    X(98, MovieInstanceStop, void, (MovieInstance * instance, int32_t sendStop))                   \
    X(100, MovieInstanceFileSpec, int32_t, (MovieInstance * instance, FileSpec * out))             \
    X(105, MovieInstanceRestart, int32_t, (MovieInstance * instance))                              \
    /* The stage's offscreen image, for a host that shows or saves it. */                        \
    X(106, ApiGetStageImage, int32_t, (EngineMovie * movie, void **image))                         \
    X(143, StepMovieRelease, int32_t, (EngineMovie * movie, ScorePlayer * player))                 \
    X(145, StepMovieFor, int32_t, (EngineMovie * movie, int32_t budget, uint32_t *waitOut))        \
    X(147, StepMovieFinish, int32_t, (EngineMovie * movie, uint32_t *waitOut))                     \
    X(921, MovieInstanceSetActive, int32_t, (MovieInstance * instance, int32_t active))            \
    X(922, MovieInstanceIsActive, int32_t, (MovieInstance * instance))                             \
    X(1110, MovieInstancePausedForHost, int32_t, (MovieInstance * instance))                       \
    /* Engine movies: the file, navigation, pause and loop, stage rects   */                   \
    /* and placement, settings, the 856-byte movie description and colour */                   \
    /* conversion. Rects are four words: left, top, right, bottom.        */                   \
    X(45, ApiGetMovieFileSpec, int32_t, (EngineMovie * movie, FileSpec *spec))                     \
    X(46, ApiSetMoviePaused, int32_t, (EngineMovie * movie, int32_t pause))                        \
    X(47, ApiSetMovieLoop, int32_t, (EngineMovie * movie, int32_t loop))                           \
    X(48, ApiMovieNoOperation, void, (EngineMovie * movie))                                        \
    X(49, ApiGoToMovieFrame, int32_t, (EngineMovie * movie, int32_t frame, uint32_t flags))        \
    X(50, ApiSetPlayerStageRect, void, (EngineMovie * movie, const int32_t *rect))                 \
    X(51, ApiGetPlayerStageRect, void, (EngineMovie * movie, int32_t *rect))                       \
    X(52, ApiPlaceStage, void, (EngineMovie * movie, int32_t center))                              \
    X(53, ApiSetFixStageSize, void, (EngineMovie * movie, int32_t flag))                           \
    X(54, GetMovieStageWindow, int32_t, (EngineMovie * movie, SnvWord *window))                    \
    X(56, ApiGetMovieDescription, int32_t, (EngineMovie * movie, ScorePlayer * player,             \
                                            uint8_t *description))                                 \
    X(57, ApiBrowserCallback, int32_t, (EngineSession * session, SnvWord handler,                  \
                                        SnvWord argument))                                         \
    X(58, ApiGetCurrentFrame, int32_t, (EngineMovie * movie, ScorePlayer * player))                \
    X(70, ApiGetStagePaletteWord, uint32_t, (EngineMovie * movie))                                 \
    X(72, ApiConvertColour, int32_t, (EngineMovie * movie, uint8_t *colour, int32_t form))         \
    X(74, ApiReloadCurrentFrame, void, (EngineMovie * movie, uint32_t flags))                      \
    X(135, ApiLoadAllCastLibs, int32_t, (EngineMovie * movie))                                     \
    X(136, ApiSetNavPending, void, (EngineMovie * movie, int32_t pending))                         \
    X(142, ApiGetNavFlag, int32_t, (EngineMovie * movie))                                          \
    X(152, ApiGoToFrameWithFlags, int32_t, (EngineMovie * movie, uint32_t flags, int32_t frame))   \
    X(154, ApiGetFrameCount, int32_t, (EngineMovie * movie, ScorePlayer * player))                 \
    X(156, ApiGetMovieLoop, int32_t, (EngineMovie * movie))                                        \
    X(157, ApiSetSoundDisabled, void, (EngineMovie * movie, ScorePlayer * player, int32_t flag))   \
    X(158, ApiGetSoundDisabled, int32_t, (EngineMovie * movie, ScorePlayer * player))              \
    X(159, ApiSetTempoScale, int32_t, (EngineMovie * movie, int32_t scale))                        \
    X(161, ApiSetSwitchColorDepth, void, (EngineMovie * movie, int32_t flag))                      \
    X(162, ApiGetSwitchColorDepth, int32_t, (EngineMovie * movie))                                 \
    X(163, ApiSetConfigStageRect, void, (EngineMovie * movie, const int32_t *rect))                \
    X(164, ApiGetConfigStageRect, void, (EngineMovie * movie, int32_t *rect))                      \
    X(165, ApiGetSpriteScriptTable, void *, (EngineMovie * movie, int32_t *count))                 \
    X(166, ApiSetSpriteScriptDisabled, int32_t, (EngineMovie * movie, int32_t channel,             \
                                                 int32_t flag))                                    \
    X(176, ApiGetCenterStage, int32_t, (EngineMovie * movie))                                      \
    X(178, ApiGetFixStageSize, int32_t, (EngineMovie * movie))                                     \
    X(183, ApiSetPlayerViewRects, void, (EngineMovie * movie, ScorePlayer * player,                \
                                         const int32_t *source, const int32_t *dest))              \
    X(184, ApiGetPlayerViewRects, int32_t, (EngineMovie * movie, ScorePlayer * player,             \
                                            int32_t *source, int32_t *dest))                       \
    X(186, ApiDefaultPaletteRef, uint32_t, (void))                                                 \
    /* Engine movies: the stage's refresh, updates and painting, its palette */                  \
    /* and colour tables, the next frame, the player's saved handle and view */                  \
    /* information, and the timers' start words.                            */                  \
    X(55, ApiRefreshStage, void, (EngineMovie * movie))                                            \
    X(60, ApiPaintStage, int32_t, (EngineMovie * movie, const SnvStagePaint *paint))               \
    X(71, ApiChangeStagePalette, int32_t, (EngineMovie * movie, uint32_t paletteRef))              \
    X(75, ApiSetNextFrame, void, (EngineMovie * movie, ScorePlayer * player, int32_t frame))       \
    X(76, ApiGetNextFrame, int32_t, (EngineMovie * movie, ScorePlayer * player))                   \
    X(104, ApiUpdateStageByFlags, int32_t, (EngineMovie * movie, uint32_t flags))                  \
    X(185, ApiAddStageUpdateRect, void, (EngineMovie * movie, const int32_t *rect))                \
    X(187, ApiGetPlayerSavedHandle, SnvHandle, (EngineMovie * movie))                              \
    X(188, ApiSetPlayerSavedHandle, int32_t, (EngineMovie * movie, SnvHandle handle))              \
    X(189, ApiGetPlayerViewInfo, void, (EngineMovie * movie, SnvWord * words))                     \
    X(366, ApiPaletteColorTable, void *, (EngineMovie * movie, uint32_t paletteRef, int32_t depth)) \
    /* The movie's numbered settings (a get fills six words, a set reads   */                  \
    /* two), its stage colour {index or red, green, blue, RGB flag} and the */                 \
    /* tile table's entries {member, left, top, right, bottom}.            */                  \
    X(360, GetMovieProp, int32_t, (EngineMovie * movie, ScorePlayer * player, int32_t property,    \
                                   SnvWord * record))                                              \
    X(361, SetMovieProp, int32_t, (EngineMovie * movie, ScorePlayer * player, int32_t property,    \
                                   SnvWord * record))                                              \
    X(270, ApiGetMovieProp18, int32_t, (EngineMovie * movie))                                      \
    X(250, ApiSetStageColor, int32_t, (EngineMovie * movie, const uint8_t *colour))                \
    /* A text formatted as the message window's lines are (%d %x integers, */                  \
    /* %p %s %S %v addresses) and handed to the movie's message output.   */                  \
    X(212, ApiFormatToHost, int32_t, (EngineMovie * movie, const char *format, ...))              \
    X(251, ApiGetStageColor, int32_t, (EngineMovie * movie, uint8_t *colour))                      \
    X(390, ApiGetQvtlEntry, int32_t, (EngineMovie * movie, int32_t index, uint32_t *member,        \
                                      int32_t *rect))                                              \
    X(391, ApiSetQvtlEntry, int32_t, (EngineMovie * movie, int32_t index, uint32_t member,         \
                                      const int32_t *rect))                                        \
    /* The media type's asset capabilities into caps (unchanged for the */                    \
    /* built-in and unknown types); the Annex cursor and the cursor call. */                    \
    X(392, ApiMediaTypeAssetCaps, int32_t, (EngineMovie * movie, int32_t symbol, int32_t *caps))   \
    X(215, ApiSetAnnexCursor, int32_t, (EngineMovie * movie, const void *data, intptr_t second,    \
                                        int32_t mode))                                             \
    /* A shape member drawn into a rect (left, top, right, bottom) of a   */                      \
    /* support-layer port, outside the score: 1 when drawn.               */                      \
    X(342, ApiDrawShapeMember, int32_t, (EngineMovie * movie, uint32_t member, void *port,          \
                                         const int32_t *rect))                                     \
    X(980, ApiShiftPlayerTimers, void, (EngineMovie * movie, int32_t delta))                       \
    /* Engine movies: the purge callback, the per-tick service, the save, */                     \
    /* the execution-context holder and session of a movie, the copy of   */                     \
    /* its file, and network paths with their idle turn.                  */                     \
    X(102, PurgeMemberForMovie, int32_t, (int32_t bytesWanted, MovieRecord * record))              \
    X(103, CuePointPassed, int32_t, (const CuePointNotice *notice))                                \
    X(107, EngineServiceTick, void, (EngineMovie * movie))                                         \
    X(108, SendMovieEvent, int32_t, (EngineMovie * movie, int32_t code, intptr_t data))            \
    X(109, GetEngineModule, void *, (void))                                                        \
    X(112, EngineSessionNew, int32_t, (PlaybackSession * session))                                 \
    X(113, EngineSessionDispose, void, (PlaybackSession * session, int32_t lastSession))           \
    X(118, GetMovieStageContext, StageContext *, (EngineMovie * movie))                            \
    X(119, PeekSessionError, int32_t, (EngineSession * session, char *text, int32_t textSize))     \
    X(120, TakeSessionError, int32_t, (EngineSession * session, char *text, int32_t textSize))     \
    X(121, ApiSaveMovie, int32_t, (EngineMovie * movie, const FileSpec *target, int32_t saveCasts, \
                                   int32_t flags))                                                 \
    X(132, ApiGetMovieExecHolder, ExecContextHolder *, (EngineMovie * movie))                      \
    X(133, ApiGetMovieSession, EngineSession *, (EngineMovie * movie))                             \
    X(134, ApiCopyMovieFile, int32_t, (EngineMovie * movie, const FileSpec *target))               \
    X(138, ApiOpenPath, ZemStream *, (EngineMovie * movie, const FileSpec *spec))                  \
    X(139, ApiNetIdleTurn, uint32_t, (EngineMovie * movie))                                        \
    X(167, ApiRemoveUserMenus, void, (StageContext * stage))                                       \
    X(218, ApiSetNetThrottle, int32_t, (EngineMovie * movie, int32_t milliseconds))                \
    X(219, ApiGetNetThrottle, int32_t, (EngineMovie * movie))                                      \
    X(801, ApiPauseTimeBookkeeping, void, (StageContext * stage, int32_t code))                    \
    /* Member properties (a member reference: cast library in the low half, */                   \
    /* member number in the high half) and member creation.                 */                   \
    X(293, SetMemberProp, int32_t, (EngineMovie * movie, ScorePlayer * player, uint32_t member,    \
                                    int32_t property, SnvMemberValue * value))                     \
    X(294, GetMemberProp, int32_t, (EngineMovie * movie, ScorePlayer * player, uint32_t member,    \
                                    int32_t property, SnvMemberValue * value))                     \
    /* Sound channels (1-based): stop, busy, play a member.                */                   \
    X(256, ApiSoundChannelStop, int32_t, (EngineMovie * movie, int32_t channel))                   \
    X(257, ApiSoundChannelIsBusy, int32_t, (EngineMovie * movie, ScorePlayer * player,             \
                                            int32_t channel))                                      \
    X(376, ApiPlaySoundChannel, int32_t, (EngineMovie * movie, uint32_t ref, int32_t channel))     \
    /* The current frame: its special channels (a value word; the getter   */                  \
    /* fills two), sprite properties (values as the property gives them,   */                  \
    /* the getter's block 64 bytes), the active range, what a channel      */                  \
    /* shows, and the hit tests at a point counted from the stage's corner. */                 \
    X(371, SetFrameChannelProp, int32_t, (EngineMovie * movie, ScorePlayer * player,               \
                                          int32_t property, uint32_t value))                       \
    X(372, GetFrameChannelProp, int32_t, (EngineMovie * movie, ScorePlayer * player,               \
                                          int32_t property, uint32_t *value))                      \
    X(373, SetSpriteChannelProp, int32_t, (EngineMovie * movie, ScorePlayer * player,              \
                                           int32_t channel, int32_t property, const void *value,   \
                                           int32_t scriptControl))                                 \
    X(374, GetSpriteChannelProp, int32_t, (EngineMovie * movie, ScorePlayer * player,              \
                                           int32_t channel, int32_t property, void *value))        \
    X(377, GetSpriteChannelRange, int32_t, (EngineMovie * ignored, ScorePlayer * player,           \
                                            int32_t * first, int32_t * last))                      \
    X(208, ApiReadSpriteChannel, int32_t, (EngineMovie * movie, ScorePlayer * player,              \
                                           int32_t channel, uint32_t *member, int32_t *type))      \
    X(382, ApiPointInSpriteRect, int32_t, (EngineMovie * movie, ScorePlayer * player, int32_t h,   \
                                           int32_t v, int32_t channel))                            \
    X(383, ApiHitTestSprite, int32_t, (EngineMovie * movie, ScorePlayer * player, int32_t h,       \
                                       int32_t v, int32_t channel))                                \
    X(341, ApiCreateMember, int32_t, (EngineMovie * movie, ScorePlayer * player, uint32_t slot,    \
                                      intptr_t type, const FileSpec *file, int32_t linked,         \
                                      SnvHandle media, intptr_t data1, intptr_t data2))            \
    X(206, ApiMemberChanged, int32_t, (EngineMovie * movie, ScorePlayer * player, uint32_t member,  \
                                       uint32_t flags))                                            \
    X(209, ApiMembersEqual, int32_t, (EngineMovie * movie, uint32_t first, uint32_t second,        \
                                      int32_t compareTimes))                                       \
    X(210, ApiUseMember, int32_t, (EngineMovie * movie, ScorePlayer * player, uint32_t member))    \
    X(211, ApiUnuseMember, int32_t, (EngineMovie * movie, ScorePlayer * player, uint32_t member))  \
    X(213, ApiMemberTypeSymbol, intptr_t, (EngineMovie * movie, intptr_t type))                    \
    X(214, ApiMemberPropBySymbol, intptr_t, (EngineMovie * movie, ScorePlayer * player,            \
                                             uint32_t member, intptr_t isSet, intptr_t symbol,     \
                                             intptr_t value))                                      \
    X(217, ApiLoadLinkedMedia, int32_t, (EngineMovie * movie, uint32_t member))                    \
    X(220, ApiCallMemberHandler, int32_t, (EngineMovie * movie, uint32_t member, void *call,       \
                                           intptr_t *result))                                      \
    X(271, ApiEraseMember, int32_t, (EngineMovie * movie, ScorePlayer * player, uint32_t member))  \
    X(272, ApiCutMember, SnvHandle, (EngineMovie * movie, ScorePlayer * player, uint32_t member))  \
    X(273, ApiCopyMemberToTemp, SnvHandle, (EngineMovie * movie, ScorePlayer * player,             \
                                            uint32_t member))                                      \
    X(274, ApiStoreMemberFromTemp, int32_t, (EngineMovie * movie, ScorePlayer * player,            \
                                             uint32_t slot, SnvHandle temp, int32_t option))       \
    X(275, ApiDisposeMemberTemp, int32_t, (EngineMovie * movie, ScorePlayer * player,              \
                                           SnvHandle temp))                                        \
    X(277, AllocMemberSlot, uint32_t, (EngineMovie * movie, uint32_t start))                       \
    X(343, ApiMoveMember, int32_t, (EngineMovie * movie, ScorePlayer * player, uint32_t from,      \
                                    uint32_t to, int32_t option))                                  \
    X(393, ApiLoadMember, int32_t, (EngineMovie * movie, uint32_t member))                         \
    /* Member sizes (session context), the info text as a new handle, the   */                  \
    /* name search {cast library or 0, name, type or -1} and range preload. */                  \
    X(340, ApiMemberMemorySize, int32_t, (EngineSession * session, uint32_t member))               \
    X(291, ApiMemberLoadedSize, int32_t, (EngineSession * session, uint32_t member))               \
    X(297, ApiGetMemberInfoItem, SnvHandle, (EngineMovie * movie, ScorePlayer * ignored,           \
                                             uint32_t member))                                     \
    X(312, MovieFindMemberByName, int32_t, (EngineMovie * movie, ScorePlayer * player,             \
                                            int32_t castLib, const char *name, int32_t type,       \
                                            uint32_t *out))                                        \
    X(278, ApiPreloadMemberRange, uint32_t, (EngineMovie * movie, ScorePlayer * player,            \
                                             uint32_t from, uint32_t to, int32_t flags))           \
    X(279, ApiPurgeMembersUpTo, uint32_t, (EngineMovie * movie, ScorePlayer * player,              \
                                           uint32_t from, uint32_t to, int32_t unload))            \
    X(369, ApiPictureToBitmap, int32_t, (EngineMovie * movie, uint32_t member))                    \
    /* Members through the clipboard.                                      */                   \
    X(332, ApiCopyMemberToClipboard, int32_t, (EngineMovie * movie, ScorePlayer * player,          \
                                               uint32_t member))                                   \
    X(333, ApiPasteClipboardMembers, int32_t, (EngineMovie * movie, ScorePlayer * player,          \
                                               uint32_t slot))                                     \
    /* Cast libraries: engine-wide numbers, and the movie's cast table.     */                   \
    X(344, ApiOpenCastLib, int32_t, (EngineSession * session, intptr_t unused, const FileSpec *file, \
                                     int32_t options))                                             \
    X(345, ApiReleaseCastLib, int32_t, (EngineSession * session, int32_t * number))                \
    X(346, ApiSaveCastLibFile, int32_t, (EngineMovie * movie, int32_t number,                      \
                                         const FileSpec *target, int32_t flags))                   \
    /* Cast-library properties: a get fills four words, a set reads two. */                      \
    X(347, GetCastLibProp, int32_t, (PlaybackSession * session, int32_t number, int32_t property,  \
                                     SnvWord * record))                                            \
    X(348, SetCastLibProp, int32_t, (PlaybackSession * session, int32_t number, int32_t property,  \
                                     SnvWord * record))                                            \
    X(216, ApiClearCastLibModified, int32_t, (EngineMovie * movie, int32_t number))                \
    X(349, MovieNewCastLib, int32_t, (EngineMovie * movie, const char *name, int32_t external,     \
                                      const FileSpec *file))                                       \
    X(350, ApiRemoveMovieCast, int32_t, (EngineMovie * movie, int32_t * index))                    \
    X(351, GetCastLibInfo, int32_t, (EngineMovie * movie, ScorePlayer * player, int32_t index,     \
                                     int32_t selector, SnvWord * record))                          \
    X(352, SetCastLibInfo, int32_t, (EngineMovie * movie, ScorePlayer * player, int32_t index,     \
                                     int32_t selector, SnvWord * record))                          \
    X(353, ApiFindMovieCastByName, int32_t, (EngineMovie * movie, ScorePlayer * player,            \
                                             const char *name, int32_t *index))                    \
    X(354, ApiNextUsedCastLib, int32_t, (PlaybackSession * session, int32_t * number))             \
    X(356, ApiRemapCastLib, int32_t, (PlaybackSession * session, int32_t number))                  \
    X(355, NextCastLibIndex, int32_t, (EngineMovie * movie, ScorePlayer * player, int32_t * index)) \
    X(357, ApiCastLibLinksTo, int32_t, (PlaybackSession * session, int32_t castLib, int32_t cast)) \
    X(362, ApiMovieRefToMemberRef, uint32_t, (EngineMovie * movie, ScorePlayer * player, uint32_t * ref)) \
    X(363, ApiMemberRefToMovieRef, uint32_t, (EngineMovie * movie, ScorePlayer * player, uint32_t ref)) \
    X(364, ApiGetMovieCastEntry, int32_t, (EngineMovie * movie, ScorePlayer * player, int32_t index)) \
    X(365, ApiFindMovieCastIndex, int32_t, (EngineMovie * movie, ScorePlayer * player, int32_t start, \
                                            int32_t castLib))                              \
    /* Score editing handles (a ScoreFrameBuffer), score lists and sprite   */                   \
    /* spans; span calls take the handle first.                             */                   \
    X(399, ScoreInsertFrame, int32_t, (ScoreFrameBuffer * fb))                                     \
    X(400, OpenScoreEditingCopy, ScoreFrameBuffer *, (EngineMovie * movie, ScorePlayer * player))  \
    X(401, ScoreEditingFrameCount, int32_t, (ScoreFrameBuffer * fb)) \
    X(402, ScoreEditingCurrentFrame, int32_t, (ScoreFrameBuffer * fb)) \
    X(403, IsScoreEditingRecording, int32_t, (ScoreFrameBuffer * fb))                              \
    X(404, ScoreGetSpriteChannel, int32_t, (ScoreFrameBuffer * fb, int32_t frame, int32_t channel,  \
                                            void *record))                                         \
    X(405, ScoreSetSpriteChannel, int32_t, (ScoreFrameBuffer * fb, int32_t frame, int32_t channel,  \
                                            const void *record, int32_t recordFlag))               \
    X(406, ScoreGetFrameSettings, int32_t, (ScoreFrameBuffer * fb, int32_t frame, void *record))   \
    X(407, ScoreSetFrameSettings, int32_t, (ScoreFrameBuffer * fb, int32_t frame,                  \
                                            const void *record, int32_t recordFlag))               \
    X(408, CommitScoreEditing, int32_t, (ScoreFrameBuffer * fb, int32_t trim))                     \
    X(409, ScoreEndEditing, void, (ScoreFrameBuffer * *handle)) \
    X(410, ScoreOpenEditing, ScoreFrameBuffer *, (EngineMovie * movie, ScorePlayer * player))      \
    X(411, ScoreStartRecording, int32_t, (ScoreFrameBuffer * fb, int32_t framesOnly))              \
    X(412, ScoreUpdateFrame, int32_t, (ScoreFrameBuffer * fb))                                     \
    X(413, ScoreClearFrame, int32_t, (ScoreFrameBuffer * fb))                                      \
    X(414, ScoreCancelRecording, void, (ScoreFrameBuffer * fb))                                    \
    X(415, ScoreShiftSpansFrom, void, (ScoreFrameBuffer * fb, int32_t frame, int32_t delta)) \
    X(416, ScoreSpanNew, int32_t, (ScoreFrameBuffer * fb, int32_t channel, int32_t start)) \
    X(417, ScoreSpanDelete, int32_t, (ScoreFrameBuffer * fb, int32_t span)) \
    X(418, NewScoreEditing, ScoreFrameBuffer *, (SnvHandle list)) \
    X(419, ApiNewScore, SnvHandle, (void)) \
    X(420, IsScoreEmpty, int32_t, (SnvHandle list)) \
    X(421, FreeScore, void, (SnvHandle * list)) \
    X(422, ApiGetScoreDataList, SnvHandle, (ScoreFrameBuffer * fb)) \
    X(423, ReplaceEditingScore, int32_t, (ScoreFrameBuffer * fb, SnvHandle list))                  \
    X(424, ReloadEditingScore, int32_t, (ScoreFrameBuffer * fb))                                   \
    X(425, ScoreGoToFrame, int32_t, (ScoreFrameBuffer * fb, int32_t frame, int32_t record))        \
    X(426, StepScoreEditing, int32_t, (ScoreFrameBuffer * fb))                                     \
    X(427, GetScoreEditingPalette, uint32_t, (ScoreFrameBuffer * fb))                              \
    X(428, ScoreCountRecordedFrame, int32_t, (ScoreFrameBuffer * fb))                              \
    X(429, ClearScoreEditingChannels, void, (ScoreFrameBuffer * fb))                               \
    X(430, ScoreSpanBehaviourCount, int32_t, (ScoreFrameBuffer * fb, int32_t span)) \
    X(431, ScoreSpanBehaviour, int32_t, (ScoreFrameBuffer * fb, int32_t span, int32_t n,           \
                                         SnvSpanBehaviour *out))                                   \
    X(432, ScoreSpanBehaviourData, SnvHandle, (ScoreFrameBuffer * fb, int32_t span, int32_t n)) \
    X(433, ScoreSpanStart, int32_t, (ScoreFrameBuffer * fb, int32_t span)) \
    X(434, ScoreSpanEnd, int32_t, (ScoreFrameBuffer * fb, int32_t span)) \
    X(435, ScoreSpanCount, int32_t, (ScoreFrameBuffer * fb)) \
    X(436, ScoreSpanAtPosition, int32_t, (ScoreFrameBuffer * fb, int32_t position)) \
    X(437, ScoreGetSpanInfo, int32_t, (ScoreFrameBuffer * fb, int32_t span, int32_t *start, int32_t *end, int32_t *channel)) \
    X(438, ScoreGetSpanAtPosition, int32_t, (ScoreFrameBuffer * fb, int32_t position, int32_t *start, int32_t *end, int32_t *channel)) \
    X(439, ScoreFindSpanPosition, int32_t, (ScoreFrameBuffer * fb, int32_t span)) \
    X(440, ScoreSpanChannel, int32_t, (ScoreFrameBuffer * fb, int32_t span)) \
    X(441, ScoreSpanKeyframeCount, int32_t, (ScoreFrameBuffer * fb, int32_t span)) \
    X(442, ScoreGetKeyframe, int32_t, (ScoreFrameBuffer * fb, int32_t span, int32_t k)) \
    X(443, ScoreSetSpanStart, int32_t, (ScoreFrameBuffer * fb, int32_t span, int32_t start, int32_t channel)) \
    X(444, ScoreSetSpanEnd, int32_t, (ScoreFrameBuffer * fb, int32_t span, int32_t end)) \
    X(445, ScoreAddKeyframe, int32_t, (ScoreFrameBuffer * fb, int32_t span, int32_t offset)) \
    X(446, ScoreSpanBehaviourRef, uint32_t, (ScoreFrameBuffer * fb, int32_t span, int32_t n)) \
    X(447, ScoreClearSpanBehaviours, int32_t, (ScoreFrameBuffer * fb, int32_t span)) \
    X(448, ScoreAddSpanBehaviourDefault, int32_t, (ScoreFrameBuffer * fb, int32_t span,            \
                                                   EngineMovie * movie, uint32_t ref))             \
    X(449, ScoreGetSpanWordB, int32_t, (ScoreFrameBuffer * fb, int32_t span)) \
    X(450, ScoreSetSpanWordB, int32_t, (ScoreFrameBuffer * fb, int32_t span, int32_t value)) \
    X(451, ScoreGetSpanTween, int32_t, (ScoreFrameBuffer * fb, int32_t span, int32_t *words)) \
    X(452, ScoreSetSpanTween, int32_t, (ScoreFrameBuffer * fb, int32_t span, const int32_t *words)) \
    X(453, ScoreDeleteKeyframe, int32_t, (ScoreFrameBuffer * fb, int32_t span, int32_t k)) \
    X(454, ScoreClearKeyframes, int32_t, (ScoreFrameBuffer * fb, int32_t span)) \
    X(455, ScoreMoveKeyframe, int32_t, (ScoreFrameBuffer * fb, int32_t span, int32_t k, int32_t offset)) \
    X(456, ScoreSwapSpanBehaviours, int32_t, (ScoreFrameBuffer * fb, int32_t span, int32_t i, int32_t j)) \
    X(457, ScoreSpanSetMember, int32_t, (ScoreFrameBuffer * fb, int32_t span, int32_t n,           \
                                         EngineMovie * movie, ScorePlayer * player, uint32_t ref)) \
    X(458, ScoreSetSpanBehaviourData, int32_t, (ScoreFrameBuffer * fb, int32_t span, int32_t n,    \
                                                SnvHandle data))                                   \
    X(459, ScoreInsertSpanBehaviour, int32_t, (ScoreFrameBuffer * fb, int32_t span,                \
                                               int32_t position, EngineMovie * movie, uint32_t ref)) \
    X(460, ScoreDeleteSpanBehaviour, int32_t, (ScoreFrameBuffer * fb, int32_t span, int32_t n)) \
    X(461, ScoreSpanCopy, int32_t, (ScoreFrameBuffer * source, int32_t span, ScoreFrameBuffer * target, int32_t targetSpan)) \
    X(470, SpriteRecordGeometry, int32_t, (EngineMovie * movie, ScorePlayer * player, const void *record, \
                                           int32_t *size, int32_t *rect, double *quad, int32_t ignoreViews)) \
    X(471, SpriteRecordFromGeometry, int32_t, (EngineMovie * movie, ScorePlayer * player, void *record,   \
                                               const double *quad))                                       \
    X(480, ScoreEditingChannelCount, int32_t, (ScoreFrameBuffer * fb)) \
    X(481, SetScoreEditingChannelCount, int32_t, (ScoreFrameBuffer * fb, int32_t channels))        \
    X(482, GetMovieScoreBuffer, ScoreFrameBuffer *, (EngineMovie * movie, ScorePlayer * player))   \
    X(486, FirstChannelWithMember, int32_t, (ScoreFrameBuffer * fb, int32_t from, int32_t to, uint32_t *ref)) \
    X(487, SetChannelMember, int32_t, (ScoreFrameBuffer * fb, int32_t channel, uint32_t ref)) \
    /* Frame labels.          Label calls take the movie and a player (0:  */                   \
    /* the movie's own); labels are 1-based, frames and offsets 16-bit.     */                   \
    X(601, FrameLabelTable, int32_t, (EngineMovie * movie, ScorePlayer * player, int32_t * count,  \
                                      SnvHandle * entries, SnvHandle * text))                      \
    X(602, StoreFrameLabelTable, int32_t, (EngineMovie * movie, ScorePlayer * player,              \
                                           int32_t count, SnvHandle entries, SnvHandle text))      \
    X(603, FindFrameLabel, int32_t, (EngineMovie * movie, ScorePlayer * player, const char *name)) \
    X(604, GetFrameLabelText, int32_t, (EngineMovie * movie, ScorePlayer * player, int32_t n,      \
                                        char *buffer, int32_t size))                               \
    X(605, GetLabelIndexForFrame, int32_t, (EngineMovie * movie, ScorePlayer * player,             \
                                            int32_t frame))                                        \
    X(606, GetLabelTextAtFrame, int32_t, (EngineMovie * movie, ScorePlayer * player,               \
                                          int32_t frame, char *buffer, int32_t size))              \
    X(607, DeleteFrameLabels, int32_t, (EngineMovie * movie, ScorePlayer * player, int32_t first,  \
                                        int32_t last))                                             \
    X(608, SetFrameLabelText, int32_t, (EngineMovie * movie, ScorePlayer * player, int32_t n,      \
                                        const char *text, int32_t length))                         \
    X(609, AddFrameLabel, int32_t, (EngineMovie * movie, ScorePlayer * player, int32_t frame))     \
    X(610, GetFrameLabelCount, int32_t, (EngineMovie * movie, ScorePlayer * player))               \
    X(611, GetLabelFrame, int32_t, (EngineMovie * movie, ScorePlayer * player, int32_t n))         \
    X(612, SetLabelFrame, int32_t, (EngineMovie * movie, ScorePlayer * player, int32_t n,          \
                                    int32_t frame))                                                \
    /* Scripting on a movie's stage context. Texts are handles without a     */                   \
    /* terminator; handles handed out are the caller's to dispose.           */                   \
    X(890, CompileScriptMember, int32_t, (StageContext * stage, uint32_t member))                  \
    X(891, ApiEvaluateMessageText, int32_t, (StageContext * stage, SnvHandle text,                 \
                                             SnvHandle * out))                                     \
    X(892, ApiRunAssignmentText, int32_t, (StageContext * stage, SnvHandle name,                   \
                                           SnvHandle expression))                                  \
    X(893, ApiGetScriptHandlerCount, int32_t, (StageContext * stage, SnvHandle script))            \
    X(894, ApiGetScriptHandlerInfo, int32_t, (StageContext * stage, SnvHandle script,              \
                                              int32_t index, uint8_t *name, int32_t *startLine,    \
                                              int32_t *firstLine))                                 \
    /* The debugger of an authoring host: lines and breakpoints of a script, */                   \
    /* the running frames with their handlers, variables and source lines.  */                   \
    /* Names and texts are 256-byte length-prefixed buffers.                 */                   \
    X(895, ApiNextLineStart, int32_t, (StageContext * stage, SnvHandle script, int32_t line))      \
    X(896, ApiSetLineFirstByte, int32_t, (StageContext * stage, SnvHandle script, int32_t set,     \
                                          int32_t line, int32_t *saved))                           \
    X(897, ApiHandlerNameAtLine, int32_t, (StageContext * stage, SnvHandle script, int32_t line,   \
                                           uint8_t *name, int32_t *lineOffset))                    \
    X(898, ApiGetFrameHandlerName, int32_t, (StageContext * stage, int32_t frame, uint8_t *name,   \
                                             int32_t *variableCount))                              \
    X(899, ApiGetFrameVariable, int32_t, (StageContext * stage, int32_t frame, int32_t index,      \
                                          uint8_t *name, uint8_t *valueText, SnvHandle *text))     \
    X(900, ApiCountFrames, int32_t, (StageContext * stage, int32_t *count))                        \
    X(901, ApiSetScriptDebugging, int32_t, (StageContext * stage, int32_t on))                     \
    X(906, ApiGetFrameSourceLine, int32_t, (StageContext * stage, int32_t frame, SnvHandle *script, \
                                            int32_t *line, int32_t *lineEnd))                      \
    X(904, ApiFindHandlerByName, int32_t, (StageContext * stage, int32_t scriptContext,            \
                                           const uint8_t *name, SnvHandle *script,                 \
                                           int32_t *handler, int32_t *startLine))                  \
    X(907, ApiFindMemberOfScript, uint32_t, (StageContext * stage, SnvHandle script))              \
    X(910, ApiEvaluateText, SnvScriptValue, (StageContext * stage, SnvHandle * text))              \
    X(911, ApiValueText, SnvHandle, (StageContext * stage, SnvScriptValue value))                  \
    X(912, ApiEventCodeToSymbol, int32_t, (StageContext * stage, int32_t code))                    \
    X(930, ApiScriptHasProperties, int32_t, (StageContext * stage, SnvHandle script))              \
    X(931, ApiScriptHandlesEvents, int32_t, (StageContext * stage, SnvHandle script,               \
                                             uint32_t events))                                     \
    X(940, ApiGetBehaviorText, SnvHandle, (StageContext * stage, SnvHandle object, int32_t which)) \
    X(941, ApiGetPropertyDescriptionList, SnvScriptValue, (StageContext * stage, SnvHandle object, \
                                                           int32_t channel))                       \
    X(942, ApiRunPropertyDialog, int32_t, (StageContext * stage, SnvHandle object,                 \
                                           int32_t channel, SnvScriptValue * value))               \
    X(943, ApiBehaviorDefaultsText, SnvHandle, (StageContext * stage, SnvHandle object))           \
    /* zlib's inflateInit, inflate and inflateEnd for hosts and Annexes. The  */                   \
    /* stream is the caller's z_stream of the system zlib (zlib.h), passed as */                   \
    /* void * so that this header needs no zlib header; results are zlib's.  */                   \
    X(981, SnvInflateInit, int32_t, (void *zStream))                                               \
    X(982, SnvInflate, int32_t, (void *zStream, int32_t flush))                                    \
    X(983, SnvInflateEnd, int32_t, (void *zStream))                                               \
    /* The script tokenizer on a text cursor record that the caller holds   */                   \
    /* (320 bytes with 32-bit pointers). Tokens cross as {type, data} words. */                   \
    X(4001, ApiSkipScriptBlanks, int32_t, (EngineMovie * movie, void *cursor))                    \
    X(4002, ApiSkipToEndOfLine, int32_t, (EngineMovie * movie, void *cursor))                     \
    X(4003, ApiReadToken, int32_t, (EngineMovie * movie, void *cursor, char *token, int32_t size, \
                                    int32_t *kind))                                                \
    X(4004, ApiSeekCursorToLine, int32_t, (EngineMovie * movie, void *cursor, int32_t line,        \
                                           int32_t *start, int32_t *end))                          \
    X(4005, ApiTokenReaderOnBuffer, int32_t, (void *cursor, const char *text, int32_t length))     \
    X(4006, ApiTokenReaderOnHandle, int32_t, (void *cursor, SnvHandle text))                       \
    X(4007, ApiReadTokenNoIntern, int32_t, (EngineMovie * movie, void *cursor, char *token,        \
                                            int32_t size, int32_t *kind))                          \
    X(4008, ApiPushBackToken, int32_t, (void *ignored, void *cursor, const SnvWord *token))        \
    X(4009, ApiReadRawToken, int32_t, (EngineMovie * movie, void *cursor, SnvWord *token))         \
    X(4010, ApiMatchChar, int32_t, (EngineMovie * movie, void *cursor, int32_t character))         \
    X(4011, ApiTokenReaderAtEnd, int32_t, (void *ignored, void *cursor))                            \
    /* Gives back a script value that an export handed out (910, 941). */                         \
    X(4100, ApiReleaseValue, void, (EngineMovie * movie, uint32_t type, SnvWord data)) \
    /* Small helpers and forwarders: counted-string numbers, the beep,      */                   \
    /* string comparison, the context stack and component services.        */                   \
    X(950, ParseCountedNumber, int32_t, (const uint8_t *counted, int32_t *out))                     \
    X(951, NumberToCountedString, void, (int32_t value, uint8_t *out))                              \
    X(965, BeepAndWait, void, (void))                                                               \
    X(966, StringsEqual, int32_t, (const char *a, int32_t lengthA, const char *b, int32_t lengthB)) \
    X(967, CompareSubstrings, int32_t, (const char *a, const char *b, int32_t lengthA,             \
                                        int32_t lengthB))                                          \
    X(905, ApiSameSymbolText, int32_t, (StageContext * stage, const char *a, const char *b))       \
    X(500, ApiComponentContext, void *, (void))                                                     \
    X(552, ApiPushMovieContext, void, (SnvContextFrame * frame, EngineMovie * movie))              \
    X(553, ApiPopContext, void, (SnvContextFrame * frame))                                          \
    X(564, ApiPopContext, void, (SnvContextFrame * frame))                                          \
    X(563, ApiPushEmptyContext, void, (SnvContextFrame * frame))                                    \
    X(555, ApiGetNetService, void *, (EngineMovie * movie))                                         \
    X(556, ApiSendNotification, void, (EngineMovie * movie, const SnvGuid *id, const void *data))  \
    X(557, ApiRegisterDownloadedAnnexes, uint32_t, (EngineMovie * movie, const FileSpec *files,     \
                                                    int32_t count))                                 \
    X(168, SetStageEditEnabled, void, (StageContext * stage, int32_t flag))                         \
    X(4101, ApiScriptBlankChar, int32_t, (void))                                                    \
    X(4103, ApiPauseTimeBookkeeping, void, (StageContext * stage, int32_t code))                   \
    X(4104, ApiMarkScriptSession, void, (StageContext * stage))                                     \
    /* More forwarders: a symbol of a text (0 or 0x80040001), a behaviour's */                    \
    /* isOKToAttach answer, the name service's call (the creation result), */                      \
    /* the session's two helper objects (kept pointers), and the end of a  */                      \
    /* score recording (1 when one was in progress).                       */                      \
    X(554, ApiSymbolFromText, uint32_t, (StageContext * stage, const char *text, int32_t *symbol)) \
    X(902, ApiAskIsOkToAttach, int32_t, (StageContext * stage, SnvHandle script, int32_t value,    \
                                         int32_t symbol))                                          \
    X(558, ApiNameServiceCall, uint32_t, (EngineMovie * movie))                                     \
    X(561, ApiGetLazyHelperA, void *, (EngineMovie * movie))                                        \
    X(562, ApiGetLazyHelperB, void *, (EngineMovie * movie))                                        \
    X(4102, ApiEndScoreRecording, int32_t, (StageContext * stage))                                 \
    /* The Annex host: an image-access object (its surface interface) over */                      \
    /* a copy of the caller's surface record, and the movie object of an   */                      \
    /* instance's movie (its identity interface); 0 or the failure code.   */                      \
    X(550, ApiNewImageAccess, uint32_t, (const void *surface, void **out))                          \
    X(551, ApiGetMovieObject, uint32_t, (MovieInstance * instance, void **out))                      \
    /* Frames the instance's stage has entered (drawn, enterFrame sent);   */                      \
    /* holdAt > 0 holds it on the frame of that entry, before its end,     */                      \
    /* until a call with 0 lets it go on.                                  */                      \
    X(4141, MovieInstanceFramesEntered, int32_t, (MovieInstance * instance, int32_t holdAt))
/* clang-format on */

/* The calls a host needs beside the numbered exports: the support layer's,
 * to build what exports take and read what they return, and at the end the
 * player's own. They are exported by name, not by ordinal. */
/* clang-format off */
#define SNV_HOST_CALLS(X)                                                                      \
    X(void *, SnvProcByOrdinal, (uint32_t ordinal))                                            \
    X(SnvHandle, SnvHandleNew, (size_t size))                                                  \
    X(size_t, SnvHandleSize, (SnvHandle h))                                                    \
    X(void *, SnvHandleLock, (SnvHandle h))                                                    \
    X(void, SnvHandleUnlock, (SnvHandle h))                                                    \
    X(void, SnvHandleDispose, (SnvHandle h))                                                   \
    X(int32_t, SnvFileSpecFromPath, (FileSpec * spec, uint32_t kind, const char *path))           \
    /* A simulated clock for hosts that play as fast as they can: while on, */                  \
    /* the engine's clocks stand still until the host advances them.       */                  \
    X(void, SnvClockSimulate, (int32_t on))                                                        \
    X(void, SnvClockAdvance, (uint32_t milliseconds))                                              \
    X(uint32_t, SnvClockMilliseconds, (void))                                                      \
    /* The size of an image an export gives (the stage's offscreen) and its */                  \
    /* pixels as 8-bit RGB, top row first: width x height x 3 bytes.        */                  \
    X(int32_t, SnvImageSize, (const void *image, int32_t *width, int32_t *height))                 \
    X(int32_t, SnvImageToRGB, (const void *image, uint8_t *rgb, size_t size))                     \
    /* The sound heard, written as a 16-bit PCM stereo WAV file at 44,100 Hz */                 \
    /* from the clock's reading at open to its reading at close. 1 ok.       */                 \
    X(int32_t, SnvSoundOutputOpen, (const char *path))                                            \
    X(int32_t, SnvSoundOutputClose, (void))                                                       \
    /* Export 212's form for callers that forward their own arguments.     */                 \
    X(int32_t, ApiFormatToHostV, (EngineMovie * movie, const char *format, va_list args))                  \
    /* While on, the text of members is drawn in one fixed-metric font      */                  \
    /* whatever fonts it names: every character but the space a solid cell */                  \
    /* 7 wide and 8 high on an 8-pixel advance, lines 10 high.              */                  \
    X(void, SnvTextFontsFixed, (int32_t on))                                                      \
    /* Why the last transfer of an http or https address ended without all */                  \
    /* its bytes, as a terminated text cut to size: 1 when it failed, else 0 */                 \
    /* (snvapi_packages.h says more).                                       */                  \
    X(int32_t, SnvNetFailure, (const char *address, char *why, size_t size))                      \
    /* Every alert the engine shows (the alert command, a movie it cannot   */                  \
    /* find, an Annex file it skips) is also given to the observer, with   */                  \
    /* its title and text, as it is shown; null stops that.                */                  \
    X(void, SnvAlertObserve, (SnvAlertObserver observer, void *context))                          \
    /* ---- What a player that shows the movie to a user needs beside the */                  \
    /* exports.                                                            */                  \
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
    X(int32_t, SnvImageToXRGB, (const void *image, uint32_t *pixels, size_t count))               \
    /* A text of the instance's message window, a C text with lines ended */                     \
    /* by CR. With handlers 0 its statements run at once (the whole text  */                     \
    /* is one handler, whose new names are globals); with 1 the handlers  */                     \
    /* it defines (on ... end) stay for every later text of the session.  */                     \
    /* Both are temporary scripts of no cast: a save never writes them.   */                     \
    /* 1 when the text compiled (a runtime error goes to the host's error */                     \
    /* report as it runs); 0 when it did not, its compile error reported. */                     \
    X(int32_t, SnvWindowText, (MovieInstance * instance, int32_t handlers, const char *text))
/* clang-format on */

#endif /* SNVAPI_ORDINALS_H */
