#!/usr/bin/python3
"""The converter the tests install as the Python fallback.

Usage: export_rvc_onnx.py CHECKPOINT OUT.onnx [--index-only]

Reads the checkpoint with restricted unpickling (torch.load with
weights_only=True: tensors and plain containers only, no code from the file)
and writes a small ONNX model that carries the checkpoint's phone projection
as an initializer, so a test can tell it came from this checkpoint. Reports
"PROGRESS <n>" and "ERROR <message>" lines.
"""
import sys

import numpy as np
import onnx
import torch
from onnx import TensorProto, helper, numpy_helper


def fail(message):
    print("ERROR " + message, flush=True)
    sys.exit(1)


def main():
    if len(sys.argv) < 3:
        fail("usage: export_rvc_onnx.py CHECKPOINT OUT.onnx [--index-only]")
    checkpoint, out = sys.argv[1], sys.argv[2]
    if "--index-only" in sys.argv[3:]:
        fail("index extraction is not done by this converter")
    print("PROGRESS 10", flush=True)
    try:
        root = torch.load(checkpoint, map_location="cpu", weights_only=True)
    except Exception as e:  # an unpickling refusal is the expected failure for hostile files
        fail(f"checkpoint refused: {e}")
    weight = root.get("weight") if isinstance(root, dict) else None
    if not isinstance(weight, dict) or "enc_p.emb_phone.weight" not in weight:
        fail("checkpoint has no weight dict at all")
    print("PROGRESS 60", flush=True)
    proj = weight["enc_p.emb_phone.weight"].float().numpy().astype(np.float32)
    graph = helper.make_graph(
        [helper.make_node("MatMul", ["phone", "proj_t"], ["content"])],
        "converted",
        [helper.make_tensor_value_info("phone", TensorProto.FLOAT, [1, "F", proj.shape[1]])],
        [helper.make_tensor_value_info("content", TensorProto.FLOAT, [1, "F", proj.shape[0]])],
        [numpy_helper.from_array(np.ascontiguousarray(proj.T), "proj_t")],
    )
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
    model.ir_version = 8
    onnx.save(model, out)
    print("PROGRESS 100", flush=True)


main()
