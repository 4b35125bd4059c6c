/* hushband: removes stationary background noise from recordings by spectral subtraction.
 *
 * The C interface of libhushband. Plain C: callable from C, C++ and anything that calls C
 * (Rust, Go, Python's ctypes). Every call returns a status code and, when given a result
 * record, fills it with a one-line message; nothing is kept between calls, so independent
 * calls may run at once on different threads. No call ends the process, aborts or lets an
 * exception out.
 *
 *     hushband_settings settings;
 *     hushband_settings_init(&settings);
 *     settings.caps[3] = 4.0;
 *     hushband_result result;
 *     if (hushband_denoise(&settings, HUSHBAND_INT16, in, out, frames, 1, 48000, &result) != HUSHBAND_OK)
 *         fprintf(stderr, "%s\n", result.message);
 *
 * Link with `pkg-config --cflags --libs hushband`, or in CMake with find_package(hushband) and
 * the target hushband::hushband.
 */
#ifndef HUSHBAND_HUSHBAND_H
#define HUSHBAND_HUSHBAND_H

#include <stddef.h>
#include <stdint.h>

#if defined(HUSHBAND_BUILDING_LIBRARY) && defined(__GNUC__)
#define HUSHBAND_API __attribute__((visibility("default")))
#else
#define HUSHBAND_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The version of this header; hushband_version() gives the library's. */
#define HUSHBAND_VERSION_MAJOR 1
#define HUSHBAND_VERSION_MINOR 1
#define HUSHBAND_VERSION_PATCH 0
#define HUSHBAND_VERSION_STRING "1.1.0"
/* MAJOR * 10000 + MINOR * 100 + PATCH, for comparisons in the preprocessor. */
#define HUSHBAND_VERSION_NUMBER 10100

/* The library's version, "1.1.0". A program built against an older 1.x header runs unchanged
 * against a newer 1.x library: records only grow at their end, and the library reads and writes
 * only what the caller's header has (see hushband_settings and hushband_result). */
HUSHBAND_API const char* hushband_version(void);

/* Status codes. 0 is success; every other code comes with a message in hushband_result. */
typedef enum hushband_status {
    HUSHBAND_OK = 0,
    HUSHBAND_ERROR_ARGUMENT = 1,    /* a null pointer, a count, rate, format or setting out of range */
    HUSHBAND_ERROR_UNSUPPORTED = 2, /* a setting or output format this build does not support */
    HUSHBAND_ERROR_INPUT = 3,       /* the input file cannot be opened or read, or is refused */
    HUSHBAND_ERROR_OUTPUT = 4,      /* the output file cannot be written */
    HUSHBAND_ERROR_MEMORY = 5,      /* out of memory */
    HUSHBAND_ERROR_THREAD = 6,      /* the system refused a thread */
    HUSHBAND_ERROR_INTERNAL = 7,    /* anything else */
    HUSHBAND_CANCELLED = 8          /* the progress callback asked to stop (since 1.1) */
} hushband_status;

/* A short fixed description of a status code ("invalid argument"); never null. */
HUSHBAND_API const char* hushband_status_text(int status);

#define HUSHBAND_MESSAGE_SIZE 1024

/* What a call reports besides its status. Owned by the caller, one per call in flight.
 *
 * The record can grow at its end. Since it carries no size of its own, the caller's settings
 * record tells how large it is: a call writes a field added in a later version only when the
 * settings it was given hold that version's fields (settings.size), as both records come from the
 * same header. A call given no settings writes only the fields of the header that introduced the
 * call. These three fields are written by every 1.x library. */
typedef struct hushband_result {
    int status;                          /* the call's return value */
    int noise_found;                     /* 1 when the noise was learnt (settings.noise) or some
                                            block had noise-only frames; 0: the output equals
                                            the input but for the sample coding */
    char message[HUSHBAND_MESSAGE_SIZE]; /* "" on success, else one line without a line end
                                            (cut at a character boundary when longer) */
} hushband_result;

/* A noise estimate per channel, learnt once and used again (see "Noise profiles" below). */
typedef struct hushband_profile hushband_profile;

/* Told from time to time how far a long call has come: `done` of `total` samples (over all
 * channels; the learning of the noise, when asked for, counts as no samples done). Called from
 * one of the call's threads, never from two at once, at least once per block of every channel
 * (about two seconds of sound) and before the call's first read. Return 0 to go on; any other
 * value cancels the call, which then stops within about a block's work and returns
 * HUSHBAND_CANCELLED with the output left as it was. `user` is settings.progress_user. */
typedef int (*hushband_progress)(void* user, int64_t done, int64_t total);

/* Where the noise is learnt from (settings.noise_mode). */
typedef enum hushband_noise_mode {
    HUSHBAND_NOISE_TEXT = 0,    /* as settings.noise says (NULL or "": HUSHBAND_NOISE_OWN) */
    HUSHBAND_NOISE_OWN = 1,     /* each block's own noise-only frames */
    HUSHBAND_NOISE_AUTO = 2,    /* the quietest tenth of the frames of the first minute (digital
                                   silence left out; when no frame is fit, the blocks' own) */
    HUSHBAND_NOISE_STRETCH = 3, /* the frames from noise_start to noise_end seconds: the stretch
                                   must end within the recording, hold at least one frame (4800
                                   samples) and not be digital silence */
    HUSHBAND_NOISE_PROFILE = 4  /* the estimates of noise_profile, learnt before */
} hushband_noise_mode;

/* Tuning of a run. Fill it with hushband_settings_init, then change what you need: the
 * defaults are those of the hushband program. */
typedef struct hushband_settings {
    /* sizeof(hushband_settings) as the caller was compiled; hushband_settings_init sets it.
     * Later versions only append fields, a version's new fields together: the library reads the
     * fields of a version only when `size` holds all of them, takes the defaults for the fields
     * beyond, and never reads past `size` bytes. A record filled by a 1.0 program (112 bytes on
     * 64-bit systems) gets the defaults of every field since. */
    uint32_t size;
    /* Band edges in Hz: band 0 lies below edges_hz[0], band 1 up to edges_hz[1], band 2 up to
     * edges_hz[2], band 3 above. Neither sorted nor range-checked. Default 50, 8000, 16000. */
    double edges_hz[3];
    /* Per band 0-3: the ratio thresholds (blocks that borrow another block's noise estimate)
     * and the ratio caps (blocks with noise-only frames of their own). Default 1.5, 3, 3, 4
     * and 3, 2, 3, 5. Each is used as a 32-bit float. */
    double thresholds[4];
    double caps[4];
    /* Where the noise is learnt from, as text (kept for 1.0 callers; noise_mode says the same
     * without text, and only one of them may be set), read as the program reads --noise:
     *   NULL or ""   the blocks' own noise-only frames (default);
     *   "auto"       the quietest tenth of the frames of the first minute (digital silence
     *                left out; when no frame is fit, the blocks' own as by default);
     *   "START-END"  the frames of that stretch, each end in seconds ("0.5-2", ".5-2.") or in
     *                minutes and seconds ("0:00.5-1:02"); it must end within the recording,
     *                hold at least one frame (4800 samples) and not be digital silence.
     * Every block is then denoised with the learnt estimate; each channel of a buffer learns
     * from its own samples. Text that does not read so, or a stretch that does not fit the
     * recording, gives HUSHBAND_ERROR_ARGUMENT and the program's message, before any output
     * is written. The text is read during the call only. */
    const char* noise;
    /* Threads that denoise blocks at once, 1 to 256; 0 (default) for every core this process
     * may run on. A count above that runs on as many threads as there are cores. Each call
     * has threads of its own: calls at once do not limit each other. The output is the same
     * for every value. */
    int32_t threads;

    /* Since 1.1. */
    /* A hushband_noise_mode (default HUSHBAND_NOISE_TEXT). A refused value, a stretch that does
     * not fit the recording, or a profile of another sample rate or channel count gives
     * HUSHBAND_ERROR_ARGUMENT with a message that names the field, before any output. */
    int32_t noise_mode;
    /* The stretch of HUSHBAND_NOISE_STRETCH in seconds from the start, 0 <= noise_start <=
     * noise_end (default 0, 0). */
    double noise_start;
    double noise_end;
    /* The profile of HUSHBAND_NOISE_PROFILE (default NULL); the caller keeps it until the call
     * returns. Using it gives exactly the samples of the run it was learnt in. */
    const hushband_profile* noise_profile;
    /* Called as the work goes on (default NULL: not called); see hushband_progress. */
    hushband_progress progress;
    void* progress_user;
    /* The denoising method, a hushband_method: HUSHBAND_METHOD_SUBTRACT (default) or
     * HUSHBAND_METHOD_WIENER, as the program's --method. The Wiener method takes no edges,
     * thresholds or caps (they are ignored) and learns its noise as the noise settings name it,
     * as "auto" when they name none; a channel with nothing to learn from passes through. */
    int32_t method;
} hushband_settings;

/* The methods of hushband_settings.method. */
typedef enum hushband_method {
    HUSHBAND_METHOD_SUBTRACT = 0, /* spectral subtraction in bands */
    HUSHBAND_METHOD_WIENER = 1    /* windowed frames and a decision-directed Wiener gain */
} hushband_method;

/* Fills the first `size` bytes of `settings` with the defaults (zeros past the fields this
 * library knows) and sets settings->size to `size`. Use hushband_settings_init. */
HUSHBAND_API void hushband_settings_init_sized(hushband_settings* settings, size_t size);

/* Fills `settings` with the defaults. The function of this name fills a 1.0 record (as 1.0
 * programs call it); the macro, which every program built against this header calls, fills the
 * record as this header declares it. Bindings that call the library by name (ctypes, say) call
 * hushband_settings_init_sized with the size of the record they declare. */
HUSHBAND_API void(hushband_settings_init)(hushband_settings* settings);
#define hushband_settings_init(settings) hushband_settings_init_sized((settings), sizeof *(settings))

/* Sample formats of buffers. */
typedef enum hushband_format {
    HUSHBAND_INT16 = 1,  /* int16_t; read as s / 32767, written truncated toward zero and
                            saturated, as the program writes 16-bit files */
    HUSHBAND_FLOAT32 = 2 /* float; read and written as they are, non-finite output as 0 */
} hushband_format;

/* Denoises `frames` frames of `channels` interleaved samples at `sample_rate` Hz from `input`
 * into `output` (both frames * channels samples of `format`; they must not overlap). Each
 * channel is denoised on its own, as a mono recording of its samples would be: a mono int16
 * buffer gives exactly the samples that the hushband program writes for the same samples and
 * settings. Blocks until done. `result` may be NULL. Returns a hushband_status. With a progress
 * callback the samples are worked into a buffer of the library's and copied to `output` once all
 * are done (one more output's worth of memory), so that a cancelled call leaves `output` as it was. */
HUSHBAND_API int hushband_denoise(const hushband_settings* settings, int format, const void* input, void* output,
                                  int64_t frames, int32_t channels, int32_t sample_rate, hushband_result* result);

/* Denoises the sound file `input_path` into `output_path` as the program does: every container
 * and sample format the program reads (WAV, FLAC, AIFF, CAF, W64, Ogg Vorbis and Opus, AU; any
 * channel count), written in the container the extension of output_path names (".flac"; the
 * input's for a name without one; another extension gives HUSHBAND_ERROR_UNSUPPORTED) and in
 * the input's sample format where that container holds it. The samples stream through, and the
 * output appears only once complete (written beside it under a temporary name and renamed), so
 * an existing file at output_path is replaced whole or left as it was (also when cancelled; no
 * temporary file is left behind). `result` may be NULL. Returns a hushband_status. */
HUSHBAND_API int hushband_denoise_file(const char* input_path, const char* output_path,
                                       const hushband_settings* settings, hushband_result* result);

/* Noise profiles (since 1.1). A profile holds each channel's noise estimate, learnt from a
 * stretch or from the quietest frames, and the sample rate it was learnt at. It is the file the
 * hushband program writes with --save-noise and reads with --noise FILE, byte for byte. Used
 * (settings.noise_mode = HUSHBAND_NOISE_PROFILE) on the recording it was learnt from, it gives
 * exactly the samples of the run that learnt it; on another recording it must have the same
 * sample rate and channel count. A profile is not changed once made: calls may use one at once
 * on several threads. A channel in which HUSHBAND_NOISE_AUTO found no frame fit to learn from
 * holds no estimate; its blocks then use their own noise-only frames. */

/* Learns a profile from `frames` frames of `channels` interleaved samples (as hushband_denoise
 * takes them), as settings.noise_mode (HUSHBAND_NOISE_AUTO or HUSHBAND_NOISE_STRETCH, or the
 * text of settings.noise) says, each channel from its own samples. On success *profile is a new
 * profile for hushband_profile_free; on failure it is NULL. The progress callback is not called. */
HUSHBAND_API int hushband_profile_learn(hushband_profile** profile, const hushband_settings* settings, int format,
                                        const void* input, int64_t frames, int32_t channels, int32_t sample_rate,
                                        hushband_result* result);

/* The same from the sound file `input_path` (every format hushband_denoise_file reads). */
HUSHBAND_API int hushband_profile_learn_file(hushband_profile** profile, const char* input_path,
                                             const hushband_settings* settings, hushband_result* result);

/* Writes `profile` to `path`, replacing a file there whole (written under a temporary name beside
 * it and renamed) or leaving it as it was. */
HUSHBAND_API int hushband_profile_save(const hushband_profile* profile, const char* path, hushband_result* result);

/* Reads the profile at `path`. A file that is not a profile, is cut short or damaged, or is of a
 * newer format than this library reads gives HUSHBAND_ERROR_INPUT and *profile NULL. */
HUSHBAND_API int hushband_profile_load(hushband_profile** profile, const char* path, hushband_result* result);

/* The sample rate a profile was learnt at and its channel count (0 for NULL). */
HUSHBAND_API int32_t hushband_profile_sample_rate(const hushband_profile* profile);
HUSHBAND_API int32_t hushband_profile_channels(const hushband_profile* profile);

/* Frees a profile; NULL is fine. */
HUSHBAND_API void hushband_profile_free(hushband_profile* profile);

/* Streams.
 *
 * A stream denoises audio that arrives in pieces (from a microphone, a network call, a
 * decoder): write frames as they come, read what is ready, and finish at the end. For any
 * split of the input into writes and any capacities of reads, the frames read out, in order,
 * are exactly those hushband_denoise gives for the whole buffer with the same settings, format,
 * channels and rate. Each channel learns its own noise, as in a buffer.
 *
 *     hushband_stream* stream;
 *     if (hushband_stream_open(&stream, &settings, HUSHBAND_INT16, 1, 48000, &result) != HUSHBAND_OK) ...
 *     while ((n = next_chunk(in)) > 0) {
 *         hushband_stream_write(stream, in, n, &result);
 *         hushband_stream_read(stream, out, capacity, &got, &result);   play(out, got);
 *     }
 *     hushband_stream_finish(stream, &result);
 *     do { hushband_stream_read(stream, out, capacity, &got, &result); play(out, got); } while (got > 0);
 *     hushband_stream_close(stream);
 *
 * What a stream holds back, by settings.noise (a block is 96000 samples, neighbours share 960):
 *   "auto"       nothing comes out before the first minute (or the end, for a shorter input)
 *                has been written; then, as below for a known estimate;
 *   "START-END"  nothing comes out before the stretch's end has been written (or the end);
 *                then as below;
 *   NULL or ""   the blocks before the first block with noise-only frames wait for its estimate,
 *                as in a whole run, and come out once it is found (with more than one thread,
 *                once the input of a block or two more is in), or at the end; after it, as
 *                below;
 *   with a known estimate: a block comes out once its last sample and the next one have been
 *                written, so about one block and its overlap (97 000 frames) are held back.
 * With settings.method = HUSHBAND_METHOD_WIENER the noise is learnt as for a buffer: a profile
 * of that method from the start; "START-END" once the stretch's end has been written (or the
 * end); "auto", and NULL or "" (which learn as "auto"), once the first minute and one Wiener
 * frame more have been written (or the end). Then the frames come out in chunks of 32 hops (a
 * hop is a quarter of the frame, the power of two nearest 64 ms: 4096 samples at 48 kHz): a
 * chunk comes out once every sample of its frames has been written, so at most a frame and 31
 * hops (35 840 frames, 0.75 s, at 48 kHz) are held back. A channel with nothing to learn from
 * passes through, holding back less.
 * Input that waits beyond about four blocks per channel is kept in an unnamed temporary file
 * ($TMPDIR, else /tmp), so memory stays flat however long it waits; output that is ready waits
 * in memory until it is read, so read after each write.
 *
 * Costs: every channel has a worker thread of its own, with settings.threads threads for its
 * blocks, from open to close. hushband_stream_write copies and returns, but waits while more
 * than two blocks per channel of its input are not yet asked for by the work (so a writer
 * faster than the work is slowed to its pace); hushband_stream_read never waits; finish waits
 * until every frame is ready. In all, a stream costs about what the whole-buffer call costs
 * (a 10-minute recording in 1024-frame writes, about 1.1x), plus, for input that waits, writing
 * it to the temporary file and reading it back (when no block has noise-only frames at all,
 * the whole input waits and passes through at the end: about 3x).
 *
 * Calls on one stream may come from different threads but must not overlap, except that read
 * may be called while another thread waits in write. A failure (a setting that does not fit,
 * a temporary file that cannot be written, memory) is a status and one line in `result`; every
 * later call on that stream but close returns it again. `result` may be NULL everywhere. */
typedef struct hushband_stream hushband_stream;

/* Opens a stream of `channels` interleaved channels at `sample_rate` Hz in `format` with
 * `settings` (NULL: the defaults; the record is read during the call only), and starts its
 * workers. On success *stream is the new stream; on failure it is NULL. */
HUSHBAND_API int hushband_stream_open(hushband_stream** stream, const hushband_settings* settings, int format,
                                      int32_t channels, int32_t sample_rate, hushband_result* result);

/* Takes `frames` frames from `input` (frames * channels samples of the stream's format). After
 * hushband_stream_finish it is refused with HUSHBAND_ERROR_ARGUMENT, leaving the stream as it
 * was. */
HUSHBAND_API int hushband_stream_write(hushband_stream* stream, const void* input, int64_t frames,
                                       hushband_result* result);

/* Copies out what is ready, up to `capacity` frames, into `output`; *frames says how many
 * (0: none yet, or after finish, none left). Never waits. */
HUSHBAND_API int hushband_stream_read(hushband_stream* stream, void* output, int64_t capacity, int64_t* frames,
                                      hushband_result* result);

/* No more input: waits until the rest of the output is ready, which reads then give.
 * result->noise_found is set as by hushband_denoise. A second call returns the same. */
HUSHBAND_API int hushband_stream_finish(hushband_stream* stream, hushband_result* result);

/* Stops the stream wherever it is and frees it, with its threads and temporary files. NULL is
 * ignored. */
HUSHBAND_API void hushband_stream_close(hushband_stream* stream);

#ifdef __cplusplus
}
#endif

#endif /* HUSHBAND_HUSHBAND_H */
