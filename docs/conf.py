"""Sphinx configuration of the documentation site (``make docs``)."""

import sys
from importlib.metadata import version as installed_version
from pathlib import Path

import dezovuvavu

ROOT = Path(__file__).resolve().parent.parent
# The directives that turn the sources' enums and option defaults into tables.
sys.path.insert(0, str(Path(__file__).resolve().parent / "_ext"))

project = "dezovuvavu"
author = "the dezovuvavu developers"
copyright = "2026, the dezovuvavu developers"
release = version = installed_version("dezovuvavu")

extensions = [
    "sphinx.ext.autodoc",
    "sphinx.ext.intersphinx",
    "sphinx.ext.mathjax",
    "numpydoc",
    "sphinx_gallery.gen_gallery",
    "myst_parser",
    "codetables",
]

source_suffix = {".rst": "restructuredtext", ".md": "markdown"}
exclude_patterns = ["_build", "gallery/README.rst", "requirements.txt"]
myst_heading_anchors = 3

# Every public name is documented where its page lists it; the members that
# numpydoc would list again in a table of their own are documented by autodoc.
numpydoc_show_class_members = False
numpydoc_xref_param_type = False
autodoc_member_order = "bysource"
autodoc_typehints = "none"
default_role = "code"

intersphinx_mapping = {}

sphinx_gallery_conf = {
    "examples_dirs": "gallery",
    "gallery_dirs": "auto_examples",
    "filename_pattern": r"/plot_",
    "download_all_examples": False,
    "remove_config_comments": True,
    "within_subsection_order": "FileNameSortKey",
    # An example that raises fails the build.
    "only_warn_on_example_error": False,
    "abort_on_example_error": True,
    "plot_gallery": "True",
}

html_theme = "pydata_sphinx_theme"
html_title = "dezovuvavu"
html_theme_options = {
    "navigation_with_keys": False,
    "show_toc_level": 2,
    "secondary_sidebar_items": ["page-toc"],
}
html_static_path = ["_static"]
html_css_files = ["custom.css"]
html_show_sourcelink = False
# The guides are single pages: no left sidebar except in the gallery.
html_sidebars = {page: [] for page in ("index", "getting_started", "from_scipy", "constraints", "many", "reliability",
                                        "cpp", "performance", "api/python", "api/cpp")}
