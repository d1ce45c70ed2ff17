"""ONNX export with checks: the file appears under its final name only when the
graph passes onnx's checker and its output has the rank of the traced one."""

import os
import warnings

import onnx
import torch


def export_model(model, inputs, path, input_names, output_names, dynamic_axes, opset):
    temporary = path.with_name(path.name + ".tmp")
    model.eval()
    with torch.no_grad():
        expected = model(*inputs)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # tracer notes about shape arithmetic
        torch.onnx.export(model, inputs, str(temporary), input_names=input_names,
                          output_names=output_names, dynamic_axes=dynamic_axes or None,
                          opset_version=opset, do_constant_folding=True)
    try:
        onnx.checker.check_model(str(temporary))
        graph = onnx.shape_inference.infer_shapes(onnx.load(str(temporary))).graph
        output = graph.output[0].type.tensor_type.shape.dim
        if len(output) != expected.dim():
            raise RuntimeError(f"{path.name}: output rank {len(output)}, traced {expected.dim()}")
        for declared, traced in zip(output, expected.shape):
            if declared.HasField("dim_value") and declared.dim_value != traced:
                raise RuntimeError(f"{path.name}: output shape {output} does not match {tuple(expected.shape)}")
        if not torch.isfinite(expected).all():
            raise RuntimeError(f"{path.name}: the traced output is not finite")
    except Exception:
        temporary.unlink(missing_ok=True)
        raise
    os.replace(temporary, path)


def fix_dimension(source, target, dimension, value):
    """Copies a model with the named symbolic dimension of its inputs fixed
    to `value` (what a fixed-length export declares), without tracing the
    model again at that length; ONNX Runtime folds the shape arithmetic
    that follows when it loads the model."""
    model = onnx.load(str(source))
    for tensor in model.graph.input:
        for dim in tensor.type.tensor_type.shape.dim:
            if dim.HasField("dim_param") and dim.dim_param == dimension:
                dim.dim_value = value
    onnx.checker.check_model(onnx.shape_inference.infer_shapes(model))
    temporary = target.with_name(target.name + ".tmp")
    onnx.save(model, str(temporary))
    os.replace(temporary, target)
