"""`python -m marlinth_tools ...` runs the same command line as `marlinth-sim`."""

import sys

from .cli import main

sys.exit(main())
