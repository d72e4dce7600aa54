// The eight sound channels and their mixer. Each channel holds its sound as
// floating-point frames, steps through it (looping while it has a loop that
// has not been broken), converts it to the output rate through libsamplerate
// and adds it, at its volume, into the output block. A voice is mixed the
// same way from frames its source hands out as they are needed. Time passes
// only when the host pulls frames.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <samplerate.h>
#include <vector>

#include "platform/sound.h"
#include "platform/sound_library.h"
#include "platform/sound_sink.h"
#include "platform/ui.h"

namespace {

constexpr long kSourceChunk = 1024; // frames handed to the converter at a time
constexpr size_t kMixBlock = 1024;  // output frames mixed at a time
constexpr int kConverter = SRC_SINC_FASTEST;
constexpr size_t kMaxPendingCues = 256;

enum ChannelState { kIdle, kPaused, kPlaying };

struct Cue {
    uint32_t position;
    char name[kKvlSoundCueNameBytes + 1];
};

// A cue point met by the converter's input, to be announced once the output
// reaches the frame it became.
struct PendingCue {
    uint64_t outputFrame;
    int32_t number;
};

struct Channel {
    ChannelState state = kIdle;
    std::vector<float> frames; // interleaved, `width` samples a frame
    uint32_t width = 0, rate = 0, total = 0;
    uint32_t loopStart = 0, loopEnd = 0;
    bool loops = false, loopBroken = false;
    uint32_t readAt = 0;    // next source frame to hand out
    uint64_t handedOut = 0; // source frames handed out since the start
    uint64_t played = 0;    // output frames produced since the start
    bool ended = false;     // the source has no more frames
    double ratio = 1.0;
    SRC_STATE *src = nullptr;
    std::vector<Cue> cues;
    std::deque<PendingCue> pending; // in output order
    std::vector<float> staging;     // the run handed to the converter
    int32_t lastCue = 0, highestCue = 0;
    EngineMovie *noticeMovie = nullptr;
    int32_t noticeChannel = 0; // the channel its cue notices carry; 0: its own, as -(number + 1)
    // A voice's source; null for the channels, whose sound is `frames`.
    KvlSoundSource source = nullptr;
    void *sourceUser = nullptr;
    // Volume: the current gains and, while fading, where they go.
    float gain[2] = {1.0f, 1.0f};
    bool fading = false, fadeStop = false;
    float fadeFrom[2] = {0, 0}, fadeTo[2] = {0, 0};
    uint64_t fadeFrames = 0, fadeDone = 0;
    // A fade in steps: the gain moves by fadeStep every fadeStepFrames.
    uint64_t fadeStepFrames = 0;
    float fadeStep = 0;
};

struct Mixer {
    Channel channel[kKvlSoundChannelMax];
    std::vector<Channel *> voices;
    int32_t count = kKvlSoundChannelMax;
    int32_t error = 0;
    uint64_t mixed = 0;
    SNDFILE *output = nullptr;
    bool outputFailed = false;
    KvlSoundSinkProc sink = nullptr;
    void *sinkUser = nullptr;
    bool delivering = false;
};

Mixer &M() {
    // Made once and never destroyed: shut-down run from a static destructor still finds it.
    static Mixer &m = *new Mixer;
    return m;
}

Channel *Get(int32_t channel) {
    if (channel < 0 || channel >= M().count) {
        M().error = kKvlSoundBadChannel;
        return nullptr;
    }
    return &M().channel[channel];
}

void ClearSound(Channel *c) {
    if (c->src != nullptr) src_delete(c->src);
    c->src = nullptr;
    c->state = kIdle;
    std::vector<float>().swap(c->frames);
    std::vector<float>().swap(c->staging);
    c->pending.clear();
    c->width = c->rate = c->total = 0;
    c->loopStart = c->loopEnd = c->readAt = 0;
    c->loops = c->loopBroken = c->ended = false;
    c->handedOut = c->played = 0;
    c->lastCue = c->highestCue = 0;
    c->noticeChannel = 0;
    c->cues.clear();
    if (c->fading && c->fadeStop) c->fading = false;
}

float Gain(uint16_t v) { return float(v) / 65535.0f; }
uint16_t Level(float g) { return uint16_t(std::lrint(std::clamp(g, 0.0f, 1.0f) * 65535.0f)); }

// Queues the cue points among source frames [from, from + n), met as the
// stream's frames from `stream` on. A very short loop can meet the same cue
// points thousands of times a block; past a bound the repeats are dropped.
void MeetCues(Channel *c, uint32_t from, uint32_t n, uint64_t stream) {
    auto first = std::lower_bound(c->cues.begin(), c->cues.end(), from,
                                  [](const Cue &q, uint32_t at) { return q.position < at; });
    for (auto it = first; it != c->cues.end() && it->position < from + n; ++it) {
        if (c->pending.size() >= kMaxPendingCues) return;
        uint64_t at = stream + (it->position - from);
        c->pending.push_back({uint64_t(std::ceil(double(at) * c->ratio)), int32_t(it - c->cues.begin()) + 1});
    }
}

// Hands out the next run of source frames, at most `most`: up to the loop
// end while looping (round the loop again as often as fits), else up to the
// end; 0 when the sound is over.
long NextFrames(Channel *c, float **data, uint32_t most) {
    uint32_t done = 0;
    c->staging.resize(size_t(most) * c->width);
    while (c->source != nullptr && done < most) {
        size_t n = c->source(c->sourceUser, c->staging.data() + size_t(done) * c->width, most - done);
        if (n == 0 || n > most - done) break;
        done += uint32_t(n);
        c->handedOut += n;
    }
    while (c->source == nullptr && done < most) {
        bool looping = c->loops && !c->loopBroken;
        uint32_t limit = looping ? c->loopEnd : c->total;
        if (c->readAt >= limit) {
            if (!looping) break;
            c->readAt = c->loopStart;
        }
        uint32_t n = std::min(most - done, limit - c->readAt);
        MeetCues(c, c->readAt, n, c->handedOut);
        std::memcpy(c->staging.data() + size_t(done) * c->width, c->frames.data() + size_t(c->readAt) * c->width,
                    size_t(n) * c->width * sizeof(float));
        c->readAt += n;
        c->handedOut += n;
        done += n;
    }
    if (done == 0) c->ended = true;
    *data = c->staging.data();
    return long(done);
}

long ConverterInput(void *user, float **data) {
    return NextFrames(static_cast<Channel *>(user), data, uint32_t(kSourceChunk));
}

// Produces up to `frames` output frames of the channel at the output rate.
size_t Produce(Channel *c, float *out, size_t frames) {
    if (c->src != nullptr) {
        long got = src_callback_read(c->src, c->ratio, long(frames), out);
        return got > 0 ? size_t(got) : 0;
    }
    size_t done = 0;
    while (done < frames) {
        float *run = nullptr;
        long n = NextFrames(c, &run, uint32_t(frames - done));
        if (n <= 0) break;
        std::memcpy(out + done * c->width, run, size_t(n) * c->width * sizeof(float));
        done += size_t(n);
    }
    return done;
}

// One step of a stepped fade on one side; true once the side is at its target.
bool StepTowards(float *gain, float target, float step) {
    if (*gain < target) *gain = std::min(*gain + step, target);
    else *gain = std::max(*gain - step, target);
    // Steps that add up to the distance arrive, whatever the float rounding.
    if (std::fabs(*gain - target) < 0.5f / 65535.0f) *gain = target;
    return *gain == target;
}

void StepFade(Channel *c) {
    if (!c->fading) return;
    ++c->fadeDone;
    if (c->fadeStepFrames > 0) {
        if (c->fadeDone % c->fadeStepFrames != 0) return;
        const bool left = StepTowards(&c->gain[0], c->fadeTo[0], c->fadeStep);
        const bool right = StepTowards(&c->gain[1], c->fadeTo[1], c->fadeStep);
        if (left && right) {
            c->fading = false;
            if (c->fadeStop) c->state = kIdle; // finished below, after this block
        }
        return;
    }
    if (c->fadeDone >= c->fadeFrames) {
        c->gain[0] = c->fadeTo[0];
        c->gain[1] = c->fadeTo[1];
        c->fading = false;
        if (c->fadeStop) c->state = kIdle; // finished below, after this block
        return;
    }
    float t = float(double(c->fadeDone) / double(c->fadeFrames));
    c->gain[0] = c->fadeFrom[0] + (c->fadeTo[0] - c->fadeFrom[0]) * t;
    c->gain[1] = c->fadeFrom[1] + (c->fadeTo[1] - c->fadeFrom[1]) * t;
}

struct Notice {
    int32_t channel, number;
    EngineMovie *movie;
    char name[kKvlSoundCueNameBytes + 1];
};

// Mixes one block of the channel (index from 0) or voice (index -1) into
// acc (stereo), gathering the cue points that the block passes.
void MixChannel(Channel *c, int32_t index, float *acc, size_t frames, std::vector<Notice> *notices) {
    if (c->state != kPlaying) return;
    static thread_local std::vector<float> buf;
    buf.resize(frames * 2);
    size_t got = Produce(c, buf.data(), frames);
    size_t i = 0;
    for (; i < got && c->state == kPlaying; ++i) {
        float l = buf[i * c->width], r = c->width == 2 ? buf[i * 2 + 1] : l;
        acc[i * 2] += l * c->gain[0];
        acc[i * 2 + 1] += r * c->gain[1];
        StepFade(c);
    }
    c->played += i;
    while (!c->pending.empty() && c->pending.front().outputFrame < c->played) {
        PendingCue p = c->pending.front();
        c->pending.pop_front();
        c->lastCue = p.number;
        c->highestCue = std::max(c->highestCue, p.number);
        Notice n{c->noticeChannel != 0 ? c->noticeChannel : -(index + 1), p.number, c->noticeMovie, {}};
        std::memcpy(n.name, c->cues[size_t(p.number - 1)].name, sizeof n.name);
        notices->push_back(n);
    }
    if (c->state == kPlaying && got == frames) return;
    // Ended, or a fade that stops it finished. A voice keeps its source and
    // converter for the next start.
    if (c->source != nullptr) c->state = kIdle;
    else ClearSound(c);
}

void DeliverNotices(const std::vector<Notice> &notices) {
    KvlCuePointProc proc = KvlGetCuePointCallback();
    if (proc == nullptr || M().delivering) return;
    M().delivering = true;
    for (const Notice &n : notices) {
        CuePointNotice notice{int16_t(n.channel), n.number, n.name, n.movie};
        proc(&notice);
    }
    M().delivering = false;
}

} // namespace

int32_t KvlSoundChannelCount(void) { return M().count; }

void KvlSoundSetChannelCount(int32_t count) {
    count = std::clamp(count, 0, int32_t(kKvlSoundChannelMax));
    for (int32_t i = count; i < kKvlSoundChannelMax; ++i) ClearSound(&M().channel[i]);
    M().count = count;
}

int32_t KvlSoundError(void) {
    int32_t e = M().error;
    M().error = 0;
    return e;
}

void KvlSoundClearError(void) { M().error = 0; }
void KvlSoundSetError(int32_t code) { M().error = code; }

static int32_t Fail(int32_t code) {
    M().error = code;
    return 0;
}

// Decodes our PCM encoding into floats of the range [-1, 1).
static void Decode(const KvlSoundHeader &h, const uint8_t *in, size_t frames, float *out) {
    uint32_t bytes = h.word[kSndWordSampleBits] / 8;
    size_t n = frames * h.word[kSndWordChannels];
    for (size_t i = 0; i < n; ++i, in += bytes) {
        switch (bytes) {
        case 1: out[i] = float(int32_t(in[0]) - 128) / 128.0f; break;
        case 2: out[i] = float(int16_t(uint16_t(in[0] << 8 | in[1]))) / 32768.0f; break;
        case 3: {
            int32_t v = int32_t(uint32_t(in[0]) << 24 | uint32_t(in[1]) << 16 | uint32_t(in[2]) << 8) >> 8;
            out[i] = float(v) / 8388608.0f;
            break;
        }
        default: {
            int32_t v = int32_t(uint32_t(in[0]) << 24 | uint32_t(in[1]) << 16 | uint32_t(in[2]) << 8 | in[3]);
            out[i] = float(double(v) / 2147483648.0);
            break;
        }
        }
    }
}

int32_t KvlSoundPlay(int32_t channel, const KvlSoundHeader &h, const uint8_t *samples, size_t size) {
    Channel *c = Get(channel);
    if (c == nullptr) return 0;
    int32_t err = KvlSoundHeaderCheck(h);
    if (err != 0) return Fail(err);
    ClearSound(c);
    uint32_t fb = h.word[kSndWordFrameBytes];
    size_t bytes = std::min<size_t>(samples != nullptr ? size : 0, h.word[kSndWordEnd]);
    uint32_t frames = uint32_t(bytes / fb);
    try {
        c->frames.resize(size_t(frames) * h.word[kSndWordChannels]);
    } catch (...) {
        return Fail(kKvlSoundNoMemory);
    }
    if (frames != 0) Decode(h, samples, frames, c->frames.data());
    c->width = h.word[kSndWordChannels];
    c->rate = h.word[kSndWordRate];
    c->total = frames;
    uint32_t start = std::min(h.word[kSndWordStart] / fb, frames);
    c->loopStart = std::min(std::max(h.word[kSndWordLoopStart] / fb, start), frames);
    c->loopEnd = std::min(h.word[kSndWordLoopEnd] / fb, frames);
    c->loops = c->loopEnd > c->loopStart;
    c->readAt = start;
    c->ratio = double(kKvlSoundOutputRate) / double(c->rate);
    if (c->rate != uint32_t(kKvlSoundOutputRate)) {
        int e = 0;
        c->src = src_callback_new(ConverterInput, kConverter, int(c->width), &e, c);
        if (c->src == nullptr) {
            ClearSound(c);
            return Fail(kKvlSoundNoMemory);
        }
    }
    c->state = kPaused;
    return 1;
}

int32_t KvlSoundPlayFile(int32_t channel, const KvlSoundHeader &h, const char *path) {
    if (Get(channel) == nullptr) return 0;
    KvlSoundHeader file;
    KvlHandle samples = nullptr;
    int32_t err = KvlSoundFileRead(path, &file, &samples, nullptr);
    if (err != 0) return Fail(err);
    int32_t ok = 0;
    if (file.word[kSndWordFrameBytes] != h.word[kSndWordFrameBytes] || file.word[kSndWordRate] != h.word[kSndWordRate])
        Fail(kKvlSoundNotSound); // the file changed since its header was read
    else ok = KvlSoundPlay(channel, h, static_cast<const uint8_t *>(KvlHandleData(samples)), KvlGetHandleSize(samples));
    KvlDisposeHandle(samples);
    return ok;
}

int32_t KvlSoundSetCueList(int32_t channel, KvlHandle cues) {
    Channel *c = Get(channel);
    if (c == nullptr) return 0;
    c->cues.clear();
    uint32_t n = KvlCueListCount(cues);
    try {
        c->cues.resize(n);
    } catch (...) {
        return Fail(kKvlSoundNoMemory);
    }
    for (uint32_t i = 0; i < n; ++i) KvlCueListGet(cues, i, &c->cues[i].position, c->cues[i].name);
    std::stable_sort(c->cues.begin(), c->cues.end(),
                     [](const Cue &a, const Cue &b) { return a.position < b.position; });
    return 1;
}

void KvlSoundSetNoticeMovie(int32_t channel, EngineMovie *movie) {
    if (Channel *c = Get(channel)) c->noticeMovie = movie;
}

void KvlSoundSetNoticeChannel(int32_t channel, int32_t noticeChannel) {
    if (Channel *c = Get(channel)) c->noticeChannel = noticeChannel;
}

int32_t KvlSoundResume(int32_t channel) {
    Channel *c = Get(channel);
    if (c == nullptr) return 0;
    if (c->state == kIdle) return Fail(kKvlSoundBadChannel);
    c->state = kPlaying;
    return 1;
}

int32_t KvlSoundPause(int32_t channel) {
    Channel *c = Get(channel);
    if (c == nullptr) return 0;
    if (c->state == kPlaying) c->state = kPaused;
    return 1;
}

int32_t KvlSoundStop(int32_t channel) {
    Channel *c = Get(channel);
    if (c == nullptr) return 0;
    ClearSound(c);
    return 1;
}

int32_t KvlSoundBreakLoop(int32_t channel) {
    Channel *c = Get(channel);
    if (c == nullptr) return 0;
    c->loopBroken = true;
    return 1;
}

int32_t KvlSoundIsPaused(int32_t channel) {
    Channel *c = Get(channel);
    return c != nullptr && c->state == kPaused;
}

int32_t KvlSoundIsBusy(int32_t channel) {
    Channel *c = Get(channel);
    return c != nullptr && c->state != kIdle;
}

int32_t KvlSoundMostRecentCuePoint(int32_t channel) {
    Channel *c = Get(channel);
    return c != nullptr ? c->lastCue : 0;
}

int32_t KvlSoundIsPastCuePoint(int32_t channel, int32_t cuePoint) {
    Channel *c = Get(channel);
    return c != nullptr && cuePoint >= 1 && c->highestCue >= cuePoint;
}

int32_t KvlSoundSetVolume(int32_t channel, KvlSoundVolume volume) {
    Channel *c = Get(channel);
    if (c == nullptr) return 0;
    c->fading = false;
    c->gain[0] = Gain(volume.left);
    c->gain[1] = Gain(volume.right);
    return 1;
}

KvlSoundVolume KvlSoundGetVolume(int32_t channel) {
    Channel *c = Get(channel);
    if (c == nullptr) return {0, 0};
    return {Level(c->gain[0]), Level(c->gain[1])};
}

int32_t KvlSoundFade(int32_t channel, KvlSoundVolume target, uint32_t milliseconds, int32_t stopAtEnd) {
    Channel *c = Get(channel);
    if (c == nullptr) return 0;
    uint64_t frames = uint64_t(milliseconds) * kKvlSoundOutputRate / 1000;
    c->fadeFrom[0] = c->gain[0];
    c->fadeFrom[1] = c->gain[1];
    c->fadeTo[0] = Gain(target.left);
    c->fadeTo[1] = Gain(target.right);
    c->fadeStop = stopAtEnd != 0;
    c->fadeFrames = frames;
    c->fadeDone = 0;
    c->fadeStepFrames = 0;
    if (frames == 0) {
        c->gain[0] = c->fadeTo[0];
        c->gain[1] = c->fadeTo[1];
        c->fading = false;
        if (c->fadeStop) ClearSound(c);
        return 1;
    }
    c->fading = true;
    return 1;
}

int32_t KvlSoundFadeInSteps(int32_t channel, KvlSoundVolume target, uint32_t stepMilliseconds, uint16_t stepLevel,
                            int32_t stopAtEnd) {
    Channel *c = Get(channel);
    if (c == nullptr) return 0;
    const uint64_t stepFrames = uint64_t(stepMilliseconds) * kKvlSoundOutputRate / 1000;
    if (stepFrames == 0 || stepLevel == 0) return KvlSoundFade(channel, target, 0, stopAtEnd);
    c->fadeTo[0] = Gain(target.left);
    c->fadeTo[1] = Gain(target.right);
    c->fadeStop = stopAtEnd != 0;
    c->fadeStepFrames = stepFrames;
    c->fadeStep = Gain(stepLevel);
    c->fadeDone = 0;
    c->fading = c->gain[0] != c->fadeTo[0] || c->gain[1] != c->fadeTo[1];
    if (!c->fading && c->fadeStop) ClearSound(c);
    return 1;
}

uint32_t KvlSoundPosition(int32_t channel) {
    Channel *c = Get(channel);
    if (c == nullptr || c->state == kIdle || c->rate == 0 || c->ratio <= 0) return 0;
    // Output frames played, back in the sound's own frames.
    uint64_t frame = uint64_t(double(c->played) / c->ratio);
    if (c->loops && c->loopEnd > c->loopStart && frame >= c->loopEnd)
        frame = c->loopStart + (frame - c->loopStart) % (c->loopEnd - c->loopStart);
    if (c->total > 0 && frame > c->total) frame = c->total;
    return uint32_t(std::min<uint64_t>(frame * 1000 / c->rate, UINT32_MAX));
}

uint64_t KvlSoundFramesMixed(void) { return M().mixed; }

void KvlSoundMix(int16_t *out, size_t frames) {
    std::vector<Notice> notices;
    float acc[kMixBlock * 2];
    while (frames != 0) {
        size_t n = std::min(frames, kMixBlock);
        std::fill(acc, acc + n * 2, 0.0f);
        for (int32_t i = 0; i < M().count; ++i) MixChannel(&M().channel[i], i, acc, n, &notices);
        for (Channel *voice : M().voices) MixChannel(voice, -1, acc, n, &notices);
        if (out != nullptr) {
            for (size_t i = 0; i < n * 2; ++i) {
                long v = std::lrint(double(acc[i]) * 32768.0);
                out[i] = int16_t(std::clamp<long>(v, -32768, 32767));
            }
            out += n * 2;
        }
        M().mixed += n;
        frames -= n;
    }
    DeliverNotices(notices);
}

void KvlSoundRunTo(uint64_t milliseconds) {
    uint64_t target = milliseconds * kKvlSoundOutputRate / 1000;
    // Silence that nobody hears or records is skipped, not mixed.
    bool playing = M().output != nullptr;
    for (int32_t i = 0; i < M().count && !playing; ++i) playing = M().channel[i].state == kPlaying;
    for (const Channel *voice : M().voices) playing = playing || voice->state == kPlaying;
    if (!playing) {
        if (M().mixed < target) M().mixed = target;
        return;
    }
    int16_t block[kMixBlock * 2];
    while (M().mixed < target) {
        size_t n = size_t(std::min<uint64_t>(target - M().mixed, kMixBlock));
        KvlSoundMix(block, n);
        if (M().output != nullptr && Sf().sf_writef_short(M().output, block, sf_count_t(n)) != sf_count_t(n))
            M().outputFailed = true;
        if (M().sink != nullptr) M().sink(M().sinkUser, block, n);
    }
}

void KvlSoundSetSink(KvlSoundSinkProc sink, void *user) {
    M().sink = sink;
    M().sinkUser = user;
}

int32_t KvlSoundOutputOpen(const char *path) {
    KvlSoundOutputClose();
    if (path != nullptr && SoundFileLibrary() == nullptr) return kKvlSoundNoLibrary;
    SF_INFO info{};
    info.samplerate = kKvlSoundOutputRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    M().output = path != nullptr ? Sf().sf_open(path, SFM_WRITE, &info) : nullptr;
    M().outputFailed = false;
    return M().output != nullptr ? 0 : kKvlSoundNoFile;
}

int32_t KvlSoundOutputClose(void) {
    if (M().output == nullptr) return 0;
    bool failed = M().outputFailed || Sf().sf_close(M().output) != 0;
    M().output = nullptr;
    M().outputFailed = false;
    return failed ? kKvlSoundNoFile : 0;
}

void KvlSoundReset(void) {
    KvlSoundOutputClose();
    for (Channel &c : M().channel) {
        ClearSound(&c);
        c.cues.clear();
        c.noticeMovie = nullptr;
        c.gain[0] = c.gain[1] = 1.0f;
        c.fading = false;
    }
    for (Channel *voice : M().voices) voice->state = kIdle;
    M().count = kKvlSoundChannelMax;
    M().error = 0;
    M().mixed = 0;
    KvlSoundClockRestart();
}

// ---- voices ------------------------------------------------------------------------

struct KvlSoundVoice {
    Channel channel;
};

KvlSoundVoice *KvlSoundVoiceNew(uint32_t rate, uint32_t width, KvlSoundSource source, void *user) {
    if (source == nullptr || (width != 1 && width != 2) || rate < uint32_t(kKvlSoundMinRate) ||
        rate > uint32_t(kKvlSoundMaxRate))
        return nullptr;
    KvlSoundVoice *v = nullptr;
    try {
        v = new KvlSoundVoice;
        M().voices.push_back(&v->channel);
    } catch (...) {
        delete v;
        return nullptr;
    }
    Channel *c = &v->channel;
    c->source = source;
    c->sourceUser = user;
    c->width = width;
    c->rate = rate;
    c->ratio = double(kKvlSoundOutputRate) / double(rate);
    return v;
}

void KvlSoundVoiceDispose(KvlSoundVoice *voice) {
    if (voice == nullptr) return;
    auto &voices = M().voices;
    voices.erase(std::remove(voices.begin(), voices.end(), &voice->channel), voices.end());
    if (voice->channel.src != nullptr) src_delete(voice->channel.src);
    delete voice;
}

void KvlSoundVoiceStart(KvlSoundVoice *voice) {
    if (voice == nullptr) return;
    Channel *c = &voice->channel;
    // What the converter still held of the last run is not heard again.
    if (c->src != nullptr) {
        src_reset(c->src);
    } else if (c->rate != uint32_t(kKvlSoundOutputRate)) {
        int e = 0;
        c->src = src_callback_new(ConverterInput, kConverter, int(c->width), &e, c);
        if (c->src == nullptr) return; // silent: no memory for the converter
    }
    c->ended = false;
    c->handedOut = c->played = 0;
    c->state = kPlaying;
}

void KvlSoundVoicePause(KvlSoundVoice *voice) {
    if (voice != nullptr && voice->channel.state == kPlaying) voice->channel.state = kPaused;
}

void KvlSoundVoiceResume(KvlSoundVoice *voice) {
    if (voice != nullptr && voice->channel.state == kPaused) voice->channel.state = kPlaying;
}

void KvlSoundVoiceSetVolume(KvlSoundVoice *voice, KvlSoundVolume volume) {
    if (voice == nullptr) return;
    voice->channel.gain[0] = Gain(volume.left);
    voice->channel.gain[1] = Gain(volume.right);
}

int32_t KvlSoundVoiceIsPlaying(const KvlSoundVoice *voice) {
    return voice != nullptr && voice->channel.state == kPlaying ? 1 : 0;
}
