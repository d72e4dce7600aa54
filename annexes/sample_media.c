/* A sample media Annex: the member media type "SampleMedia", written against
 * the Annex kit alone.
 *
 * A member of the type keeps, as its own data (its props), a size and a
 * colour: 7 bytes, the width and height as 16-bit big-endian numbers, then
 * red, green and blue. Its media, when it has any, is 3 more bytes: the
 * colour of a square in its middle (half its width and height). Each sprite
 * of such a member gets a sprite actor, which fills the sprite's rect with
 * the member's colour (and the square with the media's) through the
 * engine's ink blit.
 *
 * Members of the type may be linked to a file of its own kind (".smd"),
 * which holds the same 3 bytes of media. A script's member(n).invert()
 * turns the square's colour into its opposite and tells the engine through
 * the media-access object the asset was given, so that the change is
 * saved with the movie. Its width and height are properties of the
 * member (member(n).width), and two members of the type are the same when
 * their size, colour and media are.
 *
 * The Annex also offers a transition type, "SampleWipe": its members' asset
 * makes a transition actor that wipes the frame to come over the frame shown
 * from left to right over the transition's duration.
 *
 * Built with SNV_SAMPLE_OLDER_KINDS, the same code is a second Annex that
 * supplies instead the two types the engine turns older members into when
 * a movie loads, "quickTimeMedia" (digital video of a file that is not
 * ".avi") and "text" (rich text): members of these are drawn as the
 * sample's swatch, keep every property the engine or a script sets on them
 * (integers and symbols, saved with their props), and keep whatever media
 * they are given as it came. A "text" member's media loads with its cast;
 * a "quickTimeMedia" member is always linked and reads nothing of its file.
 * The sample itself leaves those kinds alone: a player it lies beside still
 * draws its rich text. */
#include <string.h>

#include "snvapi_annex.h"

static const SnvGuid kMediaClass = SNV_GUID(0x5C3A7E10, 0x2B4D, 0x4E6F, 0x90, 0x12, 0x5A, 0x4D, 0x45, 0x44, 0x49, 0x41);
static const SnvGuid kAssetIid = SNV_IID_ANNEX_ASSET;
static const SnvGuid kWipeClass = SNV_GUID(0x5C3A7E11, 0x2B4D, 0x4E6F, 0x90, 0x12, 0x5A, 0x57, 0x49, 0x50, 0x45, 0x53);
#ifdef SNV_SAMPLE_OLDER_KINDS
static const SnvGuid kVideoClass = SNV_GUID(0x5C3A7E12, 0x2B4D, 0x4E6F, 0x90, 0x12, 0x5A, 0x56, 0x49, 0x44, 0x45, 0x4F);
static const SnvGuid kTextClass = SNV_GUID(0x5C3A7E13, 0x2B4D, 0x4E6F, 0x90, 0x12, 0x5A, 0x54, 0x45, 0x58, 0x54, 0x53);
#endif

enum { kPropsBytes = 7, kMediaBytes = 3 };

/* The properties a member of the two older kinds' types keeps: a symbol
 * and an integer or a symbol. Saved after the 7 bytes of props as a count
 * byte, then per property its name (a length byte and the characters), a
 * kind byte (0 integer, 1 symbol) and a 32-bit big-endian integer or the
 * symbol's name. */
enum { kMaxKept = 16, kMaxName = 31, kKeptBytes = 1 + kMaxKept * (1 + kMaxName + 1 + 1 + kMaxName) };
typedef struct KeptProp {
    SnvSymbol name;
    int32_t isSymbol;
    int32_t n;
    SnvSymbol symbol;
} KeptProp;

/* The class data of an asset. */
typedef struct MediaData {
    int32_t width, height;
    uint8_t colour[3];
    uint8_t inner[3];
    int32_t hasMedia;
    int32_t notReady;   /* what mediaReady answers is !notReady: ready unless a script says otherwise */
    int32_t listening;  /* a frame-step client was registered */
    int32_t transition; /* an asset of the transition type */
    void *access;       /* the engine's media-access object for the member; one reference */
    int32_t keeper;     /* an asset of "quickTimeMedia" or "text": keeps properties and media as given */
    int32_t keptCount;
    KeptProp kept[kMaxKept];
    uint8_t *blob; /* a keeper's media, from its owner's allocator; null none */
    uint32_t blobSize;
} MediaData;

static int32_t g_liveInterfaces = 0;

static int SameGuid(const SnvGuid *a, const SnvGuid *b) { return memcmp(a, b, sizeof *a) == 0; }

static SnvInstance *Owner(void *self) { return ((SnvInterfaceObject *)self)->owner; }
static MediaData *Data(void *self) { return (MediaData *)SNV_INSTANCE_DATA(Owner(self)); }

/* ---- interface objects -------------------------------------------------------------- */

static SnvResult Query(void *self, const SnvGuid *iid, void **out) {
    SnvInstance *owner = Owner(self);
    return owner->methods->queryInterface(owner, iid, out);
}

static uint32_t AddRef(void *self) { return (uint32_t)++((SnvInterfaceObject *)self)->refCount; }

static uint32_t Release(void *self) {
    SnvInterfaceObject *o = (SnvInterfaceObject *)self;
    int32_t left = --o->refCount;
    if (left == 0) {
        SnvInstance *owner = o->owner;
        owner->allocator->methods->free(owner->allocator, o);
        --g_liveInterfaces;
        owner->methods->release(owner);
    }
    return (uint32_t)left;
}

static void *NewInterfaceOfSize(SnvInstance *owner, const void *table, size_t size) {
    SnvInterfaceObject *o = (SnvInterfaceObject *)owner->allocator->methods->alloc(owner->allocator, size);
    if (o == NULL) return NULL;
    memset(o, 0, size);
    o->methods = table;
    o->owner = owner;
    o->refCount = 1;
    owner->methods->addRef(owner);
    ++g_liveInterfaces;
    return o;
}

static void *NewInterface(SnvInstance *owner, const void *table) {
    return NewInterfaceOfSize(owner, table, sizeof(SnvInterfaceObject));
}

/* Reads exactly count bytes of a stream the engine hands over. */
static SnvResult ReadAll(void *stream, void *buffer, uint32_t count, uint32_t *got) {
    const SnvStreamMethods *s = *(const SnvStreamMethods *const *)stream;
    SnvResult r = s->open(stream, SNV_STREAM_READ, 0);
    if (r != SNV_OK) return r;
    *got = 0;
    r = s->read(stream, buffer, count, got);
    s->close(stream);
    return r;
}

static SnvResult WriteAll(void *stream, const void *buffer, uint32_t count) {
    const SnvStreamMethods *s = *(const SnvStreamMethods *const *)stream;
    uint32_t written = 0;
    SnvResult r = s->open(stream, SNV_STREAM_WRITE, 0);
    if (r != SNV_OK) return r;
    r = s->write(stream, buffer, count, &written);
    s->close(stream);
    return r;
}

/* ---- handlers by name -------------------------------------------------------------------
 * Scripts reach the asset (member(n).area()) and the actor
 * (sprite(n).area()) by message name: "area" answers the width times the
 * height; any other message is not ours. */

static SnvResult AreaHandler(void *self, SnvSymbol handler, SnvValue *result) {
    static const SnvGuid playerClass = SNV_CLASS_PLAYER;
    static const SnvGuid valueIid = SNV_IID_VALUE_SERVICES;
    SnvInstance *owner = Owner(self);
    SnvUnknown *services = NULL;
    SnvSymbol area = -1;
    SnvResult r = owner->context->methods->createInstance(owner->context, &playerClass, &valueIid, (void **)&services);
    if (r != SNV_OK || services == NULL) return r != SNV_OK ? r : SNV_E_NO_INTERFACE;
    {
        const SnvValueServicesMethods *v = (const SnvValueServicesMethods *)(const void *)services->methods;
        r = v->symbolOfText(services, "area", &area);
        if (r == SNV_OK && handler != area) r = SNV_E_HANDLER_UNDEFINED;
        if (r == SNV_OK) r = v->makeInteger(services, Data(self)->width * Data(self)->height, result);
    }
    services->methods->release(services);
    return r;
}

/* member(n).invert(): the square's colour becomes its opposite (a member
 * without media gets a white square), and the engine hears that the
 * member's media changed. */
static SnvResult InvertHandler(void *self, SnvSymbol handler) {
    static const SnvGuid playerClass = SNV_CLASS_PLAYER;
    static const SnvGuid valueIid = SNV_IID_VALUE_SERVICES;
    SnvInstance *owner = Owner(self);
    MediaData *d = Data(self);
    SnvUnknown *services = NULL;
    SnvSymbol invert = -1;
    int i;
    SnvResult r = owner->context->methods->createInstance(owner->context, &playerClass, &valueIid, (void **)&services);
    if (r != SNV_OK || services == NULL) return r != SNV_OK ? r : SNV_E_NO_INTERFACE;
    r = ((const SnvValueServicesMethods *)(const void *)services->methods)->symbolOfText(services, "invert", &invert);
    services->methods->release(services);
    if (r != SNV_OK) return r;
    if (handler != invert || d->transition) return SNV_E_HANDLER_UNDEFINED;
    for (i = 0; i < 3; ++i) d->inner[i] = (uint8_t)(d->hasMedia ? 255 - d->inner[i] : 255);
    d->hasMedia = 1;
    if (d->access != NULL) {
        const SnvMemberMediaStateMethods *m = *(const SnvMemberMediaStateMethods *const *)d->access;
        r = m->mediaChanged(d->access);
    }
    return r;
}

/* ---- the sprite actor ------------------------------------------------------------------ */

static SnvResult ActorGetProp(void *self, SnvSymbol p, SnvValue *v);
static SnvResult ActorSetProp(void *self, SnvSymbol p, const SnvValue *v);
static SnvResult ActorCall(void *self, SnvSymbol h, int32_t n, const SnvValue *a, SnvValue *r) {
    (void)n;
    (void)a;
    return AreaHandler(self, h, r);
}
static SnvResult ActorSetCallback(void *self, void *callback) {
    (void)self;
    (void)callback;
    return SNV_OK;
}
static SnvResult ActorNotify(void *self, intptr_t a, intptr_t b) {
    (void)self;
    (void)a;
    (void)b;
    return SNV_OK;
}

static SnvResult ActorGetCaps(void *self, SnvSpriteCaps *caps);

static SnvResult ActorUpdate(void *self, const SnvDrawInfo *info, void *redraw) {
    (void)self;
    (void)info;
    (void)redraw;
    return SNV_OK;
}

static SnvResult ActorHitTest(void *self, const SnvDrawInfo *info, const SnvPointRecord *point, int32_t *inside) {
    (void)self;
    *inside = point->h >= info->left && point->h < info->right && point->v >= info->top && point->v < info->bottom;
    return SNV_OK;
}

/* A sprite actor: its interface record, then the one-pixel surface of the
 * Annex's own that its colours are drawn from, made on its first draw and
 * kept until the actor goes. */
typedef struct Actor {
    SnvInterfaceObject base;
    void *source;
    uint32_t pixel;
    SnvBitmapHeader header;
    int32_t direct; /* draws onto the stage window itself */
} Actor;

/* ---- drawing direct to the stage ----------------------------------------------------
 * An actor draws into the stage image, or, once its sprite's directToStage
 * property is set to a non-zero integer, onto the stage window itself: its
 * capabilities then name the window as where it draws. */

/* The actor's directToStage property through the value services: whether p
 * is it, and the integer of a value set to it. */
static SnvResult DirectProp(void *self, SnvSymbol p, const SnvValue *set, SnvValue *got, int32_t *isIt) {
    static const SnvGuid playerClass = SNV_CLASS_PLAYER;
    static const SnvGuid valueIid = SNV_IID_VALUE_SERVICES;
    SnvInstance *owner = Owner(self);
    SnvUnknown *services = NULL;
    SnvSymbol direct = -1;
    SnvResult r = owner->context->methods->createInstance(owner->context, &playerClass, &valueIid, (void **)&services);
    *isIt = 0;
    if (r != SNV_OK || services == NULL) return r != SNV_OK ? r : SNV_E_NO_INTERFACE;
    {
        const SnvValueServicesMethods *v = (const SnvValueServicesMethods *)(const void *)services->methods;
        r = v->symbolOfText(services, "directToStage", &direct);
        if (r == SNV_OK && p == direct) {
            int32_t n = 0;
            *isIt = 1;
            if (set != NULL) {
                r = v->toInteger(services, set, &n);
                if (r == SNV_OK) ((Actor *)self)->direct = n != 0;
            } else {
                r = v->makeInteger(services, ((Actor *)self)->direct, got);
            }
        }
    }
    services->methods->release(services);
    return r;
}

static SnvResult ActorGetProp(void *self, SnvSymbol p, SnvValue *v) {
    int32_t isIt = 0;
    SnvResult r = DirectProp(self, p, NULL, v, &isIt);
    return isIt || r != SNV_OK ? r : SNV_E_PROPERTY_NOT_HERE;
}

static SnvResult ActorSetProp(void *self, SnvSymbol p, const SnvValue *v) {
    int32_t isIt = 0;
    return DirectProp(self, p, v, NULL, &isIt);
}

static SnvResult ActorGetCaps(void *self, SnvSpriteCaps *caps) {
    caps->interest = 0;
    caps->caps = 0;
    caps->modeA = ((Actor *)self)->direct ? 2 : 1; /* 2: onto the window, 1: into the stage image */
    caps->modeB = 1;
    return SNV_OK;
}

static uint32_t ActorRelease(void *self) {
    Actor *a = (Actor *)self;
    if (a->base.refCount == 1 && a->source != NULL) {
        void *source = a->source;
        a->source = NULL;
        (*(const SnvSurfaceMethods *const *)source)->release(source);
    }
    return Release(self);
}

/* One colour drawn over a rect of the target through the engine's ink blit:
 * the actor's pixel, scaled to the rect. */
static SnvResult BlitColour(Actor *a, void *target, const SnvRect *to, const uint8_t rgb[3]) {
    const SnvRect from = {0, 0, 1, 1};
    if (to->right <= to->left || to->bottom <= to->top) return SNV_OK;
    a->pixel = (uint32_t)rgb[0] << 16 | (uint32_t)rgb[1] << 8 | rgb[2];
    return (*(const SnvSurfaceMethods *const *)target)->drawFrom(target, a->source, 0, &from, to, 0);
}

static SnvResult MakeSource(Actor *a) {
    static const SnvGuid imageClass = SNV_CLASS_IMAGE_ACCESS;
    static const SnvGuid surfaceIid = SNV_IID_SURFACE;
    SnvComponentContext *context = a->base.owner->context;
    SnvGraphicDescriptor own;
    SnvResult r;
    if (a->source != NULL) return SNV_OK;
    r = context->methods->createInstance(context, &imageClass, &surfaceIid, &a->source);
    if (r != SNV_OK) return r;
    a->header.size = (uint32_t)sizeof a->header;
    a->header.width = 1;
    a->header.height = 1;
    a->header.bitsPerPixel = 32;
    a->header.rowBytes = 4;
    a->header.alphaBits = 0;
    memset(&own, 0, sizeof own);
    own.kind = SNV_GRAPHIC_BITMAP;
    own.word1 = &a->pixel;
    own.handle = &a->header;
    return (*(const SnvSurfaceMethods *const *)a->source)->refill(a->source, &own);
}

static SnvResult ActorDraw(void *self, const SnvDrawInfo *info, const SnvDrawContext *context, void *surface) {
    Actor *a = (Actor *)self;
    const MediaData *d = Data(self);
    const SnvRect whole = {info->left, info->top, info->right, info->bottom};
    SnvResult r = MakeSource(a);
    (void)context;
    if (r == SNV_OK) r = BlitColour(a, surface, &whole, d->colour);
    if (r == SNV_OK && d->hasMedia) {
        const int32_t w = info->right - info->left, ht = info->bottom - info->top;
        const SnvRect square = {info->left + w / 4, info->top + ht / 4, info->left + w / 4 + w / 2,
                                info->top + ht / 4 + ht / 2};
        r = BlitColour(a, surface, &square, d->inner);
    }
    return r;
}

static SnvResult ActorEvent(void *self, const SnvSpriteEvent *e, const SnvDrawContext *c, int32_t *handled) {
    (void)self;
    (void)e;
    (void)c;
    *handled = 0;
    return SNV_OK;
}

static const SnvSpriteActorMethods kActorMethods = {
    Query,       AddRef,       ActorRelease, ActorGetProp, ActorSetProp, ActorCall, ActorSetCallback,
    ActorNotify, ActorGetCaps, ActorUpdate,  ActorHitTest, ActorDraw,    ActorEvent};

/* ---- hearing the frame step, and editing a score -----------------------------------------
 * An asset that has its member registers a client for the frame-step
 * notification. At the first step it hears, it edits a score of its own
 * through a score-access object (a new score, one frame at tempo 15),
 * prints what the edit holds to the message window, and unregisters itself
 * from inside the delivery. */

static const SnvGuid kPlayerClass = SNV_CLASS_PLAYER;
static const SnvGuid kFrameStep = SNV_NOTIFY_FRAME_STEP;

static void *Make(SnvInstance *owner, const SnvGuid *classId, const SnvGuid *iid) {
    void *out = NULL;
    if (owner->context->methods->createInstance(owner->context, classId, iid, &out) != SNV_OK) return NULL;
    return out;
}
static void Drop(void *object) {
    if (object != NULL) (*(const SnvUnknownMethods *const *)object)->release(object);
}

/* The edit; 0 and the frame count and tempo it left, or the failing result. */
static SnvResult EditOwnScore(SnvInstance *owner, int32_t *frames, int32_t *tempo) {
    static const SnvGuid accessClass = SNV_CLASS_SCORE_ACCESS, accessIid = SNV_IID_SCORE_ACCESS;
    static const SnvGuid valuesIid = SNV_IID_VALUE_SERVICES;
    void *access = Make(owner, &accessClass, &accessIid);
    void *values = Make(owner, &kPlayerClass, &valuesIid);
    void *frame = NULL;
    SnvResult r = access != NULL && values != NULL ? SNV_OK : SNV_E_NO_INTERFACE;
    if (r == SNV_OK) {
        const SnvScoreAccessMethods *a = *(const SnvScoreAccessMethods *const *)access;
        const SnvValueServicesMethods *v = *(const SnvValueServicesMethods *const *)values;
        SnvSymbol tempoSymbol = 0;
        SnvValue value;
        r = a->newScore(access);
        if (r == SNV_OK) r = a->beginRecording(access);
        if (r == SNV_OK) r = a->frameChannel(access, &frame);
        if (r == SNV_OK) r = v->symbolOfText(values, "tempo", &tempoSymbol);
        if (r == SNV_OK) r = v->makeInteger(values, 15, &value);
        if (r == SNV_OK) r = (*(const SnvScoreChannelMethods *const *)frame)->setProp(frame, tempoSymbol, &value);
        if (r == SNV_OK) r = a->endRecording(access);
        if (r == SNV_OK) r = a->goToFrame(access, 1);
        if (r == SNV_OK) r = a->frameCount(access, frames);
        if (r == SNV_OK) r = (*(const SnvScoreChannelMethods *const *)frame)->getProp(frame, tempoSymbol, &value);
        if (r == SNV_OK) r = v->toInteger(values, &value, tempo);
    }
    Drop(frame);
    Drop(values);
    Drop(access);
    return r;
}

static void Say(SnvInstance *owner, const char *text) {
    static const SnvGuid windowIid = SNV_IID_MESSAGE_WINDOW;
    void *window = Make(owner, &kPlayerClass, &windowIid);
    if (window == NULL) return;
    (*(const SnvMessageWindowMethods *const *)window)->printLine(window, text, (int32_t)strlen(text));
    Drop(window);
}

static void *NotificationServices(SnvInstance *owner) {
    static const SnvGuid iid = SNV_IID_NOTIFICATION_SERVICES;
    return Make(owner, &kPlayerClass, &iid);
}

static SnvResult ClientNotify(void *self, const SnvGuid *notification, void *subject, uintptr_t refcon) {
    SnvInstance *owner = Owner(self);
    void *services = NotificationServices(owner);
    int32_t frames = 0, tempo = 0;
    char line[96];
    SnvResult r = EditOwnScore(owner, &frames, &tempo);
    (void)notification;
    (void)subject;
    (void)refcon;
    if (r == SNV_OK) {
        /* No formatted output in the kit: the two numbers are small. The
         * window prints exactly what it is given, so the line ends itself. */
        strcpy(line, "SampleMedia: heard the frame step; my score has 1 frame at tempo 15\n");
        if (frames != 1 || tempo != 15) strcpy(line, "SampleMedia: heard the frame step; the score edit differs\n");
    } else {
        strcpy(line, "SampleMedia: heard the frame step; the score edit was refused\n");
    }
    Say(owner, line);
    /* Once is enough: the client leaves from inside its own delivery. */
    if (services != NULL)
        (*(const SnvNotificationServicesMethods *const *)services)->unregisterClient(services, self, &kFrameStep, NULL);
    Drop(services);
    return SNV_OK;
}

static const SnvNotificationClientMethods kClientMethods = {Query, AddRef, Release, ClientNotify};

static void ListenForFrames(SnvInstance *owner) {
    void *services = NotificationServices(owner);
    void *client = services != NULL ? NewInterface(owner, &kClientMethods) : NULL;
    if (client != NULL) {
        /* The engine keeps its own reference while the client is registered. */
        (*(const SnvNotificationServicesMethods *const *)services)
            ->registerClient(services, client, &kFrameStep, NULL, 0);
        Release(client);
    }
    Drop(services);
}

/* ---- the transition actor -------------------------------------------------------------
 * Image A is the frame shown, image B the frame to come; the parameters are
 * {chunk size, duration in ms, 1, elapsed ms, 0}. Each step copies B over A
 * from the rect's left edge to where the elapsed time has come; the finish
 * copies the whole rect, however far the steps came. */

typedef struct Wipe {
    SnvInterfaceObject base;
    int32_t steps;
} Wipe;

static SnvResult WipeTo(void *a, void *b, const SnvRect *rect, int32_t right) {
    SnvRect part = *rect;
    if (right < part.right) part.right = right;
    if (part.right <= part.left || part.bottom <= part.top) return SNV_OK;
    return (*(const SnvSurfaceMethods *const *)a)->drawFrom(a, b, 0, &part, &part, 0);
}

static SnvResult WipeReserved(void *self) {
    (void)self;
    return SNV_OK;
}
static SnvResult WipeStart(void *self, void *a, void *b, const SnvRect *rect, void *parameters) {
    (void)a;
    (void)b;
    (void)rect;
    (void)parameters;
    ((Wipe *)self)->steps = 0;
    return SNV_OK;
}
static SnvResult WipeStep(void *self, void *a, void *b, const SnvRect *rect, void *parameters, int32_t *done) {
    const uint32_t *p = (const uint32_t *)parameters;
    const uint32_t duration = p[1], elapsed = p[3] < p[1] ? p[3] : p[1];
    const int32_t width = rect->right - rect->left;
    const int32_t edge = duration == 0 ? rect->right : rect->left + (int32_t)((int64_t)width * elapsed / duration);
    ++((Wipe *)self)->steps;
    *done = edge >= rect->right;
    return WipeTo(a, b, rect, edge);
}
static SnvResult WipeFinish(void *self, void *a, void *b, const SnvRect *rect, void *parameters) {
    (void)parameters;
    Say(Owner(self), ((Wipe *)self)->steps > 1 ? "SampleWipe: wiped in steps\n" : "SampleWipe: wiped at once\n");
    return WipeTo(a, b, rect, rect->right);
}

static const SnvTransitionActorMethods kWipeMethods = {Query,     AddRef,   Release,   WipeReserved,
                                                       WipeStart, WipeStep, WipeFinish};

/* ---- the asset ------------------------------------------------------------------------ */

/* The engine's value services, made through the asset's context; the
 * caller releases them. */
static SnvResult ValueServices(void *self, SnvUnknown **services) {
    static const SnvGuid playerClass = SNV_CLASS_PLAYER;
    static const SnvGuid valueIid = SNV_IID_VALUE_SERVICES;
    SnvInstance *owner = Owner(self);
    SnvResult r;
    *services = NULL;
    r = owner->context->methods->createInstance(owner->context, &playerClass, &valueIid, (void **)services);
    return r == SNV_OK && *services == NULL ? SNV_E_NO_INTERFACE : r;
}

/* A keeper's own property: its integer or symbol, set or given back. */
static SnvResult KeptProperty(MediaData *d, const SnvValueServicesMethods *v, void *services, SnvSymbol p,
                              SnvValue *get, const SnvValue *set) {
    KeptProp *k = NULL;
    int32_t i, type = SNV_VT_VOID;
    SnvResult r = SNV_OK;
    for (i = 0; i < d->keptCount; ++i)
        if (d->kept[i].name == p) k = &d->kept[i];
    if (get != NULL) {
        if (k == NULL) return SNV_E_PROPERTY_NOT_HERE;
        return k->isSymbol ? v->makeSymbol(services, k->symbol, get) : v->makeInteger(services, k->n, get);
    }
    if (k == NULL) {
        if (d->keptCount == kMaxKept) return SNV_E_OUT_OF_MEMORY;
        k = &d->kept[d->keptCount];
        memset(k, 0, sizeof *k);
        k->name = p;
    }
    r = v->valueType(services, set, &type);
    if (r == SNV_OK && type == SNV_VT_SYMBOL) {
        r = v->toSymbol(services, set, &k->symbol);
        k->isSymbol = 1;
    } else if (r == SNV_OK) {
        r = v->toInteger(services, set, &k->n);
        k->isSymbol = 0;
    }
    if (r == SNV_OK && k == &d->kept[d->keptCount]) ++d->keptCount;
    return r;
}

/* member(n).width and member(n).height: the member's size, read and set
 * as integers (1 to 32767). member(n).mediaReady: whether the media can be
 * used now, 1 or 0; the sample's media is always at hand, so it is 1 until
 * a script sets it (which stands for media still on its way). */
static SnvResult SizeProp(void *self, SnvSymbol p, SnvValue *get, const SnvValue *set) {
    MediaData *d = Data(self);
    SnvUnknown *services = NULL;
    SnvSymbol width = -1, height = -1, ready = -1;
    int32_t *field = NULL, n = 0;
    SnvResult r = ValueServices(self, &services);
    if (r != SNV_OK) return r;
    {
        const SnvValueServicesMethods *v = (const SnvValueServicesMethods *)(const void *)services->methods;
        r = v->symbolOfText(services, "width", &width);
        if (r == SNV_OK) r = v->symbolOfText(services, "height", &height);
        if (r == SNV_OK) r = v->symbolOfText(services, "mediaReady", &ready);
        if (r == SNV_OK && p == ready && !d->transition) {
            if (get != NULL) r = v->makeInteger(services, !d->notReady, get);
            if (set != NULL) r = v->toInteger(services, set, &n);
            if (set != NULL && r == SNV_OK) d->notReady = n == 0;
            services->methods->release(services);
            return r;
        }
        if (r == SNV_OK) field = p == width ? &d->width : p == height ? &d->height : NULL;
        if (r == SNV_OK && field == NULL && d->keeper) {
            r = KeptProperty(d, v, services, p, get, set);
            services->methods->release(services);
            return r;
        }
        if (r == SNV_OK && (field == NULL || d->transition)) r = SNV_E_PROPERTY_NOT_HERE;
        if (r == SNV_OK && get != NULL) r = v->makeInteger(services, *field, get);
        if (r == SNV_OK && set != NULL) {
            /* An older member's box may be empty. */
            r = v->toInteger(services, set, &n);
            if (r == SNV_OK && (n < (d->keeper ? 0 : 1) || n > 32767)) r = SNV_E_BAD_ARGUMENT;
            if (r == SNV_OK) *field = n;
        }
    }
    services->methods->release(services);
    return r;
}

static SnvResult AssetGetProp(void *self, SnvSymbol p, SnvValue *v) { return SizeProp(self, p, v, NULL); }
static SnvResult AssetSetProp(void *self, SnvSymbol p, const SnvValue *v) { return SizeProp(self, p, NULL, v); }

static SnvResult AssetCall(void *self, SnvSymbol h, int32_t n, const SnvValue *a, SnvValue *r);

/* "Compare", the engine's question whether two members of the type hold
 * the same: the second argument is the other member's asset (an object
 * reference). The same size, colour and media are the same member. */
static SnvResult CompareHandler(void *self, SnvSymbol handler, int32_t n, const SnvValue *args, SnvValue *result) {
    static const SnvGuid playerClass = SNV_CLASS_PLAYER;
    static const SnvGuid refIid = SNV_IID_OBJECT_REF_SERVICES;
    SnvInstance *owner = Owner(self);
    SnvUnknown *services = NULL, *refs = NULL;
    SnvSymbol compare = -1;
    int32_t same = 0;
    SnvResult r = ValueServices(self, &services);
    if (r != SNV_OK) return r;
    {
        const SnvValueServicesMethods *v = (const SnvValueServicesMethods *)(const void *)services->methods;
        r = v->symbolOfText(services, "Compare", &compare);
        if (r == SNV_OK && handler != compare) r = SNV_E_HANDLER_UNDEFINED;
        if (r == SNV_OK && (n < 2 || args == NULL)) r = SNV_E_BAD_ARGUMENT;
        if (r == SNV_OK)
            r = owner->context->methods->createInstance(owner->context, &playerClass, &refIid, (void **)&refs);
        if (r == SNV_OK && refs != NULL) {
            void *other = NULL;
            const SnvObjectRefServicesMethods *o = (const SnvObjectRefServicesMethods *)(const void *)refs->methods;
            /* Only an asset of this Annex is looked into. */
            if (o->valueToInterface(refs, &args[1], &other) == SNV_OK && other != NULL) {
                const SnvAssetMethods *m = *(const SnvAssetMethods *const *)other;
                if (m->callFunction == AssetCall) {
                    const MediaData *a = Data(self), *b = Data(other);
                    same = a->width == b->width && a->height == b->height &&
                           memcmp(a->colour, b->colour, sizeof a->colour) == 0 && a->hasMedia == b->hasMedia &&
                           (!a->hasMedia || memcmp(a->inner, b->inner, sizeof a->inner) == 0);
                }
                (*(const SnvUnknownMethods *const *)other)->release(other);
            }
            refs->methods->release(refs);
        }
        if (r == SNV_OK) r = v->makeInteger(services, same, result);
    }
    services->methods->release(services);
    return r;
}

static SnvResult AssetCall(void *self, SnvSymbol h, int32_t n, const SnvValue *a, SnvValue *r) {
    SnvResult answer = AreaHandler(self, h, r);
    if (answer == SNV_E_HANDLER_UNDEFINED) answer = CompareHandler(self, h, n, a, r);
    return answer == SNV_E_HANDLER_UNDEFINED ? InvertHandler(self, h) : answer;
}
/* The engine's media-access object is kept (a reference held) until the
 * asset goes. */
static SnvResult AssetSetCallback(void *self, void *access) {
    MediaData *d = Data(self);
    if (access != NULL) (*(const SnvUnknownMethods *const *)access)->addRef(access);
    if (d->access != NULL) (*(const SnvUnknownMethods *const *)d->access)->release(d->access);
    d->access = access;
    return SNV_OK;
}
static SnvResult AssetNotify(void *self, intptr_t a, intptr_t b) {
    (void)self;
    (void)a;
    (void)b;
    return SNV_OK;
}

static SnvResult AssetDefaultRect(void *self, SnvRect *rect) {
    const MediaData *d = Data(self);
    rect->left = 0;
    rect->top = 0;
    rect->right = d->width;
    rect->bottom = d->height;
    return SNV_OK;
}

static SnvResult AssetFinishNew(void *self, uint32_t flags) {
    (void)self;
    (void)flags;
    return SNV_OK;
}

static SnvResult AssetSaveMedia(void *self, void *stream) {
    const MediaData *d = Data(self);
    if (d->keeper) return d->blob != NULL ? WriteAll(stream, d->blob, d->blobSize) : SNV_OK;
    return d->hasMedia ? WriteAll(stream, d->inner, kMediaBytes) : SNV_OK;
}

static void DropBlob(void *self) {
    MediaData *d = Data(self);
    SnvInstance *owner = Owner(self);
    if (d->blob != NULL) owner->allocator->methods->free(owner->allocator, d->blob);
    d->blob = NULL;
    d->blobSize = 0;
}

/* A keeper's media is the whole stream, as it comes. */
static SnvResult KeepBlob(void *self, void *stream) {
    MediaData *d = Data(self);
    SnvInstance *owner = Owner(self);
    const SnvStreamMethods *s = *(const SnvStreamMethods *const *)stream;
    uint32_t size = 0, got = 0;
    uint8_t *bytes = NULL;
    SnvResult r = s->open(stream, SNV_STREAM_READ, 0);
    if (r != SNV_OK) return r;
    r = s->size(stream, &size);
    if (r == SNV_OK && size > 0) {
        bytes = (uint8_t *)owner->allocator->methods->alloc(owner->allocator, size);
        r = bytes != NULL ? s->read(stream, bytes, size, &got) : SNV_E_OUT_OF_MEMORY;
        if (r == SNV_OK && got != size) r = SNV_E_STREAM_END;
    }
    s->close(stream);
    if (r != SNV_OK) {
        if (bytes != NULL) owner->allocator->methods->free(owner->allocator, bytes);
        return r;
    }
    DropBlob(self);
    d->blob = bytes;
    d->blobSize = size;
    return SNV_OK;
}

static SnvResult AssetLoadMedia(void *self, void *stream) {
    MediaData *d = Data(self);
    uint8_t bytes[kMediaBytes];
    uint32_t got = 0;
    SnvResult r;
    if (d->keeper) return stream != NULL ? KeepBlob(self, stream) : SNV_OK;
    r = ReadAll(stream, bytes, kMediaBytes, &got);
    if (r != SNV_OK || got != kMediaBytes) return r != SNV_OK ? r : SNV_E_STREAM_END;
    memcpy(d->inner, bytes, sizeof bytes);
    d->hasMedia = 1;
    return SNV_OK;
}

static SnvResult AssetUnloadMedia(void *self) {
    Data(self)->hasMedia = 0;
    DropBlob(self);
    return SNV_OK;
}

static SnvResult AssetMemorySize(void *self, uint32_t *size) {
    *size = (uint32_t)sizeof(MediaData);
    (void)self;
    return SNV_OK;
}

static SnvResult AssetMediaSize(void *self, uint32_t *size) {
    const MediaData *d = Data(self);
    *size = d->keeper ? d->blobSize : d->hasMedia ? kMediaBytes : 0;
    return SNV_OK;
}

/* A symbol's name as a length byte and its characters; 0 when it has none
 * that fits. */
static uint32_t PutName(const SnvValueServicesMethods *v, void *services, SnvSymbol symbol, uint8_t *out) {
    char name[kMaxName + 1];
    size_t n;
    if (v->symbolText(services, symbol, name, sizeof name) != SNV_OK) return 0;
    n = strlen(name);
    out[0] = (uint8_t)n;
    memcpy(out + 1, name, n);
    return n != 0 ? (uint32_t)n + 1 : 0;
}

/* The props: the size and colour, then a keeper's properties. Their length,
 * 0 when a property's name cannot be had. */
static uint32_t BuildProps(void *self, uint8_t *bytes) {
    const MediaData *d = Data(self);
    SnvUnknown *services = NULL;
    uint32_t at = kPropsBytes;
    int32_t i;
    bytes[0] = (uint8_t)(d->width >> 8);
    bytes[1] = (uint8_t)d->width;
    bytes[2] = (uint8_t)(d->height >> 8);
    bytes[3] = (uint8_t)d->height;
    memcpy(bytes + 4, d->colour, 3);
    if (!d->keeper) return at;
    if (ValueServices(self, &services) != SNV_OK) return 0;
    {
        const SnvValueServicesMethods *v = (const SnvValueServicesMethods *)(const void *)services->methods;
        bytes[at++] = (uint8_t)d->keptCount;
        for (i = 0; i < d->keptCount && at != 0; ++i) {
            const KeptProp *k = &d->kept[i];
            uint32_t n = PutName(v, services, k->name, bytes + at);
            at = n != 0 ? at + n : 0;
            if (at == 0) break;
            bytes[at++] = (uint8_t)k->isSymbol;
            if (k->isSymbol) {
                n = PutName(v, services, k->symbol, bytes + at);
                at = n != 0 ? at + n : 0;
            } else {
                bytes[at++] = (uint8_t)((uint32_t)k->n >> 24);
                bytes[at++] = (uint8_t)((uint32_t)k->n >> 16);
                bytes[at++] = (uint8_t)((uint32_t)k->n >> 8);
                bytes[at++] = (uint8_t)k->n;
            }
        }
    }
    services->methods->release(services);
    return at;
}

static SnvResult AssetSaveProps(void *self, void *stream) {
    uint8_t bytes[kPropsBytes + kKeptBytes];
    const uint32_t n = BuildProps(self, bytes);
    return n != 0 ? WriteAll(stream, bytes, n) : SNV_E_BAD_ARGUMENT;
}

/* A name as PutName writes it, made a symbol; the bytes it took, 0 when
 * they are not one. */
static uint32_t TakeName(const SnvValueServicesMethods *v, void *services, const uint8_t *at, const uint8_t *end,
                         SnvSymbol *out) {
    char name[kMaxName + 1];
    const uint32_t n = at < end ? at[0] : 0;
    if (n == 0 || n > kMaxName || (uint32_t)(end - at) < n + 1) return 0;
    memcpy(name, at + 1, n);
    name[n] = 0;
    return v->symbolOfText(services, name, out) == SNV_OK ? n + 1 : 0;
}

/* A keeper's properties after the 7 bytes; SNV_E_STREAM_END for a list
 * that does not hold together. */
static SnvResult TakeKept(void *self, const uint8_t *at, const uint8_t *end) {
    MediaData *d = Data(self);
    SnvUnknown *services = NULL;
    SnvResult r = SNV_OK;
    int32_t count, i;
    if (at == end) return SNV_OK; /* a member made before it had any */
    count = *at++;
    if (count > kMaxKept) return SNV_E_STREAM_END;
    r = ValueServices(self, &services);
    if (r != SNV_OK) return r;
    {
        const SnvValueServicesMethods *v = (const SnvValueServicesMethods *)(const void *)services->methods;
        d->keptCount = 0;
        for (i = 0; i < count && r == SNV_OK; ++i) {
            KeptProp *k = &d->kept[i];
            uint32_t n = TakeName(v, services, at, end, &k->name);
            memset(&k->n, 0, sizeof k->n);
            if (n == 0 || end - (at + n) < 1) {
                r = SNV_E_STREAM_END;
                break;
            }
            at += n;
            k->isSymbol = *at++ != 0;
            if (k->isSymbol) {
                n = TakeName(v, services, at, end, &k->symbol);
                if (n == 0) r = SNV_E_STREAM_END;
                at += n;
            } else if (end - at < 4) {
                r = SNV_E_STREAM_END;
            } else {
                k->n = (int32_t)((uint32_t)at[0] << 24 | (uint32_t)at[1] << 16 | (uint32_t)at[2] << 8 | at[3]);
                at += 4;
            }
            if (r == SNV_OK) d->keptCount = i + 1;
        }
    }
    services->methods->release(services);
    return r;
}

/* Props shorter than 7 bytes are refused: the member then has no asset and
 * keeps what it stored. */
static SnvResult AssetLoadProps(void *self, void *stream) {
    MediaData *d = Data(self);
    uint8_t bytes[kPropsBytes + kKeptBytes];
    uint32_t got = 0;
    SnvResult r = ReadAll(stream, bytes, d->keeper ? (uint32_t)sizeof bytes : kPropsBytes, &got);
    if (r != SNV_OK) return r;
    if (got < kPropsBytes || (!d->keeper && got != kPropsBytes)) return SNV_E_STREAM_END;
    d->width = bytes[0] << 8 | bytes[1];
    d->height = bytes[2] << 8 | bytes[3];
    memcpy(d->colour, bytes + 4, 3);
    return d->keeper ? TakeKept(self, bytes + kPropsBytes, bytes + got) : SNV_OK;
}

static SnvResult AssetPrepareDispose(void *self) {
    (void)self;
    return SNV_OK;
}
static SnvResult AssetReserved(void *self) {
    (void)self;
    return SNV_E_NOT_IMPLEMENTED;
}

static SnvResult AssetPropsSize(void *self, uint32_t *size) {
    uint8_t bytes[kPropsBytes + kKeptBytes];
    *size = BuildProps(self, bytes);
    return *size != 0 ? SNV_OK : SNV_E_BAD_ARGUMENT;
}

static SnvResult AssetNewActor(void *self, void **actor) {
    if (Data(self)->transition) {
        *actor = NewInterfaceOfSize(Owner(self), &kWipeMethods, sizeof(Wipe));
        return *actor != NULL ? SNV_OK : SNV_E_OUT_OF_MEMORY;
    }
    /* The first sprite of the member: the movie plays, so listen to it. */
    if (!Data(self)->listening) {
        Data(self)->listening = 1;
        ListenForFrames(Owner(self));
    }
    *actor = NewInterfaceOfSize(Owner(self), &kActorMethods, sizeof(Actor));
    return *actor != NULL ? SNV_OK : SNV_E_OUT_OF_MEMORY;
}

static const SnvAssetMethods kAssetMethods = {Query,
                                              AddRef,
                                              Release,
                                              AssetGetProp,
                                              AssetSetProp,
                                              AssetCall,
                                              AssetSetCallback,
                                              AssetNotify,
                                              AssetDefaultRect,
                                              AssetFinishNew,
                                              AssetSaveMedia,
                                              AssetLoadMedia,
                                              AssetUnloadMedia,
                                              AssetMemorySize,
                                              AssetMediaSize,
                                              AssetSaveProps,
                                              AssetLoadProps,
                                              AssetPrepareDispose,
                                              AssetReserved,
                                              AssetPropsSize,
                                              AssetNewActor};

/* ---- the class ---------------------------------------------------------------------- */

static SnvResult MediaConstruct(SnvInstance *instance) {
    MediaData *d = (MediaData *)SNV_INSTANCE_DATA(instance);
    memset(d, 0, sizeof *d);
    d->width = d->height = 32;
    return SNV_OK;
}

static void MediaDestruct(SnvInstance *instance) {
    MediaData *d = (MediaData *)SNV_INSTANCE_DATA(instance);
    if (d->access != NULL) (*(const SnvUnknownMethods *const *)d->access)->release(d->access);
    d->access = NULL;
    if (d->blob != NULL) instance->allocator->methods->free(instance->allocator, d->blob);
    d->blob = NULL;
}

static SnvResult KeeperConstruct(SnvInstance *instance) {
    MediaConstruct(instance);
    ((MediaData *)SNV_INSTANCE_DATA(instance))->keeper = 1;
    return SNV_OK;
}

static SnvResult WipeConstruct(SnvInstance *instance) {
    MediaConstruct(instance);
    ((MediaData *)SNV_INSTANCE_DATA(instance))->transition = 1;
    return SNV_OK;
}

/* ---- module entries ------------------------------------------------------------------- */

static SnvResult RegisterType(SnvRegistrar *registrar, const SnvGuid *classId, const char *symbol, uint32_t symbolSize,
                              const char *display, uint32_t displaySize, int32_t actorType, int32_t caps,
                              SnvDictionary **made) {
    SnvDictionary *entry = NULL;
    SnvResult r = registrar->methods->entry(registrar, classId, &kAssetIid, &entry);
    if (r != SNV_OK) return r;
    if (made != NULL) *made = entry;
    r = entry->methods->set(entry, SNV_DICT_TEXT, symbol, symbolSize, SNV_KEY_SYMBOL);
    if (r == SNV_OK) r = entry->methods->set(entry, SNV_DICT_INTEGER, &actorType, 4, SNV_KEY_ACTOR_TYPE);
    if (r == SNV_OK) r = entry->methods->set(entry, SNV_DICT_TEXT, display, displaySize, SNV_KEY_DISPLAY_NAME);
    if (r == SNV_OK) r = entry->methods->set(entry, SNV_DICT_INTEGER, &caps, 4, SNV_KEY_ASSET_CAPS);
    return r;
}

#ifdef SNV_SAMPLE_OLDER_KINDS
/* The second build: the two older kinds' types alone. Video members are
 * linked to a file the sample never reads; text members load with their
 * cast. */
SNV_ANNEX_EXPORT SnvResult SnvModuleRegister(SnvRegistrar *registrar, const char *modulePath, void *reserved) {
    static const char video[] = "quickTimeMedia", videoDisplay[] = "Sample Video";
    static const char text[] = "text", textDisplay[] = "Sample Text";
    SnvResult r;
    (void)modulePath;
    (void)reserved;
    r = RegisterType(registrar, &kVideoClass, video, (uint32_t)sizeof video, videoDisplay,
                     (uint32_t)sizeof videoDisplay, 1,
                     SNV_ASSET_MAY_LINK | SNV_ASSET_ALWAYS_LINKED | SNV_ASSET_NO_STREAM, NULL);
    if (r == SNV_OK)
        r = RegisterType(registrar, &kTextClass, text, (uint32_t)sizeof text, textDisplay, (uint32_t)sizeof textDisplay,
                         1, SNV_ASSET_PRELOAD, NULL);
    return r;
}
#else
SNV_ANNEX_EXPORT SnvResult SnvModuleRegister(SnvRegistrar *registrar, const char *modulePath, void *reserved) {
    static const char symbol[] = "SampleMedia", display[] = "Sample Media";
    static const char wipe[] = "SampleWipe", wipeDisplay[] = "Sample Wipe";
    SnvResult r;
    (void)modulePath;
    (void)reserved;
    SnvDictionary *media = NULL;
    /* Media members may be linked to their own files and take a new size
     * from a new rect; transitions do neither. */
    r = RegisterType(registrar, &kMediaClass, symbol, (uint32_t)sizeof symbol, display, (uint32_t)sizeof display, 1,
                     SNV_ASSET_MAY_LINK | SNV_ASSET_TAKES_SIZE, &media);
    /* The files the type reads: "*.smd" files of type "SmpM". */
    {
        static const char kind[] = "Sample Media File";
        static const char extensions[] = ".smd";
        static const char types[] = "SmpM";
        if (r == SNV_OK)
            r = media->methods->set(media, SNV_DICT_TEXT, kind, (uint32_t)sizeof kind, SNV_KEY_FILE_KIND_NAME);
        if (r == SNV_OK)
            r = media->methods->set(media, SNV_DICT_TEXT, extensions, (uint32_t)sizeof extensions,
                                    SNV_KEY_FILE_EXTENSIONS);
        if (r == SNV_OK)
            r = media->methods->set(media, SNV_DICT_TEXT, types, (uint32_t)sizeof types, SNV_KEY_FILE_TYPES);
    }
    if (r == SNV_OK)
        r = RegisterType(registrar, &kWipeClass, wipe, (uint32_t)sizeof wipe, wipeDisplay, (uint32_t)sizeof wipeDisplay,
                         2, 0, NULL);
    return r;
}
#endif

#ifdef SNV_SAMPLE_OLDER_KINDS
static const SnvGuid *const kClasses[] = {&kVideoClass, &kTextClass};
#else
static const SnvGuid *const kClasses[] = {&kMediaClass, &kWipeClass};
#endif
enum { kClassCount = (int)(sizeof kClasses / sizeof kClasses[0]) };

static int IsOurClass(const SnvGuid *classId) {
    int i;
    for (i = 0; i < kClassCount; ++i)
        if (SameGuid(classId, kClasses[i])) return 1;
    return 0;
}

SNV_ANNEX_EXPORT SnvResult SnvModuleFindInterface(SnvInstance *owner, const SnvGuid *classId, const SnvGuid *iid,
                                                  void **out) {
    if (out == NULL) return SNV_E_BAD_ARGUMENT;
    *out = NULL;
    if (!IsOurClass(classId) || !SameGuid(iid, &kAssetIid)) return SNV_E_NO_INTERFACE;
    *out = NewInterface(owner, &kAssetMethods);
    return *out != NULL ? SNV_OK : SNV_E_OUT_OF_MEMORY;
}

SNV_ANNEX_EXPORT SnvResult SnvModuleFindClass(const SnvGuid *classId, uint32_t *dataSize, SnvClassConstructor *ctor,
                                              SnvClassDestructor *dtor) {
    if (!IsOurClass(classId)) return SNV_E_NOT_IMPLEMENTED;
    *dataSize = (uint32_t)sizeof(MediaData);
    *ctor = SameGuid(classId, &kWipeClass)    ? WipeConstruct
            : SameGuid(classId, &kMediaClass) ? MediaConstruct
                                              : KeeperConstruct;
    *dtor = MediaDestruct;
    return SNV_OK;
}

SNV_ANNEX_EXPORT SnvResult SnvModuleCanUnload(void) { return g_liveInterfaces > 0 ? SNV_E_OBJECTS_ALIVE : SNV_OK; }

SNV_ANNEX_EXPORT SnvResult SnvModuleListClasses(SnvAllocator *allocator, void **block) {
    static const SnvGuid classRecord = SNV_IID_CLASS_RECORD;
    const size_t bytes = (2 * kClassCount + 1) * sizeof(SnvClassListRecord);
    SnvClassListRecord *records = (SnvClassListRecord *)allocator->methods->alloc(allocator, bytes);
    int i;
    *block = records;
    if (records == NULL) return SNV_E_OUT_OF_MEMORY;
    memset(records, 0, bytes);
    for (i = 0; i < kClassCount; ++i) {
        records[2 * i].classId = *kClasses[i];
        records[2 * i].classVersion = 1;
        records[2 * i].iid = classRecord;
        records[2 * i].iidVersion = 1;
        records[2 * i + 1].classId = *kClasses[i];
        records[2 * i + 1].classVersion = 1;
        records[2 * i + 1].iid = kAssetIid;
        records[2 * i + 1].iidVersion = 1;
    }
    return SNV_OK;
}
