"""Sphinx settings of marlinth's documentation (built by scripts/docs.sh)."""

import sys
from pathlib import Path

DOCS = Path(__file__).resolve().parent
ROOT = DOCS.parent
sys.path.insert(0, str(DOCS / "_ext"))

import marlinth  # noqa: E402  (the version comes from the module)

project = "marlinth"
author = "The marlinth developers"
copyright = "the marlinth developers"
release = version = marlinth.__version__

extensions = [
    "myst_parser",
    "sphinx.ext.autodoc",
    "sphinx.ext.napoleon",
    "sphinx.ext.intersphinx",
    "sphinxarg.ext",
    "sphinx_gallery.gen_gallery",
    "stub_docstrings",
    "plain_docstrings",
]

source_suffix = {".rst": "restructuredtext", ".md": "markdown"}
exclude_patterns = ["_build", "auto_examples/*.ipynb", "auto_examples/*.py", "auto_examples/*.zip",
                    "auto_examples/*.md5", "auto_examples/*.json", "sg_execution_times.rst"]
root_doc = "index"

# Headings up to ### get anchors, so that pages link to each other's sections (checked: a link to a
# missing anchor or page is a warning, and warnings are errors in the build).
myst_heading_anchors = 3
myst_enable_extensions = ["colon_fence", "deflist", "dollarmath"]
nitpicky = False

html_theme = "furo"
html_title = f"marlinth {release}"
html_static_path = []
html_last_updated_fmt = None

# The module is compiled: its signatures and docstrings come from its type stubs (stub_docstrings).
autodoc_member_order = "bysource"
# The constructor documented as __init__, with one signature per overload.
autodoc_class_signature = "separated"
autodoc_typehints = "signature"
napoleon_google_docstring = True
napoleon_numpy_docstring = False

# Offline builds: no inventories are fetched.
intersphinx_mapping = {}

# The gallery: every example is shown; the quick ones (gallery_settings.QUICK_ARGUMENTS) are run at
# build time with small settings and their output and pictures shown (the others need long
# training or extra packages).
from gallery_settings import QUICK_ARGUMENTS  # noqa: E402

sphinx_gallery_conf = {
    "examples_dirs": str(ROOT / "examples"),
    "gallery_dirs": str(DOCS / "auto_examples"),
    "filename_pattern": "/(" + "|".join(name.removesuffix(".py") for name in QUICK_ARGUMENTS) + r")\.py$",
    "reset_argv": "gallery_settings.example_arguments",
    "download_all_examples": False,
    "remove_config_comments": True,
    "within_subsection_order": "FileNameSortKey",
    "capture_repr": (),
    "matplotlib_animations": False,
    "abort_on_example_error": True,
    "show_memory": False,
    "default_thumb_file": str(DOCS / "images" / "demo_final_density.png"),
    "min_reported_time": 10**9,
    "show_signature": False,
}
