"""The synthesizer exported to ONNX as a skeleton template: every checkpoint
tensor an initializer named by its key, then taken out of the graph.
"""
import copy
import io
import os

import onnx
import torch
from onnx import helper

from synthesizer import Synthesizer

OPSET = 17
INPUTS = ["phone", "phone_lengths", "pitch", "pitchf", "ds", "rnd"]
FRAME_AXES = {"phone": 1, "pitch": 1, "pitchf": 1, "rnd": 2}
TRACE_FRAMES = 50  # any length: the frame axis stays symbolic
KEYS_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "keys")


def key_table(config):
    """[(key, shape)] of a real checkpoint's `weight` dict, in its order."""
    with open(os.path.join(KEYS_DIR, f"{config.name}.tsv")) as f:
        rows = [line.rstrip("\n").split("\t") for line in f][1:]
    return [(key, [int(d) for d in shape.split("x")]) for key, shape in rows]


def example_inputs(config, frames, seed=0):
    g = torch.Generator().manual_seed(seed)
    f0 = 100 + 200 * torch.rand(1, frames, generator=g)
    f0[:, frames // 3: frames // 2] = 0  # an unvoiced stretch
    return (torch.randn(1, frames, config.dim, generator=g), torch.tensor([frames]),
            torch.randint(1, 256, (1, frames), generator=g), f0, torch.tensor([0]),
            torch.randn(1, 192, frames, generator=g))


def distinct_weights(model):
    """Export merges initializers of equal value (a fresh model has many: norm
    scales of 1, zero offsets), which would bake one checkpoint tensor into
    several places; a small offset of its own makes each tensor unique."""
    with torch.no_grad():
        for i, p in enumerate(model.parameters()):
            p.add_((i + 1) * 1e-3)


def export(config, source_noise=True):
    """The dynamic-length ONNX model with its weights in place."""
    torch.set_num_threads(min(2, len(os.sched_getaffinity(0))))  # more only spin on a busy machine
    torch.manual_seed(0)
    model = Synthesizer(config).eval()
    model.source_noise = source_noise
    distinct_weights(model)
    buffer = io.BytesIO()
    with torch.no_grad():
        torch.onnx.export(model, example_inputs(config, TRACE_FRAMES), buffer, opset_version=OPSET,
                          input_names=INPUTS, output_names=["audio"], do_constant_folding=False,
                          dynamic_axes={**{name: {axis: "frames"} for name, axis in FRAME_AXES.items()},
                                        "audio": {2: "samples"}})
    return onnx.load_from_string(buffer.getvalue())


def strip_weights(model, config):
    """Removes the checkpoint tensors from the graph; returns the manifest as
    [(initializer name, checkpoint key, dims)] in the key table's order."""
    table = key_table(config)
    names = [t.name for t in model.graph.initializer]
    wanted = {key for key, _ in table}
    counts = {key: names.count(key) for key in wanted}
    wrong = sorted(key for key, n in counts.items() if n != 1)
    if wrong:
        raise SystemExit(f"{config.name}: checkpoint keys without exactly one initializer: {wrong[:5]}")
    shapes = {t.name: list(t.dims) for t in model.graph.initializer}
    for key, shape in table:
        if shapes[key] != shape:
            raise SystemExit(f"{config.name}: {key} exported as {shapes[key]}, checkpoints hold {shape}")
    kept = [t for t in model.graph.initializer if t.name not in wanted]
    del model.graph.initializer[:]
    model.graph.initializer.extend(kept)
    graph_inputs = [i for i in model.graph.input if i.name not in wanted]
    del model.graph.input[:]
    model.graph.input.extend(graph_inputs)
    # The speaker table may hold any number of speakers: the graph gathers one row.
    return [(key, key, [-1, shape[1]] if key == "emb_g.weight" else shape) for key, shape in table]


def clear_doc_strings(model):
    model.doc_string = ""
    model.graph.doc_string = ""
    for node in model.graph.node:
        node.doc_string = ""


def fixed_length(model, frames, hop):
    """The same graph with its frame axis fixed: the computation does not
    depend on how the length is declared, so this equals a fixed export."""
    fixed = copy.deepcopy(model)
    for value in fixed.graph.input:
        axis = FRAME_AXES.get(value.name)
        if axis is not None:
            dim = value.type.tensor_type.shape.dim[axis]
            dim.Clear()
            dim.dim_value = frames
    out = fixed.graph.output[0].type.tensor_type.shape
    for i, size in enumerate((1, 1, frames * hop)):
        out.dim[i].Clear()
        out.dim[i].dim_value = size
    return fixed


def silence_source_noise(model):
    """Replaces each random node by zeros of its shape, in place, so that two
    runs on the same inputs agree (for comparisons only, never shipped)."""
    nodes = []
    replaced = 0
    for node in model.graph.node:
        if node.op_type == "RandomNormalLike":
            shape = node.output[0] + "_shape"
            nodes.append(helper.make_node("Shape", [node.input[0]], [shape], name=node.name + "_shape"))
            nodes.append(helper.make_node("ConstantOfShape", [shape], list(node.output), name=node.name + "_zeros",
                                          value=helper.make_tensor("zero", onnx.TensorProto.FLOAT, [1], [0.0])))
            replaced += 1
        elif node.op_type in ("RandomNormal", "RandomUniform", "RandomUniformLike", "Multinomial"):
            raise SystemExit(f"unexpected random node {node.name}")
        else:
            nodes.append(node)
    del model.graph.node[:]
    model.graph.node.extend(nodes)
    return replaced
