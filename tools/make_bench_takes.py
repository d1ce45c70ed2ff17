#!/usr/bin/python3
"""Makes the two benchmark takes: spoken sentences (espeak-ng), resampled to
44.1 kHz mono by sox, laid out so that speech fills about 70% of the take;
and the same take with 70% of its length replaced by silence (the last
7 s of every 10 s). Both keep a faint noise floor, as a recording would, and
are written as 32-bit float WAV, as the plug-in writes its captures.

    make_bench_takes.py [folder] [--seconds S]

Writes "take_voiced.wav", "take_sparse.wav", "take_voiced_quieter.wav" (the
voiced take 1 dB lower) and "take_silent.wav" (digital silence) into the
folder (default ${XDG_CACHE_HOME:-$HOME/.cache}/quenda-bench); existing takes
of the same length are kept.
"""

import argparse
import os
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np
import soundfile

RATE = 44100
SPEECH_SHARE = 0.70
KEPT_SHARE = 0.30  # of the sparse take; the rest is silence
NOISE_FLOOR_DBFS = -66.0
FRAME = RATE // 100  # 10 ms

SENTENCES = [
    "The harbour lights came on one by one as the ferry turned towards the pier.",
    "Nobody expected the old clock in the tower to start ringing again after forty years.",
    "She tuned the guitar twice, listened carefully, and then played the opening bars very softly.",
    "Bring three jars of honey, a loaf of rye bread, and the map we drew last summer.",
    "When the wind rises over the valley, the whole forest seems to breathe at once.",
    "He counted the steps to the attic: seventeen, eighteen, nineteen, and a loose board at the top.",
    "Rain is expected by the evening, so the concert will move into the great hall.",
    "Every morning the baker sings the same song while the first trays go into the oven.",
]


def default_folder():
    cache = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.environ.get("HOME", "."), ".cache")
    return Path(cache) / "quenda-bench"


def speak(sentence, speed, pitch, scratch):
    """One sentence at 44.1 kHz, its leading and trailing silence cut."""
    raw, resampled = scratch / "raw.wav", scratch / "speech.wav"
    subprocess.run(["espeak-ng", "-v", "en", "-s", str(speed), "-p", str(pitch), "-w", str(raw), sentence],
                   check=True)
    subprocess.run(["sox", str(raw), "-r", str(RATE), "-c", "1", "-e", "floating-point", "-b", "32",
                    str(resampled)], check=True)
    audio, rate = soundfile.read(str(resampled), dtype="float32")
    assert rate == RATE
    loud = np.flatnonzero(np.abs(audio) > 10 ** (-40 / 20))
    return audio[loud[0]:loud[-1] + 1] if len(loud) else audio[:0]


def active_share(audio):
    """Share of 10 ms frames whose level is above -45 dBFS."""
    frames = audio[:len(audio) // FRAME * FRAME].reshape(-1, FRAME)
    level = np.sqrt(np.mean(frames.astype(np.float64) ** 2, axis=1))
    return float(np.mean(level > 10 ** (-45 / 20)))


def compose(seconds, scratch):
    """Sentences with even pauses between them, until speech is active for
    about 70% of the take (pauses inside sentences count as silence)."""
    length = int(seconds * RATE)
    phrases, active = [], 0.0
    while active < SPEECH_SHARE * length:
        index = len(phrases)
        sentence = SENTENCES[index % len(SENTENCES)]
        phrase = speak(sentence, speed=150 + 10 * (index % 3), pitch=40 + 8 * (index % 4), scratch=scratch)
        phrases.append(0.5 * phrase / max(np.max(np.abs(phrase)), 1e-9))
        active += active_share(phrase) * len(phrase)
    while len(phrases) > 1 and sum(len(p) for p in phrases) > length:
        phrases.pop()  # a short take holds fewer sentences
    spoken = sum(len(p) for p in phrases)
    if spoken > length:
        raise SystemExit("make_bench_takes: the sentences do not fit; use a longer take")
    gap = (length - spoken) // (len(phrases) + 1)
    take = np.zeros(length, dtype=np.float32)
    position = gap
    for phrase in phrases:
        take[position:position + len(phrase)] = phrase
        position += len(phrase) + gap
    return take


def sparse_version(take):
    """In every block of 10 s only the first 30% keeps its sound; the rest
    becomes silence, with 10 ms fades at the cuts."""
    block, fade = 10 * RATE, FRAME
    kept = int(KEPT_SHARE * block)
    envelope = np.zeros(block, dtype=np.float32)
    envelope[:kept] = 1.0
    envelope[kept - fade:kept] = np.linspace(1.0, 0.0, fade, dtype=np.float32)
    repeats = -(-len(take) // block)
    return take * np.tile(envelope, repeats)[:len(take)]


def with_noise_floor(audio, seed):
    noise = np.random.default_rng(seed).standard_normal(len(audio)).astype(np.float32)
    return audio + noise * np.float32(10 ** (NOISE_FLOOR_DBFS / 20))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder", nargs="?", type=Path, default=default_folder())
    parser.add_argument("--seconds", type=float, default=60.0)
    args = parser.parse_args()
    args.folder.mkdir(parents=True, exist_ok=True)
    length = int(args.seconds * RATE)
    names = ["take_voiced.wav", "take_voiced_quieter.wav", "take_sparse.wav", "take_silent.wav"]
    if all((args.folder / n).exists() and soundfile.info(str(args.folder / n)).frames == length for n in names) \
            and not np.any(soundfile.read(str(args.folder / "take_silent.wav"), dtype="float32")[0]):
        print(f"takes: present in {args.folder}")
        return
    with tempfile.TemporaryDirectory() as scratch:
        take = compose(args.seconds, Path(scratch))
    takes = [
        take,
        # The same speech 1 dB lower: other samples, so a conversion of it
        # finds nothing in the feature cache, yet does the same work.
        take * np.float32(10 ** (-1 / 20)),
        sparse_version(take),
        # Nothing to convert: a job on it costs the pipeline's setup. It has
        # no noise floor, since the voice thresholds are relative to the
        # take's own level and would find a noise floor alone to be voice.
        np.zeros_like(take),
    ]
    for seed, (name, audio) in enumerate(zip(names, takes)):
        path = args.folder / name
        if np.any(audio):
            audio = with_noise_floor(audio, seed)
        temporary = path.with_name(path.name + ".tmp")
        soundfile.write(str(temporary), audio, RATE, subtype="FLOAT", format="WAV")
        os.replace(temporary, path)
        print(f"{path.name}: {args.seconds:.1f} s at {RATE} Hz, {active_share(audio):.0%} active")


if __name__ == "__main__":
    sys.exit(main())
