"""Makes the voice skeletons: for each configuration of the standard
pitch-guided synthesizer (v1 and v2 at 32, 40 and 48 kHz) a dynamic-length
template and templates fixed at 300, 600 and 1200 frames, written as
rvc_<version>_<sr>_dyn.tlsk and rvc_<version>_<sr>_b<frames>.tlsk. The same
bytes on every run.

Usage: make_skeletons.py <output folder> [--config v2_40k ...] [--no-source-noise]

--no-source-noise replaces the harmonic source's random noise by zeros, for
tests that compare runs; skeletons made with it must never ship.
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import tlsk  # noqa: E402
from synthesizer import CONFIGS, config_named  # noqa: E402
from template import clear_doc_strings, export, fixed_length, silence_source_noise, strip_weights  # noqa: E402

FIXED_FRAMES = (300, 600, 1200)
# A template without weights is a few hundred kilobytes; more means weights stayed in.
MAX_TEMPLATE_BYTES = 2 << 20


def file_name(config, frames):
    return f"rvc_{config.version}_{config.sr}_{'dyn' if frames is None else f'b{frames}'}.tlsk"


def make(config, out, source_noise):
    model = export(config, source_noise)
    if not source_noise and silence_source_noise(model) == 0:
        raise SystemExit(f"{config.name}: no source noise found to switch off")
    manifest = strip_weights(model, config)
    clear_doc_strings(model)
    entries = [tlsk.entry(name, key, dims) for name, key, dims in manifest]
    for frames in (None,) + FIXED_FRAMES:
        template = model if frames is None else fixed_length(model, frames, config.hop)
        data = template.SerializeToString()
        if len(data) > MAX_TEMPLATE_BYTES:
            raise SystemExit(f"{config.name}: template of {len(data)} bytes still holds weights")
        meta = tlsk.meta_text(config.version, config.sr, config.rate, frames or 0, config.dim, int(frames is None))
        tlsk.write(os.path.join(out, file_name(config, frames)), tlsk.container(meta, entries, data))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out")
    parser.add_argument("--config", action="append", choices=[c.name for c in CONFIGS])
    parser.add_argument("--no-source-noise", action="store_true")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    for name in args.config or [c.name for c in CONFIGS]:
        make(config_named(name), args.out, not args.no_source_noise)


if __name__ == "__main__":
    main()
