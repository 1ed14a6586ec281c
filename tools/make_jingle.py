#!/usr/bin/python3
"""Synthesizes the start-up jingle and writes it as a Microsoft ADPCM WAVE file.

The jingle is a small bell chime: a rising four-note figure, a soft chord, a
falling answer and a final ringing chord over a quiet organ-like pad that
carries the sound to its very end. Every note is a sum of inharmonic partials
(the way a struck bell or tubular chime sounds), each with its own decay, so
the high partials die first and the tone mellows as it rings.

The file layout is fixed to the byte: 2 channels at 44,100 Hz, blocks of
2,048 bytes (2,036 frames each), 285,696 frames, so 140 full blocks and one
short final block of 668 bytes (656 frames), followed by two zero bytes after
the RIFF file. Common encoders pad the last block to the full block size, so
the encoder is written here; it also keeps the result reproducible.

Usage: make_jingle.py [OUTPUT]   (default: resources/jingle/jingle.wav)
"""

import cmath
import math
import os
import struct
import sys

RATE = 44100
CHANNELS = 2
FRAMES = 285_696
BLOCK_ALIGN = 2048
HEADER_BYTES = 7 * CHANNELS
FRAMES_PER_BLOCK = (BLOCK_ALIGN - HEADER_BYTES) * 2 // CHANNELS + 2  # 2,036
TRAILING_ZEROS = 2

# The seven predefined predictor pairs, in the order the format defines.
COEFFICIENTS = [(256, 0), (512, -256), (0, 0), (192, 64),
                (240, 0), (460, -208), (392, -232)]
ADAPTATION = [230, 230, 230, 230, 307, 409, 512, 614,
              768, 614, 512, 409, 307, 230, 230, 230]
MIN_DELTA = 16

# Partials of a chime bar: (frequency ratio, relative level, decay time in s).
# The ratios are the free-free bar modes that give tubular bells their shimmer,
# with a low "hum" an octave below the strike tone for warmth.
BELL = [(0.5, 0.18, 2.4), (1.0, 1.00, 1.7), (2.0, 0.42, 1.1),
        (2.76, 0.30, 0.75), (5.40, 0.12, 0.35), (8.93, 0.05, 0.18)]

# The melody: (onset s, frequency Hz, level, pan -1..1, decay stretch).
C5, D6, E6, G5, C6, G6, C7, E7, A5 = 523.25, 1174.66, 1318.51, 783.99, 1046.50, 1567.98, 2093.00, 2637.02, 880.00
NOTES = [
    # Rising figure.
    (0.02, G5, 0.55, -0.45, 1.0), (0.26, C6, 0.55, -0.15, 1.0),
    (0.50, E6, 0.55, 0.15, 1.0), (0.74, G6, 0.60, 0.45, 1.0),
    # Soft chord under the top note.
    (1.00, C6, 0.25, -0.3, 1.3), (1.00, E6, 0.22, 0.3, 1.3),
    # Falling answer.
    (2.30, E6, 0.45, 0.35, 1.0), (2.54, D6, 0.45, 0.05, 1.0),
    (2.78, A5, 0.45, -0.25, 1.0), (3.02, G5, 0.45, -0.45, 1.2),
    # Final chord, left to ring out.
    (3.60, C5, 0.55, 0.0, 2.0), (3.62, C6, 0.45, -0.35, 1.8),
    (3.64, G6, 0.35, 0.35, 1.6), (3.66, C7, 0.25, 0.0, 1.4),
    # A last sparkle.
    (5.00, C7, 0.16, -0.5, 1.0), (5.12, E7, 0.12, 0.5, 1.0),
]

# Organ-like pad (harmonic partials, slow swell) under the whole jingle.
PAD = [(130.81, 0.050), (196.00, 0.035), (261.63, 0.025), (392.00, 0.012)]
PAD_ATTACK_S = 0.4
FADE_OUT_S = 0.35
PEAK = 0.70 * 32767


def add_partial(out, start, freq, level, decay):
    """Adds a decaying sine to `out` from frame `start` until it is inaudible."""
    length = min(len(out) - start, int(decay * 7.0 * RATE))
    if length <= 0 or freq >= RATE / 2:
        return
    step = cmath.exp(complex(-1.0 / (decay * RATE), 2.0 * math.pi * freq / RATE))
    z = complex(0.0, level)
    # A 4 ms attack keeps the strike from clicking.
    attack = int(0.004 * RATE)
    for i in range(length):
        v = z.real
        if i < attack:
            v *= i / attack
        out[start + i] += v
        z *= step


def synthesize():
    left = [0.0] * FRAMES
    right = [0.0] * FRAMES
    for onset, freq, level, pan, stretch in NOTES:
        mono = [0.0] * FRAMES
        start = int(onset * RATE)
        for ratio, rel, decay in BELL:
            add_partial(mono, start, freq * ratio, level * rel, decay * stretch)
        # Constant-power pan.
        angle = (pan + 1.0) * math.pi / 4.0
        gl, gr = math.cos(angle), math.sin(angle)
        for i in range(start, FRAMES):
            v = mono[i]
            left[i] += v * gl
            right[i] += v * gr

    pad = [0.0] * FRAMES
    for freq, level in PAD:
        w = 2.0 * math.pi * freq / RATE
        for i in range(FRAMES):
            pad[i] += level * math.sin(w * i)
    attack = int(PAD_ATTACK_S * RATE)
    for i in range(FRAMES):
        swell = min(1.0, i / attack)
        v = pad[i] * swell * (0.85 + 0.15 * math.sin(2.0 * math.pi * 0.7 * i / RATE))
        left[i] += v
        right[i] += v

    fade = int(FADE_OUT_S * RATE)
    for k in range(fade):
        g = 0.5 * (1.0 + math.cos(math.pi * (k + 1) / fade))
        left[FRAMES - fade + k] *= g
        right[FRAMES - fade + k] *= g

    peak = max(max(abs(v) for v in left), max(abs(v) for v in right))
    scale = PEAK / peak
    return ([int(round(v * scale)) for v in left],
            [int(round(v * scale)) for v in right])


def clamp16(v):
    return -32768 if v < -32768 else 32767 if v > 32767 else v


def predict(s1, s2, c1, c2):
    # Truncating division, as the common decoders compute it.
    p = s1 * c1 + s2 * c2
    return p // 256 if p >= 0 else -((-p) // 256)


def encode_channel(samples, predictor):
    """Encodes one channel of one block with the given predictor.

    Returns (squared error, initial delta, nibbles). The decoder's state is
    tracked exactly, so its output is what the listener hears.
    """
    c1, c2 = COEFFICIENTS[predictor]
    s2, s1 = samples[0], samples[1]
    n = len(samples)
    probe = min(n, 18)
    if probe > 2:
        err = sum(abs(samples[i] - predict(samples[i - 1], samples[i - 2], c1, c2))
                  for i in range(2, probe)) / (probe - 2)
    else:
        err = 0
    delta = max(MIN_DELTA, int(err / 2))
    initial_delta = min(delta, 32767)
    delta = initial_delta
    nibbles = []
    total = 0
    for i in range(2, n):
        p = predict(s1, s2, c1, c2)
        diff = samples[i] - p
        q = int(math.floor(diff / delta + 0.5))
        q = -8 if q < -8 else 7 if q > 7 else q
        v = clamp16(p + q * delta)
        e = samples[i] - v
        total += e * e
        s2, s1 = s1, v
        nib = q & 0xF
        nibbles.append(nib)
        delta = max(MIN_DELTA, (ADAPTATION[nib] * delta) >> 8)
    return total, initial_delta, nibbles


def encode_block(left, right):
    header = []
    channels = []
    for samples in (left, right):
        best = min((encode_channel(samples, p) + (p,) for p in range(len(COEFFICIENTS))),
                   key=lambda r: r[0])
        channels.append(best)
    _, dl, nl, pl = channels[0][0], channels[0][1], channels[0][2], channels[0][3]
    _, dr, nr, pr = channels[1][0], channels[1][1], channels[1][2], channels[1][3]
    header = struct.pack('<BBhhhhhh', pl, pr, dl, dr, left[1], right[1], left[0], right[0])
    body = bytes((a << 4) | b for a, b in zip(nl, nr))
    return header + body


def decode_block(block, frames):
    """Decodes one stereo block; used to check the encoder's work."""
    pl, pr, dl, dr, s1l, s1r, s2l, s2r = struct.unpack_from('<BBhhhhhh', block)
    state = [[COEFFICIENTS[pl], dl, s1l, s2l], [COEFFICIENTS[pr], dr, s1r, s2r]]
    out = [(s2l, s2r), (s1l, s1r)]
    for byte in block[HEADER_BYTES:HEADER_BYTES + frames - 2]:
        frame = []
        for ch, nib in ((0, byte >> 4), (1, byte & 0xF)):
            (c1, c2), delta, s1, s2 = state[ch]
            q = nib - 16 if nib & 8 else nib
            v = clamp16(predict(s1, s2, c1, c2) + q * delta)
            state[ch] = [(c1, c2), max(MIN_DELTA, (ADAPTATION[nib] * delta) >> 8), v, s1]
            frame.append(v)
        out.append(tuple(frame))
    return out


def wave_file(data):
    fmt = struct.pack('<HHIIHHHHH', 2, CHANNELS, RATE,
                      (RATE * BLOCK_ALIGN + FRAMES_PER_BLOCK // 2) // FRAMES_PER_BLOCK, BLOCK_ALIGN, 4,
                      32, FRAMES_PER_BLOCK, len(COEFFICIENTS))
    fmt += b''.join(struct.pack('<hh', a, b) for a, b in COEFFICIENTS)
    body = (b'WAVE'
            + b'fmt ' + struct.pack('<I', len(fmt)) + fmt
            + b'fact' + struct.pack('<II', 4, FRAMES)
            + b'data' + struct.pack('<I', len(data)) + data)
    assert len(data) % 2 == 0
    return b'RIFF' + struct.pack('<I', len(body)) + body + b'\0' * TRAILING_ZEROS


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    output = argv[1] if len(argv) > 1 else os.path.join(here, '..', 'resources', 'jingle', 'jingle.wav')
    left, right = synthesize()
    blocks = []
    noise = signal = 0
    for start in range(0, FRAMES, FRAMES_PER_BLOCK):
        end = min(FRAMES, start + FRAMES_PER_BLOCK)
        block = encode_block(left[start:end], right[start:end])
        decoded = decode_block(block, end - start)
        for i, (a, b) in enumerate(decoded):
            noise += (a - left[start + i]) ** 2 + (b - right[start + i]) ** 2
            signal += left[start + i] ** 2 + right[start + i] ** 2
        blocks.append(block)
    data = b''.join(blocks)
    image = wave_file(data)
    os.makedirs(os.path.dirname(os.path.abspath(output)), exist_ok=True)
    with open(output, 'wb') as f:
        f.write(image)
    print(f'{output}: {len(image)} bytes, {len(blocks)} blocks '
          f'(last {len(blocks[-1])} bytes), SNR {10 * math.log10(signal / max(noise, 1)):.1f} dB')


if __name__ == '__main__':
    main(sys.argv)
