#!/usr/bin/env bash
# The main job: a spill from three sources south-east of the Mississippi delta, pushed north-west by
# the wind onto the Louisiana coast. Writes out/demo/final_density.png, out/demo/spill.gif and
# out/demo/final_state.npz. Extra arguments go to `marlinth-sim run` (e.g. --steps 300).
source "$(dirname "${BASH_SOURCE[0]}")/environment.sh"
ensure_environment
cd "$ROOT"

"$VENV/bin/python" -m marlinth_tools run gulf_of_mexico \
  --steps 120 --seed 7 \
  --source 105,156 --source 108,160 --source 102,152 \
  --dt 3 --flow 8 --fuel 3000 --kc 0.5 --wind -0.8 -0.8 \
  --out out/demo "$@"

echo
echo "open out/demo/final_density.png (the final spill) and out/demo/spill.gif (the spill over time);"
echo "out/demo/final_state.npz holds the final arrays: np.load('out/demo/final_state.npz')"
