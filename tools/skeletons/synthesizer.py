"""The standard pitch-guided RVC synthesizer, inference path only.

Module and parameter names follow the training checkpoint's `weight` dict, so
a real checkpoint loads with no missing or unexpected key. Weight-normalised
layers keep `weight_g` / `weight_v` as parameters (the norm is computed in the
forward pass), so every checkpoint tensor becomes exactly one ONNX initializer
on export.

forward(phone, phone_lengths, pitch, pitchf, ds, rnd) -> audio [1, 1, F * hop]
is the signature the conversion core feeds: content features [1, F, dim],
valid frames [1], coarse pitch [1, F] (1..255), pitch in Hz [1, F] (0 =
unvoiced), speaker id [1] and latent noise [1, 192, F], used unscaled.
"""
import math
from dataclasses import dataclass

import torch
from torch import nn
from torch.nn import functional as F
from torch.nn.utils import weight_norm

INTER = 192          # latent and hidden channels
FILTER = 768         # feed-forward width of the content encoder
HEADS = 2
LAYERS = 6
WINDOW = 10          # relative-attention reach in frames
PITCH_TOKENS = 256
SPEAKERS = 109
GIN = 256            # speaker vector width
FIRST_WIDTH = 512    # decoder width before the first upsampling
RES_KERNELS = (3, 7, 11)
RES_DILATIONS = (1, 3, 5)
SINE_AMP = 0.1
VOICED_NOISE = 0.003
UNVOICED_NOISE = 0.1 / 3


@dataclass(frozen=True)
class Config:
    version: str        # "v1" (256-wide content) or "v2" (768)
    rate: int           # output sample rate
    ups: tuple          # upsampling factors
    kernels: tuple      # upsampling kernels

    @property
    def sr(self):
        return f"{self.rate // 1000}k"

    @property
    def dim(self):
        return 256 if self.version == "v1" else 768

    @property
    def hop(self):
        return self.rate // 100

    @property
    def name(self):
        return f"{self.version}_{self.sr}"

    def training_config(self):
        """The 18-entry `config` list a training checkpoint carries."""
        spec = 513 if self.rate == 32000 else 1025
        return [spec, 32, INTER, INTER, FILTER, HEADS, LAYERS, 3, 0, "1", list(RES_KERNELS),
                [list(RES_DILATIONS)] * 3, list(self.ups), FIRST_WIDTH, list(self.kernels), SPEAKERS, GIN,
                self.rate]


# v2 at 40 kHz has the v1 decoder; v2 at 32 and 48 kHz has 4-stage decoders.
CONFIGS = [
    Config("v1", 32000, (10, 4, 2, 2, 2), (16, 16, 4, 4, 4)),
    Config("v1", 40000, (10, 10, 2, 2), (16, 16, 4, 4)),
    Config("v1", 48000, (10, 6, 2, 2, 2), (16, 16, 4, 4, 4)),
    Config("v2", 32000, (10, 8, 2, 2), (20, 16, 4, 4)),
    Config("v2", 40000, (10, 10, 2, 2), (16, 16, 4, 4)),
    Config("v2", 48000, (12, 10, 2, 2), (24, 20, 4, 4)),
]


def config_named(name):
    for config in CONFIGS:
        if config.name == name:
            return config
    raise KeyError(name)


class LayerNorm(nn.Module):
    """Normalises the channels of [B, C, T] at each time step."""

    def __init__(self, channels):
        super().__init__()
        self.channels = channels
        self.gamma = nn.Parameter(torch.ones(channels))
        self.beta = nn.Parameter(torch.zeros(channels))

    def forward(self, x):
        y = F.layer_norm(x.transpose(1, 2), (self.channels,), self.gamma, self.beta, 1e-5)
        return y.transpose(1, 2)


class RelativeAttention(nn.Module):
    """Multi-head self-attention with learned relative-position terms for
    offsets -WINDOW..WINDOW (shared by the heads); farther offsets add nothing."""

    def __init__(self, channels=INTER, heads=HEADS):
        super().__init__()
        self.heads = heads
        self.head_width = channels // heads
        rows = 2 * WINDOW + 1
        self.emb_rel_k = nn.Parameter(torch.randn(1, rows, self.head_width) * self.head_width ** -0.5)
        self.emb_rel_v = nn.Parameter(torch.randn(1, rows, self.head_width) * self.head_width ** -0.5)
        self.conv_q = nn.Conv1d(channels, channels, 1)
        self.conv_k = nn.Conv1d(channels, channels, 1)
        self.conv_v = nn.Conv1d(channels, channels, 1)
        self.conv_o = nn.Conv1d(channels, channels, 1)

    def forward(self, x, pair_mask):
        b, c, t = x.shape
        q, k, v = (conv(x).view(b, self.heads, self.head_width, t).transpose(2, 3)
                   for conv in (self.conv_q, self.conv_k, self.conv_v))
        q = q / math.sqrt(self.head_width)
        # offset[i, j] = j - i; the band holds the pairs with a table row.
        frames = torch.arange(t, device=x.device)
        offset = frames.unsqueeze(0) - frames.unsqueeze(1)
        band = (offset.abs() <= WINDOW).to(x.dtype)
        row = offset.clamp(-WINDOW, WINDOW) + WINDOW
        scores = torch.matmul(q, k.transpose(2, 3))
        by_row = torch.matmul(q, self.emb_rel_k[0].transpose(0, 1))                  # [b, h, t, rows]
        scores = scores + torch.gather(by_row, 3, row.expand(b, self.heads, t, t)) * band
        scores = scores.masked_fill(pair_mask == 0, -1e4)
        p = torch.softmax(scores, dim=-1)
        out = torch.matmul(p, v)
        # The weight of each table row for query i: p[i, i + r - WINDOW] inside the frames.
        rows = torch.arange(2 * WINDOW + 1, device=x.device)
        key = frames.unsqueeze(1) + rows.unsqueeze(0) - WINDOW                    # [t, rows]
        inside = ((key >= 0) & (key < t)).to(x.dtype)
        per_row = torch.gather(p, 3, key.clamp(0, t - 1).expand(b, self.heads, t, rows.shape[0])) * inside
        out = out + torch.matmul(per_row, self.emb_rel_v[0])
        return self.conv_o(out.transpose(2, 3).reshape(b, c, t))


class FeedForward(nn.Module):
    def __init__(self):
        super().__init__()
        self.conv_1 = nn.Conv1d(INTER, FILTER, 3, padding=1)
        self.conv_2 = nn.Conv1d(FILTER, INTER, 3, padding=1)

    def forward(self, x, mask):
        x = torch.relu(self.conv_1(x * mask))
        return self.conv_2(x * mask) * mask


class Encoder(nn.Module):
    def __init__(self):
        super().__init__()
        self.attn_layers = nn.ModuleList(RelativeAttention() for _ in range(LAYERS))
        self.norm_layers_1 = nn.ModuleList(LayerNorm(INTER) for _ in range(LAYERS))
        self.ffn_layers = nn.ModuleList(FeedForward() for _ in range(LAYERS))
        self.norm_layers_2 = nn.ModuleList(LayerNorm(INTER) for _ in range(LAYERS))

    def forward(self, x, mask):
        pair_mask = mask.unsqueeze(2) * mask.unsqueeze(-1)
        x = x * mask
        for attn, norm1, ffn, norm2 in zip(self.attn_layers, self.norm_layers_1, self.ffn_layers,
                                           self.norm_layers_2):
            x = norm1(x + attn(x, pair_mask))
            x = norm2(x + ffn(x, mask))
        return x * mask


class ContentEncoder(nn.Module):
    """Content features and coarse pitch -> mean and log-scale of the latent."""

    def __init__(self, dim):
        super().__init__()
        self.emb_phone = nn.Linear(dim, INTER)
        self.emb_pitch = nn.Embedding(PITCH_TOKENS, INTER)
        self.encoder = Encoder()
        self.proj = nn.Conv1d(INTER, 2 * INTER, 1)

    def forward(self, phone, pitch, lengths):
        x = (self.emb_phone(phone) + self.emb_pitch(pitch)) * math.sqrt(INTER)
        x = F.leaky_relu(x, 0.1).transpose(1, 2)
        frames = torch.arange(x.shape[2], device=x.device)
        mask = (frames.unsqueeze(0) < lengths.unsqueeze(1)).unsqueeze(1).to(x.dtype)
        x = self.encoder(x * mask, mask)
        stats = self.proj(x) * mask
        return stats[:, :INTER], stats[:, INTER:], mask


class GatedStack(nn.Module):
    """Three gated convolutions (kernel 5) conditioned on the speaker vector."""

    def __init__(self, layers=3, kernel=5):
        super().__init__()
        self.layers = layers
        self.in_layers = nn.ModuleList()
        self.res_skip_layers = nn.ModuleList()
        for i in range(layers):
            self.in_layers.append(weight_norm(nn.Conv1d(INTER, 2 * INTER, kernel, padding=kernel // 2)))
            out = 2 * INTER if i < layers - 1 else INTER
            self.res_skip_layers.append(weight_norm(nn.Conv1d(INTER, out, 1)))
        self.cond_layer = weight_norm(nn.Conv1d(GIN, 2 * INTER * layers, 1))

    def forward(self, x, mask, g):
        cond = self.cond_layer(g)
        skip = torch.zeros_like(x)
        for i in range(self.layers):
            h = self.in_layers[i](x) + cond[:, 2 * INTER * i:2 * INTER * (i + 1)]
            acts = torch.tanh(h[:, :INTER]) * torch.sigmoid(h[:, INTER:])
            res_skip = self.res_skip_layers[i](acts)
            if i < self.layers - 1:
                x = (x + res_skip[:, :INTER]) * mask
                skip = skip + res_skip[:, INTER:]
            else:
                skip = skip + res_skip
        return skip * mask


class Coupling(nn.Module):
    """Mean-only affine coupling, run in reverse."""

    def __init__(self):
        super().__init__()
        half = INTER // 2
        self.pre = nn.Conv1d(half, INTER, 1)
        self.enc = GatedStack()
        self.post = nn.Conv1d(INTER, half, 1)

    def forward(self, x, mask, g):
        a, b = x[:, :INTER // 2], x[:, INTER // 2:]
        h = self.enc(self.pre(a) * mask, mask, g)
        b = (b - self.post(h) * mask) * mask
        return torch.cat([a, b], 1)


class Flip(nn.Module):
    def forward(self, x, mask, g):
        return torch.flip(x, [1])


class Flow(nn.Module):
    def __init__(self, couplings=4):
        super().__init__()
        self.flows = nn.ModuleList()
        for _ in range(couplings):
            self.flows.append(Coupling())
            self.flows.append(Flip())

    def forward(self, x, mask, g):
        for flow in reversed(self.flows):
            x = flow(x, mask, g)
        return x


class SineSource(nn.Module):
    """The harmonic source: a sine at each frame's pitch (phase carried from
    frame to frame), noise, and a learned one-to-one mix through tanh."""

    def __init__(self, rate, hop):
        super().__init__()
        self.rate = rate
        self.hop = hop
        self.noise = True    # the standard source's randomness; off only to compare runs
        self.l_linear = nn.Linear(1, 1)

    def forward(self, f0):
        f0 = f0.unsqueeze(-1)                                                   # [1, F, 1]
        steps = torch.arange(1, self.hop + 1, device=f0.device, dtype=f0.dtype)
        within = f0 * steps / self.rate                                         # [1, F, hop]
        advance = torch.fmod(f0 * self.hop / self.rate + 0.5, 1.0) - 0.5
        carried = torch.fmod(torch.cumsum(advance, dim=1), 1.0)
        start = torch.cat([torch.zeros_like(carried[:, :1]), carried[:, :-1]], dim=1)
        phase = (within + start).reshape(1, -1, 1)
        voiced = (f0 > 0).to(f0.dtype).expand(-1, -1, self.hop).reshape(1, -1, 1)
        wave = SINE_AMP * torch.sin(2 * math.pi * phase) * voiced
        if self.noise:
            spread = voiced * VOICED_NOISE + (1 - voiced) * UNVOICED_NOISE
            wave = wave + spread * torch.randn_like(wave)
        return torch.tanh(self.l_linear(wave)).transpose(1, 2)                  # [1, 1, F * hop]


class ResBlock(nn.Module):
    def __init__(self, channels, kernel):
        super().__init__()
        self.convs1 = nn.ModuleList(
            weight_norm(nn.Conv1d(channels, channels, kernel, dilation=d, padding=d * (kernel - 1) // 2))
            for d in RES_DILATIONS)
        self.convs2 = nn.ModuleList(
            weight_norm(nn.Conv1d(channels, channels, kernel, padding=(kernel - 1) // 2)) for _ in RES_DILATIONS)

    def forward(self, x):
        for c1, c2 in zip(self.convs1, self.convs2):
            x = x + c2(F.leaky_relu(c1(F.leaky_relu(x, 0.1)), 0.1))
        return x


class Decoder(nn.Module):
    """Neural source-filter generator: latent frames -> waveform."""

    def __init__(self, config):
        super().__init__()
        ups, kernels = config.ups, config.kernels
        widths = [FIRST_WIDTH // 2 ** (i + 1) for i in range(len(ups))]
        self.m_source = SineSource(config.rate, config.hop)
        self.noise_convs = nn.ModuleList()
        for i, width in enumerate(widths):
            if i + 1 < len(ups):
                stride = math.prod(ups[i + 1:])
                self.noise_convs.append(nn.Conv1d(1, width, 2 * stride, stride=stride, padding=stride // 2))
            else:
                self.noise_convs.append(nn.Conv1d(1, width, 1))
        self.conv_pre = nn.Conv1d(INTER, FIRST_WIDTH, 7, padding=3)
        self.ups = nn.ModuleList(
            weight_norm(nn.ConvTranspose1d(FIRST_WIDTH // 2 ** i, width, k, u, padding=(k - u) // 2))
            for i, (u, k, width) in enumerate(zip(ups, kernels, widths)))
        self.resblocks = nn.ModuleList(ResBlock(width, k) for width in widths for k in RES_KERNELS)
        self.conv_post = nn.Conv1d(widths[-1], 1, 7, padding=3, bias=False)
        self.cond = nn.Conv1d(GIN, FIRST_WIDTH, 1)

    def forward(self, z, f0, g):
        source = self.m_source(f0)
        x = self.conv_pre(z) + self.cond(g)
        kinds = len(RES_KERNELS)
        for i, (up, noise_conv) in enumerate(zip(self.ups, self.noise_convs)):
            x = up(F.leaky_relu(x, 0.1)) + noise_conv(source)
            x = sum(self.resblocks[kinds * i + j](x) for j in range(kinds)) / kinds
        return torch.tanh(self.conv_post(F.leaky_relu(x, 0.01)))


class Synthesizer(nn.Module):
    def __init__(self, config):
        super().__init__()
        self.config = config
        # Registration order is the checkpoint's key order: the v2 class makes
        # its content encoder last.
        if config.version == "v1":
            self.enc_p = ContentEncoder(config.dim)
        self.dec = Decoder(config)
        self.flow = Flow()
        self.emb_g = nn.Embedding(SPEAKERS, GIN)
        if config.version == "v2":
            self.enc_p = ContentEncoder(config.dim)

    @property
    def source_noise(self):
        return self.dec.m_source.noise

    @source_noise.setter
    def source_noise(self, on):
        self.dec.m_source.noise = on

    def forward(self, phone, phone_lengths, pitch, pitchf, ds, rnd):
        g = self.emb_g(ds).unsqueeze(-1)
        mean, log_scale, mask = self.enc_p(phone, pitch, phone_lengths)
        z = (mean + torch.exp(log_scale) * rnd) * mask
        z = self.flow(z, mask, g)
        return self.dec(z * mask, pitchf, g)
