"""Content encoder of benchmark size: a strided convolutional feature extractor
(one frame per 320 samples of 16 kHz audio) followed by a post-norm
transformer; waveform [1, K] in, features [1, T, 768] out."""

from dataclasses import dataclass
import math

import torch
from torch import nn
from torch.nn import functional as F

from .measure import MatMul


@dataclass
class ContentConfig:
    conv_channels: int = 512
    width: int = 768
    heads: int = 12
    feed_forward: int = 3072
    layers: int = 12
    position_kernel: int = 128
    position_groups: int = 16


# (kernel, stride) of the feature extractor: total stride 5 * 2^6 = 320.
EXTRACTOR_LAYERS = [(10, 5), (3, 2), (3, 2), (3, 2), (3, 2), (2, 2), (2, 2)]


def frames_for(samples):
    """Frame count T the encoder gives for K samples."""
    length = samples
    for kernel, stride in EXTRACTOR_LAYERS:
        length = (length - kernel) // stride + 1
    return length


class SelfAttention(nn.Module):
    def __init__(self, width, heads):
        super().__init__()
        self.heads = heads
        self.query = nn.Linear(width, width)
        self.key = nn.Linear(width, width)
        self.value = nn.Linear(width, width)
        self.out = nn.Linear(width, width)
        self.scores = MatMul()
        self.mix = MatMul()

    def split(self, x):
        return x.view(1, -1, self.heads, x.shape[-1] // self.heads).transpose(1, 2)

    def forward(self, x):
        q, k, v = self.split(self.query(x)), self.split(self.key(x)), self.split(self.value(x))
        weights = torch.softmax(self.scores(q, k.transpose(2, 3)) / math.sqrt(q.shape[-1]), dim=-1)
        mixed = self.mix(weights, v).transpose(1, 2).reshape(1, -1, x.shape[-1])
        return self.out(mixed)


class EncoderLayer(nn.Module):
    def __init__(self, config):
        super().__init__()
        self.attention = SelfAttention(config.width, config.heads)
        self.norm1 = nn.LayerNorm(config.width)
        self.expand = nn.Linear(config.width, config.feed_forward)
        self.contract = nn.Linear(config.feed_forward, config.width)
        self.norm2 = nn.LayerNorm(config.width)

    def forward(self, x):
        x = self.norm1(x + self.attention(x))
        return self.norm2(x + self.contract(F.gelu(self.expand(x))))


class ContentEncoder(nn.Module):
    def __init__(self, config):
        super().__init__()
        convs = []
        channels_in = 1
        for kernel, stride in EXTRACTOR_LAYERS:
            convs.append(nn.Conv1d(channels_in, config.conv_channels, kernel, stride, bias=False))
            channels_in = config.conv_channels
        self.extractor = nn.ModuleList(convs)
        self.first_norm = nn.GroupNorm(config.conv_channels, config.conv_channels)
        self.feature_norm = nn.LayerNorm(config.conv_channels)
        self.projection = nn.Linear(config.conv_channels, config.width)
        self.position = nn.Conv1d(config.width, config.width, config.position_kernel,
                                  padding=config.position_kernel // 2, groups=config.position_groups)
        self.input_norm = nn.LayerNorm(config.width)
        self.layers = nn.ModuleList(EncoderLayer(config) for _ in range(config.layers))

    def forward(self, waveform):
        x = waveform.unsqueeze(1)
        for index, conv in enumerate(self.extractor):
            x = conv(x)
            if index == 0:
                x = self.first_norm(x)
            x = F.gelu(x)
        x = self.projection(self.feature_norm(x.transpose(1, 2)))
        # An even kernel with symmetric padding gives one frame too many.
        position = self.position(x.transpose(1, 2))[:, :, :-1]
        x = self.input_norm(x + F.gelu(position).transpose(1, 2))
        for layer in self.layers:
            x = layer(x)
        return x


def example_waveform(samples):
    """A voiced-sounding test signal: a few harmonics of a gliding pitch plus noise."""
    generator = torch.Generator().manual_seed(7)
    t = torch.arange(samples, dtype=torch.float32) / 16000.0
    pitch = 140.0 + 30.0 * torch.sin(2 * math.pi * 0.7 * t)
    phase = 2 * math.pi * torch.cumsum(pitch / 16000.0, 0)
    voice = sum(torch.sin(h * phase) / h for h in range(1, 6))
    noise = torch.randn(samples, generator=generator) * 0.02
    return (0.2 * voice + noise).unsqueeze(0)
