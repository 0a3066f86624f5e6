#!/usr/bin/env python3
"""Synthesise Tolvane's sound cues into resources/sounds/.

Standard library only.  Every cue is 16-bit PCM, mono, 22050 Hz, between
0.1 and 0.6 seconds long, shaped with smooth fade-in/fade-out envelopes so it
starts and ends on silence.  The output is deterministic (the noise source is a
fixed-seed generator), so running the script again gives identical files.

    python3 scripts/make_sounds.py [output-directory]
"""

import math
import os
import struct
import sys
import wave

RATE = 22050
PEAK = 0.42          # loudest sample as a fraction of full scale: a moderate level
TWO_PI = 2.0 * math.pi


# ------------------------------------------------------------------ building blocks

def silence(seconds):
    return [0.0] * int(round(seconds * RATE))


def mix(dest, src, at_seconds, gain=1.0):
    """Add src into dest starting at the given time, growing dest if needed."""
    start = int(round(at_seconds * RATE))
    end = start + len(src)
    if end > len(dest):
        dest.extend([0.0] * (end - len(dest)))
    for i, v in enumerate(src):
        dest[start + i] += v * gain
    return dest


def raised_cosine(n, i):
    """0 -> 1 over n samples, smooth at both ends."""
    if n <= 0:
        return 1.0
    return 0.5 - 0.5 * math.cos(math.pi * min(i, n) / n)


def shape(samples, attack, release):
    """Fade in over `attack` seconds and out over the last `release` seconds."""
    n = len(samples)
    a = int(attack * RATE)
    r = int(release * RATE)
    out = []
    for i, v in enumerate(samples):
        g = 1.0
        if i < a:
            g *= raised_cosine(a, i)
        if i >= n - r:
            g *= raised_cosine(r, n - 1 - i)
        out.append(v * g)
    return out


def bell(freq, seconds, decay, partials=((1.0, 1.0), (2.0, 0.28), (3.0, 0.08)), attack=0.006):
    """A struck tone: a few partials under an exponential decay."""
    n = int(seconds * RATE)
    out = []
    for i in range(n):
        t = i / RATE
        env = math.exp(-t / decay)
        v = 0.0
        for ratio, amp in partials:
            # higher partials die away faster, as in a real chime
            v += amp * math.exp(-t * (ratio - 1.0) * 4.0) * math.sin(TWO_PI * freq * ratio * t)
        out.append(v * env)
    return shape(out, attack, min(0.04, seconds / 3))


def tone(freq, seconds, harmonics=((1, 1.0),), attack=0.008, release=0.02):
    """A steady tone with a gentle on/off envelope."""
    n = int(seconds * RATE)
    out = []
    for i in range(n):
        t = i / RATE
        out.append(sum(a * math.sin(TWO_PI * freq * h * t) for h, a in harmonics))
    return shape(out, attack, release)


def knock(seconds=0.07, f_start=520.0, f_end=210.0, decay=0.018):
    """A soft wooden knock: a quick downward pitch glide with a fast decay."""
    n = int(seconds * RATE)
    out = []
    phase = 0.0
    for i in range(n):
        t = i / RATE
        f = f_end + (f_start - f_end) * math.exp(-t / 0.012)
        phase += TWO_PI * f / RATE
        out.append(math.exp(-t / decay) * (math.sin(phase) + 0.25 * math.sin(2 * phase)))
    return shape(out, 0.002, 0.015)


class Noise:
    """Small deterministic pseudo-random source (linear congruential)."""

    def __init__(self, seed=20240601):
        self.state = seed & 0xFFFFFFFF

    def next(self):
        self.state = (1664525 * self.state + 1013904223) & 0xFFFFFFFF
        return self.state / 2147483648.0 - 1.0


def whoosh(seconds=0.2):
    """Band-limited noise whose brightness sweeps up and back, like a quick swipe."""
    n = int(seconds * RATE)
    noise = Noise()
    low = 0.0
    low2 = 0.0
    out = []
    for i in range(n):
        x = i / n
        # cutoff sweeps from about 300 Hz to 3 kHz and back
        cutoff = 300.0 + 2700.0 * math.sin(math.pi * x) ** 2
        k = 1.0 - math.exp(-TWO_PI * cutoff / RATE)
        low += k * (noise.next() - low)
        low2 += k * (low - low2)            # second pole: smoother, less hiss
        env = math.sin(math.pi * x) ** 1.6  # swell and fade
        out.append(low2 * env * 3.0)
    return shape(out, 0.01, 0.03)


def normalise(samples, peak=PEAK):
    top = max(abs(v) for v in samples) or 1.0
    return [v * peak / top for v in samples]


def write_wav(path, samples, peak=PEAK):
    samples = normalise(samples, peak)
    # a last short fade guarantees the file starts and ends exactly on zero
    samples = shape(samples, 0.003, 0.01)
    frames = b''.join(struct.pack('<h', int(round(max(-1.0, min(1.0, v)) * 32767))) for v in samples)
    with wave.open(path, 'wb') as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(frames)
    return len(samples) / RATE


# ------------------------------------------------------------------ the cues

def complete():
    """Connection established: a rising two-note chime (E5 then A5)."""
    s = silence(0.55)
    mix(s, bell(659.26, 0.30, 0.12), 0.0)
    mix(s, bell(880.00, 0.42, 0.16), 0.12)
    return s[:int(0.55 * RATE)]


def offline():
    """Connection ended: the same voice falling (A5 then E5), a little darker."""
    s = silence(0.5)
    soft = ((1.0, 1.0), (2.0, 0.18))
    mix(s, bell(880.00, 0.28, 0.11, soft), 0.0)
    mix(s, bell(587.33, 0.38, 0.15, soft), 0.12)
    return s[:int(0.5 * RATE)]


def error():
    """Something went wrong: a low, buzzy double beep."""
    buzz = ((1, 1.0), (3, 0.33), (5, 0.18), (7, 0.09))   # soft square-ish wave
    s = silence(0.34)
    beep = tone(196.0, 0.12, buzz, attack=0.006, release=0.03)
    mix(s, beep, 0.0)
    mix(s, beep, 0.17)
    return s


def contact_new():
    """Someone arrived: two soft knocks."""
    s = silence(0.26)
    mix(s, knock(), 0.0)
    mix(s, knock(f_start=560.0, f_end=230.0), 0.12, 0.85)
    return s


def message():
    """A message came in: a bright ding with a slightly metallic overtone."""
    partials = ((1.0, 1.0), (2.0, 0.22), (2.76, 0.12))
    return bell(1318.5, 0.5, 0.17, partials, attack=0.004)


def server():
    """A server notice: two quick mid tones."""
    s = silence(0.24)
    h = ((1, 1.0), (2, 0.15))
    mix(s, tone(740.0, 0.075, h, attack=0.006, release=0.03), 0.0)
    mix(s, tone(740.0, 0.09, h, attack=0.006, release=0.045), 0.11)
    return s


def brisvo():
    """A system line: a soft triple blip."""
    s = silence(0.3)
    for k, f in enumerate((1046.5, 1174.7, 1046.5)):
        mix(s, tone(f, 0.045, attack=0.008, release=0.025), 0.08 * k, 0.8)
    return s


def send():
    """A message went out: a short whoosh with a faint click at its start."""
    s = whoosh(0.2)
    click = tone(2400.0, 0.012, attack=0.002, release=0.008)
    mix(s, click, 0.015, 0.15)
    return s


# file name, generator, peak level (the buzzier cues sit a little lower so they
# do not sound louder than the chimes)
CUES = [
    ('Complete.wav', complete, PEAK),
    ('Offline.wav', offline, PEAK),
    ('Error.wav', error, 0.30),
    ('ContactNew.wav', contact_new, 0.45),
    ('Message.wav', message, PEAK),
    ('Server.wav', server, 0.34),
    ('Brisvo.wav', brisvo, 0.32),
    ('Send.wav', send, 0.40),
]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, '..', 'resources', 'sounds')
    os.makedirs(out_dir, exist_ok=True)
    for name, make, peak in CUES:
        seconds = write_wav(os.path.join(out_dir, name), make(), peak)
        print(f'{name:15s} {seconds:.3f} s')


if __name__ == '__main__':
    main()
