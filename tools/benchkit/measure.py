"""Parameter and multiply-add counting, and activation scaling for random weights.

Multiply-adds are counted by forward hooks on the modules that do the work
(convolutions, transposed convolutions, linear layers, GRUs and the MatMul
module that attention uses), so a count is what one forward pass really did.
"""

import math

import torch
from torch import nn


class MatMul(nn.Module):
    """torch.matmul as a module, so that hooks see attention's products."""

    def forward(self, a, b):
        return torch.matmul(a, b)


def parameter_count(model):
    return sum(p.numel() for p in model.parameters())


def _conv_macs(module, inputs, output):
    kernel = math.prod(module.kernel_size)
    if isinstance(module, (nn.ConvTranspose1d, nn.ConvTranspose2d)):
        return inputs[0].numel() * (module.out_channels // module.groups) * kernel
    return output.numel() * (module.in_channels // module.groups) * kernel


def _gru_macs(module, inputs, output):
    steps = inputs[0].shape[1] if module.batch_first else inputs[0].shape[0]
    directions = 2 if module.bidirectional else 1
    macs = 0
    width = module.input_size
    for _ in range(module.num_layers):
        macs += steps * directions * 3 * module.hidden_size * (width + module.hidden_size)
        width = module.hidden_size * directions
    return macs


def _module_macs(module, inputs, output):
    if isinstance(module, (nn.Conv1d, nn.Conv2d, nn.ConvTranspose1d, nn.ConvTranspose2d)):
        return _conv_macs(module, inputs, output)
    if isinstance(module, nn.Linear):
        return output.numel() * module.in_features
    if isinstance(module, nn.GRU):
        return _gru_macs(module, inputs, output[0])
    if isinstance(module, MatMul):
        return output.numel() * inputs[0].shape[-1]
    return 0


_SCALED = (nn.Conv1d, nn.Conv2d, nn.ConvTranspose1d, nn.ConvTranspose2d, nn.Linear)


def calibrate_and_count(model, inputs):
    """Runs one forward pass that counts multiply-adds and, on the way, scales
    every convolution and linear layer so that its output has unit standard
    deviation (and batch norms learn their statistics). Random weights would
    otherwise let activations shrink into denormal numbers or grow to
    infinity through deep stacks, and either makes timings meaningless.
    Returns the multiply-add count of the pass."""
    total = [0]
    handles = []
    scaled = set()

    def hook(module, args, output):
        total[0] += _module_macs(module, args, output)
        if isinstance(module, _SCALED) and id(module) not in scaled:
            scaled.add(id(module))
            std = float(output.detach().float().std())
            if math.isfinite(std) and std > 1e-6:
                with torch.no_grad():
                    module.weight.div_(std)
                    if module.bias is not None:
                        module.bias.div_(std)
                return output / std
        return None

    for module in model.modules():
        handles.append(module.register_forward_hook(hook))
    batch_norms = [m for m in model.modules() if isinstance(m, nn.modules.batchnorm._BatchNorm)]
    for bn in batch_norms:
        bn.momentum = None  # a plain average over the calibration pass
        bn.train()
    try:
        with torch.no_grad():
            model(*inputs)
    finally:
        for handle in handles:
            handle.remove()
        model.eval()
    return total[0]
