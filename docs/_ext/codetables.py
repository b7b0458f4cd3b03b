"""Tables generated from the sources, so that the pages cannot fall behind them.

``.. status-table::``  the solvers' statuses (``enum class SolverStatus`` in
include/dezovuvavu/solveSummary.hpp) and the statuses the Python front ends add
(``dezovuvavu.Status``);
``.. reason-table::``  the stop reasons (``enum class StopReason``) with the
message of each (``stopMessage`` in src/solveSummary.cpp) as ``minimize``
reports it;
``.. options-table::``  the options of every front end (dezovuvavu/_settings.py)
with their defaults as the code computes them, beside SciPy's defaults that
``scipy_lbfgsb`` uses.

A parse that finds nothing, an option without a description here, or a Python
enum (``Status``, ``StopReason``) that differs from its C++ enum fails the
build rather than print an empty, partial or wrong table.
"""

import re
from pathlib import Path

from docutils import nodes
from docutils.statemachine import StringList
from sphinx.util.docutils import SphinxDirective

SRC = Path(__file__).resolve().parents[2] / "src"
INCLUDE = Path(__file__).resolve().parents[2] / "include" / "dezovuvavu"


def _enum_body(text, header):
    match = re.search(re.escape(header) + r"\s*\{(.*?)\};", text, re.S)
    if not match:
        raise ValueError(f"{header} not found in the sources")
    return match.group(1)


def enum_entries(text, header):
    """(name, value, comment) of every enumerator, with C++'s implicit numbering."""
    entries, value = [], -1
    for line in _enum_body(text, header).splitlines():
        match = re.match(r"\s*([A-Z_]+)\s*(?:=\s*(\d+))?\s*,?\s*(?://\s*(.*))?$", line)
        if not match:
            continue
        value = int(match.group(2)) if match.group(2) is not None else value + 1
        entries.append((match.group(1), value, (match.group(3) or "").strip()))
    if not entries:
        raise ValueError(f"no enumerators parsed from {header}")
    return entries


def stop_messages(text):
    """The message of every StopReason, and those of the failed step searches."""
    def cases(function, kind):
        body = re.search(re.escape(function) + r"\(.*?\)\s*\{(.*?)\n\}", text, re.S).group(1)
        found, pending = {}, []
        for match in re.finditer(r"case " + kind + r"::([A-Z_]+):|return\s+(\"[^\"]*\"|\w+\()", body):
            if match.group(1):
                pending.append(match.group(1))
            else:
                literal = match.group(2)
                for name in pending:
                    found[name] = literal.strip('"') if literal.startswith('"') else None
                pending = []
        return found

    return cases("const char* stopMessage", "StopReason"), cases("const char* searchFailureMessage", "SearchFailure")


def _table(directive, header, rows, widths):
    lines = [".. list-table::", "   :header-rows: 1", f"   :widths: {' '.join(map(str, widths))}", ""]
    for row in [header] + rows:
        lines.append(f"   * - {row[0]}")
        lines.extend(f"     - {cell}" for cell in row[1:])
    container = nodes.container()
    directive.state.nested_parse(StringList(lines, source="codetables"), directive.content_offset, container)
    return container.children


def _literal(text):
    return f"``{text}``" if text else ""


def _quoted(text):
    """A message as quoted prose, which wraps in a narrow column."""
    return '"' + text.replace("\\", "\\\\").replace("*", "\\*").replace("`", "\\`") + '"'


# What the Python front ends do differently from a status of the solvers.
STATUS_NOTES = {
    "CALLBACK_STOP": "(in ``Mivo`` also Ctrl-C; ``minimize``, ``minimize_many``, ``AskTell`` and "
                     "``scipy_lbfgsb`` raise ``KeyboardInterrupt`` on Ctrl-C instead)",
}


def check_enum(python_enum, entries, source):
    """The Python enum has the C++ enum's members, by name and number, and
    returns those it has beyond them."""
    native = {name: value for name, value, _ in entries}
    python = {member.name: int(member) for member in python_enum}
    differing = sorted(name for name in native if python.get(name) != native[name])
    if differing:
        raise ValueError(f"dezovuvavu.{python_enum.__name__} differs from {source} in {differing}")
    return [member for member in python_enum if member.name not in native]


class StatusTable(SphinxDirective):
    def run(self):
        from dezovuvavu import Status
        from dezovuvavu._status import STOP_ITERATION_MESSAGE

        path = INCLUDE / "solveSummary.hpp"
        self.env.note_dependency(str(path))
        entries = enum_entries(path.read_text(), "enum class SolverStatus")
        unknown = set(STATUS_NOTES) - {name for name, _, _ in entries}
        if unknown:
            raise ValueError(f"no statuses {sorted(unknown)} in {path.name}: update STATUS_NOTES")
        rows = [[str(value), _literal(name), " ".join(filter(None, (comment, STATUS_NOTES.get(name))))]
                for name, value, comment in entries]
        python_only = check_enum(Status, entries, path.name)
        if [member.name for member in python_only] != ["STOP_ITERATION"]:
            raise ValueError(f"describe the Python-only statuses {python_only} in docs/_ext/codetables.py")
        rows.append([str(int(Status.STOP_ITERATION)), _literal("STOP_ITERATION"),
                     f"Python front ends only: the callback raised ``StopIteration`` "
                     f"(message: {_literal(STOP_ITERATION_MESSAGE)})"])
        return _table(self, ["status", "name", "meaning"], rows, [8, 22, 70])


class ReasonTable(SphinxDirective):
    def run(self):
        from dezovuvavu import StopReason
        from dezovuvavu._status import stop_message

        header, source = INCLUDE / "solveSummary.hpp", SRC / "solveSummary.cpp"
        for path in (header, source):
            self.env.note_dependency(str(path))
        reasons = enum_entries(header.read_text(), "enum class StopReason")
        if check_enum(StopReason, reasons, header.name):
            raise ValueError(f"dezovuvavu.StopReason has members beyond {header.name}")
        messages, search_messages = stop_messages(source.read_text())
        rows = []
        for name, value, comment in reasons:
            if messages.get(name):
                message = _quoted(stop_message(StopReason[name], messages[name]))
            elif name in messages:  # the failed step search says how it failed
                message = "one of: " + "; ".join(_quoted(m) for m in search_messages.values() if m)
            else:
                raise ValueError(f"no message for the stop reason {name} in {source.name}")
            rows.append([str(value), _literal(name), message, comment])
        return _table(self, ["reason", "name", "message", "when"], rows, [6, 24, 40, 30])


# What each option of minimize means; the defaults come from the code.
OPTION_HELP = {
    "maxcor": "correction pairs of the limited-memory matrix",
    "maxiter": "iterations (with constraints: outer iterations); ``inf``: no limit",
    "gtol": "projected-gradient tolerance (with constraints: of each inner solve)",
    "ctol": "constraint violation and complementarity tolerance (constraints only)",
    "ftol": "relative reduction of f that ends a solve; None: the solvers' {factr:g} machine epsilons, or "
            "SciPy's 2.2e-9 when ``fun`` returns float32 values",
    "maxfun": "evaluations, checked at the end of an iteration (bounds only); None: no limit",
    "maxls": "trial steps of one line search",
    "eps": "absolute step of forward differences when ``jac`` is None or False",
    "finite_diff_rel_step": "relative step of the named difference schemes; None: the scheme's default",
    "disp": "print the progress table and the solvers' notes to ``sys.stdout``",
    "iprint": "SciPy's verbosity; above 0 it acts as ``disp``",
    "safeguards": "the front ends' safeguards (see :doc:`/reliability`); False runs the plain algorithms, "
                  "and with ``algebra='explicit'`` exactly the solvers of ``Mivo``",
    "algebra": "products with the middle matrix of the limited-memory model (with constraints: in each inner "
               "solve): ``'compact'`` through a Cholesky factor of a k x k matrix, several times cheaper per "
               "iteration; ``'explicit'`` through the inverse of the 2k x 2k matrix, as ``Mivo``; they differ "
               "only by rounding",
    "threads": "threads for the passes over the variables at large n; None: the available cores, at most 4; "
               "``minimize_many`` keeps ``workers`` x ``threads`` within the cores",
}

# Options described here ahead of the code that adds them: their rows appear
# once the settings list them. Any other description without its option fails
# the build, so that a removed option does not linger in the table.
UPCOMING_OPTIONS = {"threads"}


def _shown_defaults(settings, declared):
    """The defaults as the settings of a solve hold them, except that a default
    declared as None and resolved by the code at run time (from the machine it
    runs on) is shown as None, which the description explains."""
    return {name: None if name in declared and declared[name] is None else value
            for name, value in settings.items()}


class OptionsTable(SphinxDirective):
    def run(self):
        from dezovuvavu import _scipy, _settings

        names = _settings.OPTIONS
        missing = [name for name in names if name not in OPTION_HELP]
        if missing:
            raise ValueError(f"describe the options {missing} in docs/_ext/codetables.py")
        stale = sorted(set(OPTION_HELP) - set(names) - UPCOMING_OPTIONS)
        if stale:
            raise ValueError(f"the options {stale} are described in docs/_ext/codetables.py but not in "
                             f"dezovuvavu/_settings.py")

        declared = dict(_settings.DEFAULTS)
        bounded = _shown_defaults(_settings.settings_from(None, None, False), declared)
        constrained = _shown_defaults(_settings.settings_from(None, None, True), declared)
        scipy = _shown_defaults(_settings.settings_from(None, None, False, defaults=_scipy.SCIPY_DEFAULTS),
                                dict(declared, **_scipy.SCIPY_DEFAULTS))

        def shown(value):
            return _literal(repr(value))

        rows = []
        for name in names:
            default = shown(bounded[name])
            if constrained[name] != bounded[name]:
                default += f"; with constraints {shown(constrained[name])}"
            scipy_default = "(not an option)" if name == "ctol" else shown(scipy[name])
            rows.append([_literal(name), default, scipy_default,
                         OPTION_HELP[name].format(**_settings.NATIVE_DEFAULTS["bounded"])])
        return _table(self, ["option", "minimize", "scipy_lbfgsb", "meaning"], rows, [18, 22, 18, 42])


def setup(app):
    app.add_directive("status-table", StatusTable)
    app.add_directive("reason-table", ReasonTable)
    app.add_directive("options-table", OptionsTable)
    return {"parallel_read_safe": True, "parallel_write_safe": True}
