"""The bytes of a saved simulator (marlinth.marlinth.__getstate__), read into named fields and written
back, so that tests can change one field and see the state refused.

The layout is the one simulator/saved_state.h describes: little-endian numbers, a magic and a
version, the scalars, the map, the random engine, then six matrices with their sizes.
"""

import struct

import numpy as np

SCALARS = [("dt", "d"), ("kw", "d"), ("kc", "d"), ("gamma", "d"), ("flow", "d"), ("number_of_sources", "i"),
           ("max_contamination_value", "i"), ("source_fuel", "i"), ("random_seed", "i"),
           ("emission_accumulator", "f"), ("initiated", "B"), ("step_count", "i"), ("triangular", "B")]
MATRICES = [("source_points", np.int32), ("contamination_position", np.float64), ("density", np.int32),
            ("v", np.float64), ("u", np.float64), ("wind_speed", np.float64)]


class Reader:
    def __init__(self, data):
        self.data, self.at = data, 0

    def take(self, fmt):
        values = struct.unpack_from("<" + fmt, self.data, self.at)
        self.at += struct.calcsize("<" + fmt)
        return values if len(values) > 1 else values[0]

    def raw(self, size):
        chunk = self.data[self.at : self.at + size]
        self.at += size
        return chunk


def decode(data):
    """The fields of a state, as a dict; matrices as (rows, cols, NumPy array of the elements in order)."""
    r = Reader(data)
    state = {"magic": r.raw(8), "version": r.take("I")}
    for name, fmt in SCALARS:
        state[name] = r.take(fmt)
    state["x_size"], state["y_size"] = r.take("i"), r.take("i")
    state["delimiter"] = r.take("B")
    state["filepath"] = r.raw(r.take("Q"))
    state["name"] = r.raw(r.take("Q"))
    cells = state["x_size"] * state["y_size"]
    state["cells"] = np.frombuffer(r.raw(4 * cells), dtype="<i4").copy()
    state["engine_position"] = r.take("I")
    state["engine_words"] = np.frombuffer(r.raw(4 * 624), dtype="<u4").copy()
    for name, dtype in MATRICES:
        rows, cols = r.take("q"), r.take("q")
        item = np.dtype(dtype).itemsize
        state[name] = (rows, cols, np.frombuffer(r.raw(item * rows * cols), dtype=np.dtype(dtype).newbyteorder("<")).copy())
    assert r.at == len(data)
    return state


def encode(state):
    out = [state["magic"], struct.pack("<I", state["version"])]
    out += [struct.pack("<" + fmt, state[name]) for name, fmt in SCALARS]
    out.append(struct.pack("<iiB", state["x_size"], state["y_size"], state["delimiter"]))
    for text in (state["filepath"], state["name"]):
        out.append(struct.pack("<Q", len(text)) + text)
    out.append(np.asarray(state["cells"], dtype="<i4").tobytes())
    out.append(struct.pack("<I", state["engine_position"]))
    out.append(np.asarray(state["engine_words"], dtype="<u4").tobytes())
    for name, dtype in MATRICES:
        rows, cols, values = state[name]
        out.append(struct.pack("<qq", rows, cols))
        out.append(np.asarray(values, dtype=np.dtype(dtype).newbyteorder("<")).tobytes())
    return b"".join(out)
