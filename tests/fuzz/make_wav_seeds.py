#!/usr/bin/env python3
"""Writes small WAV seed inputs for the reader's fuzzer: each format and chunk layout it accepts,
and files without usable audio that it refuses."""
import math
import os
import struct
import sys

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus", "wav")


def chunk(tag, body, padded=True):
    pad = b"\0" if len(body) % 2 and padded else b""
    return tag + struct.pack("<I", len(body)) + body + pad


def fmt(tag, channels, rate, bits, extensible_subformat=None, align=None):
    align = align if align is not None else channels * bits // 8
    body = struct.pack("<HHIIHH", tag, channels, rate, rate * align, align, bits)
    if extensible_subformat is not None:
        guid = struct.pack("<H", extensible_subformat) + b"\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71"
        body += struct.pack("<HHI", 22, bits, 3 if channels == 2 else 4) + guid
    return chunk(b"fmt ", body)


def samples(bits, channels, frames, floating=False):
    data = bytearray()
    for i in range(frames):
        for c in range(channels):
            v = math.sin(2 * math.pi * (i + 7 * c) / 16)
            if floating:
                data += struct.pack("<f", v * 0.5)
            elif bits == 8:
                data += struct.pack("<B", int(128 + v * 100))
            elif bits == 16:
                data += struct.pack("<h", int(v * 20000))
            elif bits == 24:
                data += struct.pack("<i", int(v * 4000000))[:3]
            else:
                data += struct.pack("<i", int(v * 1000000000))
    return bytes(data)


def smpl(root, loop_start, loop_end, loop_type=0):
    header = struct.pack("<9I", 0, 0, 22675, root, 0, 0, 0, 1, 0)
    loop = struct.pack("<6I", 0, loop_type, loop_start, loop_end, 0, 0)
    return chunk(b"smpl", header + loop)


def mono16_at_rate(rate):
    return chunk(b"fmt ", struct.pack("<HHIIHH", 1, 1, rate, (rate * 2) & 0xFFFFFFFF, 2, 16))


def riff(*chunks):
    body = b"WAVE" + b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(body)) + body


seeds = {
    "pcm8-mono.wav": riff(fmt(1, 1, 22050, 8), chunk(b"data", samples(8, 1, 40))),
    "pcm16-stereo-loop.wav": riff(fmt(1, 2, 44100, 16), chunk(b"data", samples(16, 2, 48)), smpl(60, 8, 40)),
    "pcm24-mono-odd.wav": riff(fmt(1, 1, 48000, 24), chunk(b"data", samples(24, 1, 33)), chunk(b"LIST", b"INFOISFT\x03\0\0\0ab\0")),
    "pcm32-stereo.wav": riff(fmt(1, 2, 96000, 32), chunk(b"PAD ", b"\0" * 12), chunk(b"data", samples(32, 2, 20))),
    "float32-mono.wav": riff(fmt(3, 1, 44100, 32), chunk(b"data", samples(32, 1, 30, True))),
    "extensible16-stereo.wav": riff(fmt(0xFFFE, 2, 44100, 16, 1), chunk(b"data", samples(16, 2, 24))),
    "extensible-float.wav": riff(fmt(0xFFFE, 1, 44100, 32, 3), chunk(b"data", samples(32, 1, 24, True)), smpl(72, 2, 20)),
    # Writers that leave out the pad byte after an odd-sized chunk.
    "pcm16-unpadded-list.wav": riff(fmt(1, 1, 44100, 16), chunk(b"LIST", b"INFOISFT\x03\0\0\0ab\0", False), chunk(b"data", samples(16, 1, 20))),
    "pcm8-unpadded-data-smpl.wav": riff(fmt(1, 1, 22050, 8), chunk(b"data", samples(8, 1, 33), False), smpl(36, 0, 0xFFFFFFFF)),
    # Precision below the container's.
    "pcm12-in-16.wav": riff(fmt(1, 1, 44100, 12, align=2), chunk(b"data", samples(16, 1, 24))),
    "pcm20-in-24-stereo.wav": riff(fmt(1, 2, 48000, 20, align=6), chunk(b"data", samples(24, 2, 16))),
    # Loops a zone plays otherwise than the file says.
    "pcm16-alternating-loop.wav": riff(fmt(1, 1, 44100, 16), chunk(b"data", samples(16, 1, 48)), smpl(60, 8, 40, 1)),
    "pcm16-backward-loop.wav": riff(fmt(1, 1, 44100, 16), chunk(b"data", samples(16, 1, 48)), smpl(60, 8, 40, 2)),
    "pcm16-loop-after-audio.wav": riff(fmt(1, 1, 44100, 16), chunk(b"data", samples(16, 1, 48)), smpl(60, 1000000, 2000000)),
    # Refused: no usable format or audio.
    "refused-rate0.wav": riff(mono16_at_rate(0), chunk(b"data", samples(16, 1, 20))),
    "refused-rate2e31.wav": riff(mono16_at_rate(0x80000000), chunk(b"data", samples(16, 1, 20))),
    "refused-bare.wav": b"RIFF\x04\0\0\0WAVE",
    "refused-list-past-end.wav": riff(b"LIST" + struct.pack("<I", 0xFFFFFFF0) + b"\0" * 10, fmt(1, 1, 44100, 16), chunk(b"data", samples(16, 1, 20))),
    "refused-align60000.wav": riff(fmt(1, 1, 44100, 16, align=60000), chunk(b"data", samples(16, 1, 20))),
    "refused-no-data.wav": riff(fmt(1, 1, 44100, 16)),
}

os.makedirs(out, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
