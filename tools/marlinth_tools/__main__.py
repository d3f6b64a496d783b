"""`python -m marlinth_tools ...` runs the same command line as `marlinth-sim`."""

import sys

from .cli import main  # takes Ctrl-C over first thing, as the command

sys.exit(main())
