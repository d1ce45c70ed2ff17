"""Pitch model of benchmark size: a residual U-Net over the log-mel
spectrogram followed by a bidirectional GRU; log-mel [1, 128, P] in
(P a multiple of 32), salience [1, P, 360] out."""

from dataclasses import dataclass

import torch
from torch import nn

MEL_BANDS = 128
SALIENCE_BINS = 360


@dataclass
class PitchConfig:
    first_channels: int = 16
    levels: int = 5
    blocks: int = 4
    middle_layers: int = 4
    out_channels: int = 3
    gru_hidden: int = 256


class ResidualBlock(nn.Module):
    def __init__(self, channels_in, channels_out):
        super().__init__()
        self.body = nn.Sequential(
            nn.Conv2d(channels_in, channels_out, 3, padding=1, bias=False),
            nn.BatchNorm2d(channels_out), nn.ReLU(),
            nn.Conv2d(channels_out, channels_out, 3, padding=1, bias=False),
            nn.BatchNorm2d(channels_out), nn.ReLU())
        self.shortcut = (nn.Conv2d(channels_in, channels_out, 1)
                         if channels_in != channels_out else nn.Identity())

    def forward(self, x):
        return self.body(x) + self.shortcut(x)


def block_stack(channels_in, channels_out, count):
    blocks = [ResidualBlock(channels_in, channels_out)]
    blocks += [ResidualBlock(channels_out, channels_out) for _ in range(count - 1)]
    return nn.Sequential(*blocks)


class UpLevel(nn.Module):
    """Doubles time and frequency, joins the encoder's features of that scale."""

    def __init__(self, channels_in, channels_out, blocks):
        super().__init__()
        self.up = nn.Sequential(
            nn.ConvTranspose2d(channels_in, channels_out, 3, stride=2, padding=1,
                               output_padding=1, bias=False),
            nn.BatchNorm2d(channels_out), nn.ReLU())
        self.blocks = block_stack(2 * channels_out, channels_out, blocks)

    def forward(self, x, skip):
        return self.blocks(torch.cat([self.up(x), skip], dim=1))


class PitchModel(nn.Module):
    def __init__(self, config):
        super().__init__()
        widths = [config.first_channels * 2 ** level for level in range(config.levels + 1)]
        self.input_norm = nn.BatchNorm2d(1)
        self.down = nn.ModuleList(
            block_stack(1 if level == 0 else widths[level - 1], widths[level], config.blocks)
            for level in range(config.levels))
        self.pool = nn.AvgPool2d(2)
        middle_in = widths[config.levels - 1]
        middle = [block_stack(middle_in if layer == 0 else widths[-1], widths[-1], config.blocks)
                  for layer in range(config.middle_layers)]
        self.middle = nn.Sequential(*middle)
        self.up = nn.ModuleList(
            UpLevel(widths[level + 1], widths[level], config.blocks)
            for level in reversed(range(config.levels)))
        self.to_rows = nn.Conv2d(widths[0], config.out_channels, 3, padding=1)
        self.gru = nn.GRU(config.out_channels * MEL_BANDS, config.gru_hidden,
                          batch_first=True, bidirectional=True)
        self.salience = nn.Linear(2 * config.gru_hidden, SALIENCE_BINS)

    def forward(self, mel):
        x = self.input_norm(mel.transpose(1, 2).unsqueeze(1))  # [1, 1, P, 128]
        skips = []
        for level in self.down:
            x = level(x)
            skips.append(x)
            x = self.pool(x)
        x = self.middle(x)
        for level, skip in zip(self.up, reversed(skips)):
            x = level(x, skip)
        x = self.to_rows(x)  # [1, C, P, 128]
        rows = x.transpose(1, 2).flatten(2)  # [1, P, C * 128]
        rows, _ = self.gru(rows)
        return torch.sigmoid(self.salience(rows))


def example_mel(frames):
    """A log-mel-like input: a smooth band pattern around a typical speech level."""
    generator = torch.Generator().manual_seed(11)
    bands = torch.linspace(0.0, 1.0, MEL_BANDS).unsqueeze(1)
    shape = -3.0 - 4.0 * bands
    return (shape + torch.randn(MEL_BANDS, frames, generator=generator)).unsqueeze(0)
