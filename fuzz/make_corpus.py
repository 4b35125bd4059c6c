#!/usr/bin/env python3
"""Writes the seed corpus of the WAV fuzzer: small hand-made files, accepted and refused.

    python3 fuzz/make_corpus.py            # rewrites fuzz/corpus/seed-*.wav

Files named finding-* are inputs the fuzzer once found; they are kept by hand, not made here.
"""
import os
import struct

CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def le16(value):
    return struct.pack("<H", value & 0xFFFF)


def le32(value):
    return struct.pack("<I", value & 0xFFFFFFFF)


def raw_chunk(tag, declared_size, body):
    return tag + le32(declared_size) + body


def chunk(tag, body):
    """A well-formed chunk: its body's size, and a pad byte after an odd body."""
    return raw_chunk(tag, len(body), body) + (b"\0" if len(body) % 2 else b"")


def fmt_body(fmt, channels, rate, bits):
    align = channels * bits // 8
    return le16(fmt) + le16(channels) + le32(rate) + le32(rate * align) + le16(align) + le16(bits)


def pcm_fmt(rate=48000):
    return chunk(b"fmt ", fmt_body(1, 1, rate, 16))


def extensible_fmt(sub_format_code):
    guid = bytes([sub_format_code]) + b"\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71"
    return chunk(b"fmt ", fmt_body(0xFFFE, 1, 48000, 16) + le16(22) + le16(16) + le32(4) + guid)


def samples(values):
    return b"".join(struct.pack("<h", v) for v in values)


def riff(chunks, declared_size=None):
    size = 4 + len(chunks) if declared_size is None else declared_size
    return b"RIFF" + le32(size) + b"WAVE" + chunks


def le64(value):
    return struct.pack("<Q", value)


def rf64(chunks, data_size, sample_count):
    """An RF64 file: its sizes in the ds64 chunk, 0xFFFFFFFF in the RF64 and data headers."""
    ds64 = chunk(b"ds64", le64(4 + 36 + len(chunks)) + le64(data_size) + le64(sample_count) + le32(0))
    return b"RF64" + le32(0xFFFFFFFF) + b"WAVE" + ds64 + chunks


SOME = samples([0, 1, -1, 100, -100, 32767, -32768, 12345])
DATA = chunk(b"data", SOME)
CANONICAL = riff(pcm_fmt() + DATA)

SEEDS = {
    # Accepted.
    "canonical": CANONICAL,
    "no_samples": riff(pcm_fmt() + chunk(b"data", b"")),
    "list_before_data": riff(pcm_fmt() + chunk(b"LIST", b"INFOISFT" + le32(6) + b"sox 1\0") + DATA),
    "odd_chunk_with_pad": riff(pcm_fmt() + chunk(b"junk", b"abc") + DATA),
    "chunk_before_fmt": riff(chunk(b"bext", b"xy") + pcm_fmt() + DATA),
    "streamed_size_all_ones": riff(pcm_fmt() + raw_chunk(b"data", 0xFFFFFFFF, SOME), 0xFFFFFFFF),
    "streamed_size_zero": riff(pcm_fmt() + raw_chunk(b"data", 0, SOME), 0),
    "data_larger_than_file": riff(pcm_fmt() + raw_chunk(b"data", 1000, SOME)),
    "odd_data_size": riff(pcm_fmt() + raw_chunk(b"data", 7, SOME[:7])),
    "trailing_chunk": riff(pcm_fmt() + DATA + chunk(b"LIST", b"abcd")),
    "extensible_pcm": riff(extensible_fmt(1) + DATA),
    "fmt_with_cb_size": riff(chunk(b"fmt ", fmt_body(1, 1, 44100, 16) + le16(0)) + DATA),
    "second_fmt_ignored": riff(pcm_fmt() + chunk(b"fmt ", fmt_body(1, 2, 8000, 8)) + DATA),
    "rf64": rf64(pcm_fmt() + raw_chunk(b"data", 0xFFFFFFFF, SOME), len(SOME), len(SOME) // 2),
    "rf64_ds64_size_shorter_than_file": rf64(pcm_fmt() + raw_chunk(b"data", 0xFFFFFFFF, SOME), 6, 3),
    "rf64_ds64_size_zero": rf64(pcm_fmt() + raw_chunk(b"data", 0xFFFFFFFF, SOME), 0, 0),
    "rf64_stereo_24_bit": rf64(chunk(b"fmt ", fmt_body(1, 2, 44100, 24)) + raw_chunk(b"data", 0xFFFFFFFF, SOME[:12]),
                               12, 2),
    # Refused.
    "empty": b"",
    "truncated_riff_header": CANONICAL[:5],
    "truncated_fmt": CANONICAL[:30],
    "truncated_data_header": CANONICAL[:40],
    "mp3_with_id3_tag": b"ID3\x03\x00\x00\x00\x00\x00\x0fTIT2\x00\x00\x00\x05\x00\x00\x00abc\xff\xfb\x90\x64" + bytes(16),
    "riff_but_avi": CANONICAL[:8] + b"AVI " + CANONICAL[12:],
    "odd_chunk_without_pad": riff(pcm_fmt() + raw_chunk(b"junk", 3, b"abc") + DATA),
    "data_before_fmt": riff(DATA + pcm_fmt()),
    "fmt_too_short": riff(raw_chunk(b"fmt ", 14, fmt_body(1, 1, 48000, 16)[:14]) + DATA),
    "no_data_chunk": riff(pcm_fmt() + chunk(b"LIST", b"abcd")),
    "chunk_runs_past_end": riff(pcm_fmt() + raw_chunk(b"LIST", 100, b"abcd")),
    "stereo": riff(chunk(b"fmt ", fmt_body(1, 2, 48000, 16)) + DATA),
    "eight_bit": riff(chunk(b"fmt ", fmt_body(1, 1, 8000, 8)) + DATA),
    "float32": riff(chunk(b"fmt ", fmt_body(3, 1, 48000, 32)) + DATA),
    "mu_law": riff(chunk(b"fmt ", fmt_body(7, 1, 8000, 8)) + DATA),
    "extensible_float": riff(extensible_fmt(3) + DATA),
    "rf64_without_ds64": b"RF64" + le32(0xFFFFFFFF) + b"WAVE" + pcm_fmt() + raw_chunk(b"data", 0xFFFFFFFF, SOME),
    "rf64_ds64_cut_short": b"RF64" + le32(0xFFFFFFFF) + b"WAVE" + raw_chunk(b"ds64", 28, le64(0) + le32(8)),
    "rate_zero": riff(pcm_fmt(0) + DATA),
    "bits_zero": riff(chunk(b"fmt ", fmt_body(1, 1, 48000, 0)) + DATA),
}


def main():
    os.makedirs(CORPUS, exist_ok=True)
    for name in os.listdir(CORPUS):
        if name.startswith("seed-"):
            os.remove(os.path.join(CORPUS, name))
    for name, content in SEEDS.items():
        with open(os.path.join(CORPUS, "seed-" + name + ".wav"), "wb") as out:
            out.write(content)
    print(f"{len(SEEDS)} seeds in {CORPUS}")


if __name__ == "__main__":
    main()
