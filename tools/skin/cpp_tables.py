"""Reads the skin's tables out of the C++ sources, so the artwork and the code
share one set of numbers: the face's rectangles and knob centres, the skin's
colours, the dot-matrix glyphs and the atlas columns."""

import re
from pathlib import Path


def _read(path):
    return Path(path).read_text(encoding="utf-8")


def skin_geometry(skin_header):
    text = _read(skin_header)
    rects = {
        name: tuple(int(v) for v in values)
        for name, *values in re.findall(
            r"juce::Rectangle<int>\s+(\w+)\s*\{\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)\s*\}", text)
    }
    knobs = re.search(r"knobX\[5\]\s*\{([^}]*)\}", text)
    if len(rects) != 8 or not knobs:
        raise SystemExit(f"{skin_header}: expected 8 rectangles and knobX")
    knob_x = [int(v) for v in knobs.group(1).split(",")]
    return rects, knob_x


def skin_colours(skin_header):
    """Colours as (r, g, b, a)."""
    colours = {}
    for name, argb in re.findall(r"juce::Colour\s+(\w+)\s*\{\s*0x([0-9a-fA-F]{8})u\s*\}", _read(skin_header)):
        v = int(argb, 16)
        colours[name] = ((v >> 16) & 255, (v >> 8) & 255, v & 255, v >> 24)
    return colours


def pixel_glyphs(pixelfont_source):
    """Character -> seven rows of "#" and "."."""
    entries = re.findall(r"\{\s*'(.)',\s*\{([^}]*)\}\s*\}", _read(pixelfont_source))
    glyphs = {ch: re.findall(r'"([.#]{5})"', rows) for ch, rows in entries}
    if len(glyphs) != 45 or any(len(rows) != 7 for rows in glyphs.values()):
        raise SystemExit(f"{pixelfont_source}: expected 45 glyphs of 7 rows")
    return glyphs


def atlas_columns(d808map_header):
    """List of (code, x, w, advance) in table order."""
    text = _read(d808map_header)
    width = int(re.search(r"kAtlasWidth\s*=\s*(\d+)", text).group(1))
    height = int(re.search(r"kAtlasHeight\s*=\s*(\d+)", text).group(1))
    table = re.search(r"kGlyphs\s*\{\s*\{(.*?)\}\s*\};", text, re.S).group(1)
    entries = [tuple(int(v) for v in e) for e in re.findall(r"\{\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)\s*\}", table)]
    if len(entries) != 49:
        raise SystemExit(f"{d808map_header}: expected 49 atlas glyphs")
    return entries, (width, height)
