"""Copies an ONNX synthesizer with its harmonic source's random noise replaced
by zeros, so that it gives the same output on every run: for comparing a baked
model with the PyTorch forward pass. Never for models that are used.

Usage: silence_source_noise.py <model.onnx> <output.onnx>
"""
import os
import sys

import onnx

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from template import silence_source_noise  # noqa: E402

model = onnx.load(sys.argv[1])
if silence_source_noise(model) == 0:
    raise SystemExit(f"no source noise in {sys.argv[1]}")
onnx.save(model, sys.argv[2])
