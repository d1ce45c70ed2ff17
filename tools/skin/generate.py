"""Draws the skin's artwork and font into a folder: base.png, knob.png,
logo.png, d808_atlas.png and Digital808.ttf. Deterministic: the same sources
give the same bytes.

usage: generate.py <source tree> <output folder>"""

import sys
from pathlib import Path

import cpp_tables
from atlas_glyphs import draw_atlas
from face import draw_face
from font import build_font
from stamps import draw_knob_dot, draw_logo


def _save_png(image, path):
    image.save(path, format="PNG", optimize=True)


def main(source, out):
    editor = Path(source) / "plugin" / "editor"
    rects, knob_x = cpp_tables.skin_geometry(editor / "Skin.h")
    glyphs = cpp_tables.pixel_glyphs(editor / "PixelFont.cpp")
    columns, atlas_size = cpp_tables.atlas_columns(editor / "D808Map.h")

    out = Path(out)
    out.mkdir(parents=True, exist_ok=True)
    atlas = draw_atlas(columns, atlas_size)
    _save_png(atlas, out / "d808_atlas.png")
    _save_png(draw_face((540, 320), rects, knob_x, glyphs, atlas, columns), out / "base.png")
    _save_png(draw_knob_dot(), out / "knob.png")
    _save_png(draw_logo((42, 39)), out / "logo.png")
    (out / "Digital808.ttf").write_bytes(build_font(atlas, columns))


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
