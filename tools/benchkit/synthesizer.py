"""Voice synthesizer of benchmark size, inference path only: a transformer text
encoder over the content features and the coarse pitch, a flow of residual
coupling layers run backwards from noise, and a neural-source-filter
upsampling decoder whose sine source follows the fine pitch.

Inputs (in this order): phone [1, F, 768] float, phone_lengths [1] int64,
pitch [1, F] int64 (coarse pitch 1..255), pitchf [1, F] float (Hz),
ds [1] int64 (speaker), rnd [1, 192, F] float. Output: audio [1, 1, F * hop]."""

from dataclasses import dataclass, field
import math

import torch
from torch import nn
from torch.nn import functional as F

from .measure import MatMul

INPUT_NAMES = ["phone", "phone_lengths", "pitch", "pitchf", "ds", "rnd"]
PHONE_WIDTH = 768
LATENT = 192


@dataclass
class SynthConfig:
    sample_rate: int = 40000
    upsample_rates: list = field(default_factory=lambda: [10, 10, 2, 2])
    upsample_kernels: list = field(default_factory=lambda: [16, 16, 4, 4])
    hidden: int = 192
    filter: int = 768
    heads: int = 2
    layers: int = 6
    window: int = 10
    couplings: int = 4
    coupling_layers: int = 3
    decoder_channels: int = 512
    resblock_kernels: tuple = (3, 7, 11)
    resblock_dilations: tuple = (1, 3, 5)
    speakers: int = 109
    speaker_width: int = 256

    @property
    def hop(self):
        return math.prod(self.upsample_rates)


def channel_norm(norm, x):
    return norm(x.transpose(1, 2)).transpose(1, 2)


class RelativeAttention(nn.Module):
    """Multi-head self-attention with learned relative-position terms for
    offsets up to +-window (zero beyond), on [1, C, T] tensors."""

    def __init__(self, channels, heads, window):
        super().__init__()
        self.heads, self.window = heads, window
        self.head_width = channels // heads
        self.query = nn.Conv1d(channels, channels, 1)
        self.key = nn.Conv1d(channels, channels, 1)
        self.value = nn.Conv1d(channels, channels, 1)
        self.out = nn.Conv1d(channels, channels, 1)
        scale = self.head_width ** -0.5
        self.rel_key = nn.Parameter(torch.randn(2 * window + 1, self.head_width) * scale)
        self.rel_value = nn.Parameter(torch.randn(2 * window + 1, self.head_width) * scale)
        self.scores, self.rel_scores, self.mix, self.rel_mix = MatMul(), MatMul(), MatMul(), MatMul()

    def split(self, x):
        return x.view(1, self.heads, self.head_width, -1).transpose(2, 3)  # [1, H, T, d]

    def forward(self, x, pair_mask):
        q = self.split(self.query(x)) / math.sqrt(self.head_width)
        k, v = self.split(self.key(x)), self.split(self.value(x))
        frames = q.shape[2]
        # Positions derived from the data, not from the shape: with a fixed
        # frame count the exporter would otherwise fold the [T, T] index
        # tensors below into constants of tens of megabytes per layer.
        position = (torch.cumsum(x[0, 0] * 0 + 1, 0) - 1).long()
        offsets = torch.arange(-self.window, self.window + 1)

        # Key term: score[i, j] += q_i . rel_key[j - i] inside the window.
        relative = position.unsqueeze(0) - position.unsqueeze(1)
        inside = (relative.abs() <= self.window).float()
        key_index = (relative.clamp(-self.window, self.window) + self.window)
        band = self.rel_scores(q, self.rel_key.t())  # [1, H, T, 2w + 1]
        relative_scores = torch.gather(band, 3, key_index.expand(1, self.heads, frames, frames))
        scores = self.scores(q, k.transpose(2, 3)) + relative_scores * inside
        scores = scores.masked_fill(pair_mask == 0, -1e4)
        weights = torch.softmax(scores, dim=-1)

        # Value term: out_i += sum over offsets r of weight[i, i + r] * rel_value[r].
        target = position.unsqueeze(1) + offsets.unsqueeze(0)  # [T, 2w + 1]
        valid = ((target >= 0) & (target < frames)).long()
        value_index = (target * valid).expand(1, self.heads, frames, 2 * self.window + 1)
        weight_band = torch.gather(weights, 3, value_index) * valid.float()
        mixed = self.mix(weights, v) + self.rel_mix(weight_band, self.rel_value)
        return self.out(mixed.transpose(2, 3).reshape(1, -1, frames))


class TextEncoder(nn.Module):
    def __init__(self, c):
        super().__init__()
        self.hidden = c.hidden
        self.phone = nn.Linear(PHONE_WIDTH, c.hidden)
        self.pitch = nn.Embedding(256, c.hidden)
        self.attention = nn.ModuleList(RelativeAttention(c.hidden, c.heads, c.window) for _ in range(c.layers))
        self.norm1 = nn.ModuleList(nn.LayerNorm(c.hidden) for _ in range(c.layers))
        self.expand = nn.ModuleList(nn.Conv1d(c.hidden, c.filter, 3, padding=1) for _ in range(c.layers))
        self.contract = nn.ModuleList(nn.Conv1d(c.filter, c.hidden, 3, padding=1) for _ in range(c.layers))
        self.norm2 = nn.ModuleList(nn.LayerNorm(c.hidden) for _ in range(c.layers))
        self.stats = nn.Conv1d(c.hidden, 2 * LATENT, 1)

    def forward(self, phone, pitch, mask):
        x = (self.phone(phone) + self.pitch(pitch)) * math.sqrt(self.hidden)
        x = F.leaky_relu(x, 0.1).transpose(1, 2) * mask  # [1, C, T]
        pair_mask = mask.unsqueeze(2) * mask.unsqueeze(3)
        for i in range(len(self.attention)):
            x = channel_norm(self.norm1[i], x + self.attention[i](x, pair_mask))
            y = self.contract[i](F.relu(self.expand[i](x * mask)) * mask) * mask
            x = channel_norm(self.norm2[i], x + y)
        stats = self.stats(x * mask) * mask
        return stats[:, :LATENT], stats[:, LATENT:]


class WaveNet(nn.Module):
    """Gated dilated convolutions conditioned on the speaker embedding."""

    def __init__(self, channels, layers, speaker_width):
        super().__init__()
        self.channels = channels
        self.condition = nn.Conv1d(speaker_width, 2 * channels * layers, 1)
        self.inputs = nn.ModuleList(nn.Conv1d(channels, 2 * channels, 5, padding=2) for _ in range(layers))
        self.res_skip = nn.ModuleList(
            nn.Conv1d(channels, 2 * channels if i < layers - 1 else channels, 1) for i in range(layers))

    def forward(self, x, mask, speaker):
        c = self.channels
        condition = self.condition(speaker)
        output = 0
        for i, (conv, res_skip) in enumerate(zip(self.inputs, self.res_skip)):
            gates = conv(x) + condition[:, 2 * c * i:2 * c * (i + 1)]
            acts = res_skip(torch.tanh(gates[:, :c]) * torch.sigmoid(gates[:, c:]))
            if i < len(self.inputs) - 1:
                x = (x + acts[:, :c]) * mask
                output = output + acts[:, c:]
            else:
                output = output + acts
        return output * mask


class CouplingLayer(nn.Module):
    """Mean-only affine coupling, run in the inverse direction."""

    def __init__(self, c):
        super().__init__()
        self.pre = nn.Conv1d(LATENT // 2, c.hidden, 1)
        self.net = WaveNet(c.hidden, c.coupling_layers, c.speaker_width)
        self.post = nn.Conv1d(c.hidden, LATENT // 2, 1)

    def forward(self, x, mask, speaker):
        fixed, moving = x[:, :LATENT // 2], x[:, LATENT // 2:]
        mean = self.post(self.net(self.pre(fixed) * mask, mask, speaker)) * mask
        return torch.cat([fixed, (moving - mean) * mask], dim=1)


class SineSource(nn.Module):
    """Sine at the fine pitch (silent where unvoiced), mixed to one channel.
    Phase runs per frame and then within frames, which keeps float32 phase
    accurate over long windows."""

    def __init__(self, sample_rate, hop):
        super().__init__()
        self.sample_rate, self.hop = sample_rate, hop
        self.merge = nn.Linear(1, 1)

    def forward(self, pitchf):
        step = pitchf / self.sample_rate  # cycles per sample, [1, T]
        frame_start = torch.cumsum(step * self.hop, dim=1) - step * self.hop
        frame_start = frame_start - torch.floor(frame_start)
        within = torch.arange(1, self.hop + 1, dtype=torch.float32)
        phase = frame_start.unsqueeze(2) + step.unsqueeze(2) * within  # [1, T, hop]
        voiced = (pitchf > 0).float().unsqueeze(2)
        sine = torch.sin(2 * math.pi * (phase - torch.floor(phase))) * 0.1 * voiced
        return torch.tanh(self.merge(sine.reshape(1, -1, 1))).transpose(1, 2)  # [1, 1, T * hop]


class ResidualStack(nn.Module):
    def __init__(self, channels, kernel, dilations):
        super().__init__()
        self.dilated = nn.ModuleList(
            nn.Conv1d(channels, channels, kernel, dilation=d, padding=d * (kernel - 1) // 2) for d in dilations)
        self.plain = nn.ModuleList(
            nn.Conv1d(channels, channels, kernel, padding=(kernel - 1) // 2) for _ in dilations)

    def forward(self, x):
        for dilated, plain in zip(self.dilated, self.plain):
            x = x + plain(F.leaky_relu(dilated(F.leaky_relu(x, 0.1)), 0.1))
        return x


class Decoder(nn.Module):
    def __init__(self, c):
        super().__init__()
        self.source = SineSource(c.sample_rate, c.hop)
        self.pre = nn.Conv1d(LATENT, c.decoder_channels, 7, padding=3)
        self.condition = nn.Conv1d(c.speaker_width, c.decoder_channels, 1)
        self.ups, self.noise, self.stacks = nn.ModuleList(), nn.ModuleList(), nn.ModuleList()
        channels = c.decoder_channels
        for i, (rate, kernel) in enumerate(zip(c.upsample_rates, c.upsample_kernels)):
            channels //= 2
            self.ups.append(nn.ConvTranspose1d(2 * channels, channels, kernel, rate, padding=(kernel - rate) // 2))
            stride = math.prod(c.upsample_rates[i + 1:])
            self.noise.append(nn.Conv1d(1, channels, 2 * stride, stride, padding=stride // 2)
                              if stride > 1 else nn.Conv1d(1, channels, 1))
            self.stacks.append(nn.ModuleList(
                ResidualStack(channels, k, c.resblock_dilations) for k in c.resblock_kernels))
        self.post = nn.Conv1d(channels, 1, 7, padding=3, bias=False)

    def forward(self, z, pitchf, speaker):
        source = self.source(pitchf)
        x = self.pre(z) + self.condition(speaker)
        for up, noise, stacks in zip(self.ups, self.noise, self.stacks):
            x = up(F.leaky_relu(x, 0.1)) + noise(source)
            x = sum(stack(x) for stack in stacks) / len(stacks)
        return torch.tanh(self.post(F.leaky_relu(x)))


class Synthesizer(nn.Module):
    def __init__(self, config):
        super().__init__()
        self.speaker = nn.Embedding(config.speakers, config.speaker_width)
        self.encoder = TextEncoder(config)
        self.flow = nn.ModuleList(CouplingLayer(config) for _ in range(config.couplings))
        self.decoder = Decoder(config)

    def forward(self, phone, phone_lengths, pitch, pitchf, ds, rnd):
        frames = phone.shape[1]
        mask = (torch.arange(frames).unsqueeze(0) < phone_lengths.unsqueeze(1)).float().unsqueeze(1)
        speaker = self.speaker(ds).unsqueeze(-1)  # [1, S, 1]
        mean, log_scale = self.encoder(phone, pitch, mask)
        z = (mean + torch.exp(log_scale) * rnd) * mask
        # The flow runs backwards: last coupling first, each preceded by the
        # channel flip that followed it on the forward path.
        for coupling in reversed(self.flow):
            z = coupling(torch.flip(z, [1]), mask, speaker)
        return self.decoder(z * mask, pitchf, speaker)


def coarse_pitch(pitchf):
    """The coarse pitch the pipeline derives from Hz (1 where unvoiced)."""
    mel = 1127.0 * torch.log(1.0 + pitchf.double() / 700.0)
    coarse = ((mel - 77.75496616579426) * 254.0 / 986.6532669978451 + 1.0).clamp(1, 255).round()
    return torch.where(pitchf > 0, coarse, torch.ones_like(coarse)).long()


def example_inputs(frames):
    generator = torch.Generator().manual_seed(13)
    t = torch.arange(frames, dtype=torch.float32) / 100.0
    pitchf = 160.0 + 40.0 * torch.sin(2 * math.pi * 0.5 * t)
    pitchf = torch.where(torch.sin(2 * math.pi * 0.8 * t) > -0.6, pitchf, torch.zeros_like(pitchf))
    pitchf = pitchf.unsqueeze(0)
    return (torch.randn(1, frames, PHONE_WIDTH, generator=generator),
            torch.tensor([frames], dtype=torch.int64),
            coarse_pitch(pitchf),
            pitchf,
            torch.tensor([0], dtype=torch.int64),
            torch.randn(1, LATENT, frames, generator=generator) * 0.66666)
