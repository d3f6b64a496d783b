"""Command line, bundled maps and plotting around the marlinth oil-spill simulator.

The simulator itself is the extension module `marlinth`; this package only drives it."""
