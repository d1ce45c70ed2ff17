"""A drawing surface in face pixels, rendered four times finer and reduced by
box averaging, so curves get smooth edges while rectangles on whole pixels
keep exact ones."""

from PIL import Image, ImageDraw

FINE = 4


class Canvas:
    def __init__(self, width, height, background=(0, 0, 0, 0), blend=True):
        """With blend, translucent colours are laid over what lies below; without,
        they replace it (for artwork that is itself translucent)."""
        self.size = (width, height)
        self.blend = blend
        self.image = Image.new("RGBA", (width * FINE, height * FINE), background)
        self.draw = ImageDraw.Draw(self.image)

    def _drawer(self, *colours):
        """The surface to draw on, and a function that lays it down when done."""
        if not self.blend or all(c is None or c[3] == 255 for c in colours):
            return self.draw, lambda: None
        layer = Image.new("RGBA", self.image.size, (0, 0, 0, 0))
        return ImageDraw.Draw(layer), lambda: self.image.alpha_composite(layer)

    @staticmethod
    def _box(x, y, w, h):
        return [round(x * FINE), round(y * FINE), round((x + w) * FINE) - 1, round((y + h) * FINE) - 1]

    def rect(self, x, y, w, h, fill, radius=0):
        draw, done = self._drawer(fill)
        if radius:
            draw.rounded_rectangle(self._box(x, y, w, h), radius=round(radius * FINE), fill=fill)
        else:
            draw.rectangle(self._box(x, y, w, h), fill=fill)
        done()

    def vertical_gradient(self, x, y, w, h, top, bottom, radius=0):
        """A rectangle whose colour runs from top to bottom, optionally rounded."""
        layer = Image.new("RGBA", (round(w * FINE), round(h * FINE)))
        rows = layer.height
        for row in range(rows):
            t = row / max(rows - 1, 1)
            colour = tuple(round(a + (b - a) * t) for a, b in zip(top, bottom))
            ImageDraw.Draw(layer).line([(0, row), (layer.width - 1, row)], fill=colour)
        mask = Image.new("L", layer.size, 0)
        ImageDraw.Draw(mask).rounded_rectangle([0, 0, layer.width - 1, layer.height - 1],
                                               radius=round(radius * FINE), fill=255)
        self.image.paste(layer, (round(x * FINE), round(y * FINE)), mask)

    def circle(self, cx, cy, r, fill=None, outline=None, width=0):
        box = [round((cx - r) * FINE), round((cy - r) * FINE), round((cx + r) * FINE) - 1, round((cy + r) * FINE) - 1]
        draw, done = self._drawer(fill, outline)
        draw.ellipse(box, fill=fill, outline=outline, width=round(width * FINE))
        done()

    def radial_disc(self, cx, cy, r, inner, outer, light=(-0.35, -0.45)):
        """A disc lit from one side: inner colour at the light point, outer at the rim."""
        size = round(2 * r * FINE)
        layer = Image.new("RGBA", (size, size))
        px = layer.load()
        lx, ly = (1 + light[0]) * size / 2, (1 + light[1]) * size / 2
        reach = size * 1.05
        for j in range(size):
            for i in range(size):
                d = ((i + 0.5 - lx) ** 2 + (j + 0.5 - ly) ** 2) ** 0.5 / reach
                t = min(d, 1.0)
                px[i, j] = tuple(round(a + (b - a) * t) for a, b in zip(inner, outer))
        mask = Image.new("L", (size, size), 0)
        ImageDraw.Draw(mask).ellipse([0, 0, size - 1, size - 1], fill=255)
        self.image.paste(layer, (round((cx - r) * FINE), round((cy - r) * FINE)), mask)

    def line(self, points, fill, width=1):
        self.draw.line([(round(x * FINE), round(y * FINE)) for x, y in points], fill=fill, width=round(width * FINE))

    def polygon(self, points, fill):
        self.draw.polygon([(round(x * FINE), round(y * FINE)) for x, y in points], fill=fill)

    def result(self):
        return self.image.reduce(FINE)
