#!/usr/bin/env bash
# The main job: 1000 tonnes of oil released over 12 hours east of the Mississippi delta's bird's foot,
# carried for two days by sample currents (a drift, a tide, an eddy) and a wind that turns through
# the day, onto the delta's coast: real units (15-minute steps), stranding, the bundled
# mississippi_delta map (the full-resolution shoreline, only water the sea reaches).
# Writes out/demo/final_density.png, spill.gif, spill.html (the interactive map), final_state.npz
# and the forcing files it ran on, out/demo/forcing/. Extra arguments go to `marlinth-sim run`
# (e.g. --steps 96); docs/images/demo_final_density.png is this script's picture.
source "$(dirname "${BASH_SOURCE[0]}")/environment.sh"
ensure_environment
cd "$ROOT"

"$VENV/bin/python" -m marlinth_tools sample-forcing --bbox -89.75 28.85 -88.8 29.55 \
  --start 2024-03-01T00:00 --hours 48 --out out/demo/forcing
echo
"$VENV/bin/python" -m marlinth_tools run mississippi_delta \
  --currents-nc out/demo/forcing/currents.nc --wind-nc out/demo/forcing/wind.nc \
  --step-minutes 15 --steps 192 --seed 7 \
  --source-lonlat=-88.95,29.08 --seed-radius 1500 --fuel 2000 --spill-tonnes 1000 --release-hours 12 \
  --html --out out/demo "$@"

echo
echo "open out/demo/final_density.png (the end of the spill), out/demo/spill.gif (the spill over time) and"
echo "out/demo/spill.html (an interactive map: any browser, no network needed);"
echo "out/demo/final_state.npz holds the final arrays: np.load('out/demo/final_state.npz')"
