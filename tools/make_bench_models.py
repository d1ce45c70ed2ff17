#!/usr/bin/python3
"""Makes the benchmark model kit: a content encoder, a pitch model and 40 kHz
and 48 kHz voice synthesizers with the inputs and outputs the conversion
pipeline expects and the size and compute of real ones, with fixed-seed
random weights, and an index bank of 131072 x 768 vectors. Prints each
model's parameters and multiply-adds per second of audio and records them in
kit.json beside the models.

    make_bench_models.py [folder] [--tiny] [--frames N]

The folder defaults to ${XDG_CACHE_HOME:-$HOME/.cache}/quenda-bench (the full
kit is over a gigabyte: keep it out of the source tree). Models already
present from the same kit version are kept. --tiny makes the same
architectures at toy widths, for smoke runs of the benchmark programs.
"""

import argparse
import json
import os
import struct
import sys
import time
from pathlib import Path

import numpy as np
import torch

sys.path.insert(0, str(Path(__file__).resolve().parent))
from benchkit import content_encoder, pitch_model, synthesizer  # noqa: E402
from benchkit.export import export_model, fix_dimension  # noqa: E402
from benchkit.measure import calibrate_and_count, parameter_count  # noqa: E402

KIT_VERSION = 1
OPSET = 17
PHONE_WIDTH = synthesizer.PHONE_WIDTH
BANK_VECTORS = 131072
TOLERANCE = 0.25

# Parameters and multiply-adds per second of audio of the models the kit stands for.
TARGETS = {
    "content": (94e6, 8.3e9),
    "pitch": (90e6, 3.7e9),
    "synth40k": (27.5e6, 49e9),
}

SYNTH_RATES = {
    40000: dict(upsample_rates=[10, 10, 2, 2], upsample_kernels=[16, 16, 4, 4]),
    48000: dict(upsample_rates=[12, 10, 2, 2], upsample_kernels=[24, 20, 4, 4]),
}

TINY = {
    "content": dict(conv_channels=32, feed_forward=64, layers=1, position_kernel=16),
    "pitch": dict(first_channels=2, blocks=1, middle_layers=1, out_channels=1, gru_hidden=8),
    "synth": dict(hidden=16, filter=32, layers=1, couplings=1, coupling_layers=1,
                  decoder_channels=32, speaker_width=8),
}


def default_folder():
    cache = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.environ.get("HOME", "."), ".cache")
    return Path(cache) / "quenda-bench"


class Kit:
    def __init__(self, folder, tiny, frames):
        self.folder, self.tiny, self.frames = folder, tiny, frames
        self.record_path = folder / "kit.json"
        self.record = {"version": KIT_VERSION, "tiny": tiny, "models": {}}
        if self.record_path.exists():
            old = json.loads(self.record_path.read_text())
            if old.get("version") == KIT_VERSION and old.get("tiny") == tiny:
                self.record = old
        # Seconds of audio the counting pass runs on: the pipeline's window
        # length, so that attention's quadratic term is counted as it occurs.
        self.count_seconds = 1.0 if tiny else 10.0

    def missing(self, name, files):
        known = name in self.record["models"] and self.record["models"][name]["files"] == files
        return not (known and all((self.folder / f).exists() for f in files))

    def build(self, name, files, make_model, count_inputs, seconds, exports, fixed={}):
        if not self.missing(name, files):
            print(f"{name}: present")
            return
        started = time.time()
        torch.manual_seed(1)
        model = make_model()
        macs = calibrate_and_count(model, count_inputs)
        params = parameter_count(model)
        entry = {"files": files, "parameters": params, "macs_per_second": macs / seconds}
        for file, (inputs, dynamic, input_names, output_names) in zip(files, exports):
            export_model(model, inputs, self.folder / file, input_names, output_names, dynamic, OPSET)
        for file, (source, dimension, value) in fixed.items():
            fix_dimension(self.folder / source, self.folder / file, dimension, value)
        self.record["models"][name] = entry
        self.record_path.write_text(json.dumps(self.record, indent=2) + "\n")
        print(f"{name}: {params / 1e6:.2f} M parameters, {macs / seconds / 1e9:.2f} G multiply-adds "
              f"per second of audio; {', '.join(files)} in {time.time() - started:.0f} s")

    def content(self):
        config = content_encoder.ContentConfig(**(TINY["content"] if self.tiny else {}))
        samples = int(16000 * self.count_seconds)
        example = (content_encoder.example_waveform(16000),)
        self.build("content", ["contentvec_768l12.onnx"], lambda: content_encoder.ContentEncoder(config),
                   (content_encoder.example_waveform(samples),), self.count_seconds,
                   [(example, {"waveform": {1: "samples"}, "features": {1: "frames"}},
                     ["waveform"], ["features"])])

    def pitch(self):
        config = pitch_model.PitchConfig(**(TINY["pitch"] if self.tiny else {}))
        frames = 32 * round(100 * self.count_seconds / 32)
        self.build("pitch", ["rmvpe.onnx"], lambda: pitch_model.PitchModel(config),
                   (pitch_model.example_mel(frames),), frames / 100.0,
                   [((pitch_model.example_mel(128),), {"mel": {2: "frames"}, "salience": {1: "frames"}},
                     ["mel"], ["salience"])])

    def synth(self, rate):
        tag = f"voice{rate // 1000}k"
        config = synthesizer.SynthConfig(sample_rate=rate, **SYNTH_RATES[rate],
                                         **(TINY["synth"] if self.tiny else {}))
        # The decoder is linear in length and dominates; 2 s count it exactly enough.
        count_frames = 100 if self.tiny else 200
        axes = {"phone": {1: "frames"}, "pitch": {1: "frames"}, "pitchf": {1: "frames"},
                "rnd": {2: "frames"}, "audio": {2: "samples"}}
        names = (synthesizer.INPUT_NAMES, ["audio"])
        dynamic, fixed = f"{tag}_dyn.onnx", f"{tag}_b{self.frames}.onnx"
        self.build(f"synth{rate // 1000}k", [dynamic, fixed], lambda: synthesizer.Synthesizer(config),
                   synthesizer.example_inputs(count_frames), count_frames / 100.0,
                   [(synthesizer.example_inputs(64), axes, *names)],
                   fixed={fixed: (dynamic, "frames", self.frames)})

    def bank(self):
        """An index bank (TLIB file) of the size a voice model trained on about
        half an hour of speech brings: 131072 vectors of 768 values."""
        name, files = "bank", ["voice.bank"]
        if not self.missing(name, files):
            print(f"{name}: present")
            return
        count = 1024 if self.tiny else BANK_VECTORS
        vectors = np.random.default_rng(5).standard_normal((count, PHONE_WIDTH), dtype=np.float32)
        path = self.folder / files[0]
        temporary = path.with_name(path.name + ".tmp")
        with open(temporary, "wb") as out:
            out.write(b"TLIB" + struct.pack("<IIQ", 1, PHONE_WIDTH, count))
            out.write(vectors.astype("<f4").tobytes())
        os.replace(temporary, path)
        self.record["models"][name] = {"files": files, "vectors": count, "dim": PHONE_WIDTH}
        self.record_path.write_text(json.dumps(self.record, indent=2) + "\n")
        print(f"{name}: {count} x {PHONE_WIDTH} index bank; {files[0]}")


def check_targets(record):
    """The full kit must stand for the real models: within 25% of each target."""
    failures = []
    for name, (params, macs) in TARGETS.items():
        entry = record["models"][name]
        for what, value, target in (("parameters", entry["parameters"], params),
                                    ("multiply-adds per second", entry["macs_per_second"], macs)):
            ratio = value / target
            print(f"  {name} {what}: {ratio:.2f} of the target")
            if abs(ratio - 1.0) > TOLERANCE:
                failures.append(f"{name} {what} off by more than {TOLERANCE:.0%}")
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder", nargs="?", type=Path, default=default_folder())
    parser.add_argument("--tiny", action="store_true", help="toy widths, for smoke runs")
    parser.add_argument("--frames", type=int, default=1200, help="frame count of the fixed-length synthesizers")
    args = parser.parse_args()

    sys.stdout.reconfigure(line_buffering=True)  # progress shows while a model exports
    torch.set_num_threads(2)  # the machine is shared; generation runs once
    args.folder.mkdir(parents=True, exist_ok=True)
    kit = Kit(args.folder, args.tiny, args.frames)
    kit.content()
    kit.pitch()
    kit.synth(40000)
    kit.synth(48000)
    kit.bank()
    if not args.tiny:
        failures = check_targets(kit.record)
        if failures:
            sys.exit("make_bench_models: " + "; ".join(failures))
    print(f"kit in {args.folder}")


if __name__ == "__main__":
    main()
