/* A caller as a program built against the first release's header sends its records: compiled as
 * C against a copy of that header, run against this library. It fills its settings with the
 * library's hushband_settings_init, placed right before a page that cannot be touched, and
 * leaves junk in the record's closing padding; its result record is followed by guard bytes.
 *
 * Usage: first_release_caller INPUT OUTPUT_DIRECTORY
 * Writes OUTPUT_DIRECTORY/default.wav (the defaults) and OUTPUT_DIRECTORY/stretch.wav (noise
 * "0-1", caps[3] = 4, two threads); exits 0 when every check held, else 1 with the reason. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "hushband_1_0.h"

static int failed(const char* what, const hushband_result* result) {
    fprintf(stderr, "first_release_caller: %s%s%s\n", what, result != NULL ? ": " : "",
            result != NULL ? result->message : "");
    return 1;
}

struct GuardedResult {
    hushband_result result;
    unsigned char guard[256];
};

static int guardIntact(const struct GuardedResult* record) {
    for (size_t i = 0; i < sizeof record->guard; ++i) {
        if (record->guard[i] != 0xA5) {
            return 0;
        }
    }
    return 1;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        return failed("usage: first_release_caller INPUT OUTPUT_DIRECTORY", NULL);
    }
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    unsigned char* pages = mmap(NULL, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED || mprotect(pages + page, page, PROT_NONE) != 0) {
        return failed("cannot map the guard page", NULL);
    }
    hushband_settings* settings = (hushband_settings*)(pages + page - sizeof(hushband_settings));
    hushband_settings_init(settings);
    if (settings->size != sizeof(hushband_settings)) {
        return failed("hushband_settings_init set another size than this header's", NULL);
    }
    /* Whatever lies after the last field is the caller's business. */
    const size_t fieldsEnd = offsetof(hushband_settings, threads) + sizeof settings->threads;
    memset((unsigned char*)settings + fieldsEnd, 0x7F, sizeof(hushband_settings) - fieldsEnd);

    struct GuardedResult record;
    memset(record.guard, 0xA5, sizeof record.guard);
    char path[4096];
    snprintf(path, sizeof path, "%s/default.wav", argv[2]);
    if (hushband_denoise_file(argv[1], path, settings, &record.result) != HUSHBAND_OK) {
        return failed("the defaults", &record.result);
    }
    settings->noise = "0-1";
    settings->caps[3] = 4.0;
    settings->threads = 2;
    snprintf(path, sizeof path, "%s/stretch.wav", argv[2]);
    if (hushband_denoise_file(argv[1], path, settings, &record.result) != HUSHBAND_OK) {
        return failed("the stretch", &record.result);
    }
    /* A refusal with a message as long as the record holds. */
    char longPath[3 * HUSHBAND_MESSAGE_SIZE];
    memset(longPath, 'x', sizeof longPath - 1);
    longPath[sizeof longPath - 1] = '\0';
    if (hushband_denoise_file(longPath, path, settings, &record.result) != HUSHBAND_ERROR_INPUT ||
        strlen(record.result.message) != HUSHBAND_MESSAGE_SIZE - 1) {
        return failed("a missing input", &record.result);
    }
    short in[4800] = {0};
    short out[4800];
    if (hushband_denoise(settings, HUSHBAND_INT16, in, out, 4800, 1, 8000, &record.result) != HUSHBAND_ERROR_ARGUMENT ||
        strstr(record.result.message, "--noise 0-1") == NULL) {
        return failed("a stretch past the end", &record.result);
    }
    if (!guardIntact(&record)) {
        return failed("the library wrote past the result record", NULL);
    }
    munmap(pages, 2 * page);
    return 0;
}
