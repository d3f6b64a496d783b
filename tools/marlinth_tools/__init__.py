"""Tools around the marlinth oil-spill simulator, one subpackage per capability: the command line
(`cli`), one scenario run (`scenario`), ensembles (`ensemble`), bundled maps (`maps`), pictures
(`drawing`), longitude/latitude and real units (`geo`) and reinforcement-learning environments (`envs`).

The simulator itself is the extension module `marlinth`; this package only drives it."""
