"""The colours and scales every picture of a run shares, the PNG, the GIF and the interactive map
alike, in one place that imports nothing heavy."""

WATER = (0.86, 0.92, 0.97)
LAND = (0.80, 0.74, 0.60)
OIL_COLORMAP = "magma_r"
# Stranded oil: a colour of its own, apart from the oil's colour map and from land and water.
STRANDED_COLOUR = (0.0, 0.62, 0.45)
SOURCE_COLOUR = "red"
# The colour scale's exponent: thin oil, far below the thickest, still shows (a linear scale would
# leave all but the thickest cells pale).
OIL_GAMMA = 0.5
# Smoothed densities below this share of a cell's capacity are not drawn, so that the far tails of
# the smoothing leave open water water-coloured.
VISIBLE_DENSITY = 1e-3


def css(colour: tuple[float, float, float]) -> str:
    """An (r, g, b) of 0..1 as CSS."""
    return "rgb({:d}, {:d}, {:d})".format(*(int(round(255 * c)) for c in colour))
