"""``minimize_many`` and ``AskTell``: many bound-constrained problems advanced
in lockstep on the native steppers, and one problem driven an evaluation at a
time."""

import os
import signal
import struct
import tempfile
import threading
import time
from concurrent.futures import BrokenExecutor
from dataclasses import dataclass, fields
from typing import Any, Callable, Dict, Iterator, List, Optional, Tuple

import numpy as np

from . import _solvers
from ._problem import bound_vectors, check_crossed, check_finite_start, scalar_value, start_point
from ._result import Result
from ._settings import available_cores, memory_for, settings_from, solver_parameters
from ._status import Status, stop_message

__all__ = ["minimize_many", "ManyResult", "AskTell", "ChunkError"]


@dataclass
class ManyResult:
    """Outcome of :func:`minimize_many`: one row (or entry) per problem, in the
    order of ``x0``; reads like a dict too (``res["x"]``).

    Attributes
    ----------
    x : ndarray, shape (K, n)
        The final points.
    fun : ndarray, shape (K,)
        The objective values at ``x``.
    jac : ndarray, shape (K, n)
        The gradients at ``x``, as in :class:`Result`.
    status : ndarray of int, shape (K,)
        The status of each solve, as in :class:`Result` (the numbers of
        :class:`Status`; ``problem(k).status`` is the member).
    success : ndarray of bool, shape (K,)
        ``status == 0``.
    nit, nfev : ndarray of int, shape (K,)
        Iterations and evaluations of each problem.
    message : list of str
        The test that ended each solve.
    """

    x: np.ndarray
    fun: np.ndarray
    jac: np.ndarray
    status: np.ndarray
    success: np.ndarray
    nit: np.ndarray
    nfev: np.ndarray
    message: List[str]

    def __getitem__(self, key: str) -> Any:
        if key not in self.keys():
            raise KeyError(key)
        return getattr(self, key)

    def __iter__(self) -> Iterator[str]:
        return iter(self.keys())

    def __len__(self) -> int:
        return len(self.fun)

    def keys(self) -> List[str]:
        """Names of the fields."""
        return [f.name for f in fields(self)]

    def problem(self, k: int) -> Result:
        """The result of problem ``k`` alone, as :func:`minimize` gives it."""
        return Result(self.x[k], float(self.fun[k]), self.jac[k], Status(int(self.status[k])), self.message[k],
                      bool(self.success[k]), int(self.nit[k]), int(self.nfev[k]))


class ChunkError(RuntimeError):
    """A chunk of problems solved through an executor failed; ``start`` and
    ``stop`` delimit its rows of ``x0``, the original exception is the cause."""

    def __init__(self, start: int, stop: int, error: BaseException):
        super().__init__(f"the chunk of problems {start} to {stop - 1} failed: {error!r}")
        self.start = start
        self.stop = stop


def _many_result(raw: Dict[str, Any]) -> ManyResult:
    status = raw["status"]
    return ManyResult(raw["x"], raw["fun"], raw["jac"], status, status == 0, raw["nit"], raw["nfev"],
                      [stop_message(int(reason), message) for reason, message in zip(raw["reason"], raw["message"])])


def _start_points(x0: Any) -> np.ndarray:
    try:
        x = np.array(x0, dtype=np.float64)
    except (TypeError, ValueError) as error:
        raise TypeError(f"x0 must be an array-like of numbers: {error}") from None
    if x.ndim != 2:
        raise ValueError(f"x0 must have shape (K, n), one start point per row; got shape {x.shape}")
    if x.shape[1] == 0:
        raise ValueError("x0 must have at least one column")
    check_finite_start(x, "x0")
    return np.ascontiguousarray(x)


def _box_per_problem(bounds: Any, K: int, n: int) -> Tuple[np.ndarray, np.ndarray]:
    """Lower and upper bounds of shape (K, n): a pair of (K, n) arrays, or any
    form minimize accepts, shared by all problems."""
    if isinstance(bounds, (tuple, list)) and len(bounds) == 2 and all(np.ndim(b) == 2 for b in bounds):
        lb, ub = (np.array(b, dtype=np.float64) for b in bounds)
        for name, b in (("lb", lb), ("ub", ub)):
            if b.shape != (K, n):
                raise ValueError(f"per-problem bounds must have the shape of x0, ({K}, {n}); {name} has {b.shape}")
        if np.isnan(lb).any() or np.isnan(ub).any():
            raise ValueError("bounds must not contain NaN (use infinity for an absent bound)")
        check_crossed(lb, ub)
        return np.ascontiguousarray(lb), np.ascontiguousarray(ub)
    lb, ub = bound_vectors(bounds, n)
    return np.ascontiguousarray(np.broadcast_to(lb, (K, n))), np.ascontiguousarray(np.broadcast_to(ub, (K, n)))


def _values(F: Any, G: Any, k: int, n: int) -> Tuple[np.ndarray, np.ndarray]:
    F = np.asarray(F, dtype=np.float64)
    G = np.asarray(G, dtype=np.float64)
    if F.shape != (k,):
        if F.size != k:
            raise ValueError(f"the values must have shape ({k},) for the {k} points of this round, got {F.shape}")
        F = F.reshape(k)
    if G.shape != (k, n):
        raise ValueError(f"the gradients must have shape ({k}, {n}) for the {k} points of this round, got {G.shape}")
    return F, G


def _evaluator(fun: Callable[..., Any], jac: Any, vectorized: bool, n: int):
    """(index, X) -> (F, G) for one round of requests."""
    if not (jac is True or callable(jac)):
        raise TypeError("jac must be True (fun returns (f, gradient)) or a callable returning the gradient; "
                        f"got {jac!r}")
    if vectorized:
        def evaluate(index: np.ndarray, X: np.ndarray):
            if jac is True:
                F, G = fun(X, index)
            else:
                F, G = fun(X, index), jac(X, index)
            return _values(F, G, len(index), n)
    else:
        def evaluate(index: np.ndarray, X: np.ndarray):
            F = np.empty(len(index))
            G = np.empty((len(index), n))
            for j, x in enumerate(X):
                if jac is True:
                    f, g = fun(x)
                else:
                    f, g = fun(x), jac(x)
                F[j] = scalar_value(f)
                g = np.asarray(g, dtype=np.float64)
                if g.size != n:
                    raise ValueError(f"the gradient must have {n} elements, got shape {g.shape}")
                G[j] = g.reshape(n)
            return F, G
    return evaluate


class _Offset:
    """A vectorized fun seen by one chunk: its row numbers shifted to those of
    the whole x0 (a class, not a closure, so that it pickles)."""

    def __init__(self, fun: Callable[..., Any], start: int):
        self.fun = fun
        self.start = start

    def __call__(self, X: np.ndarray, index: np.ndarray):
        return self.fun(X, index + self.start)


class _ChunkLog:
    """A small file in which every chunk of an executor's solve records, from
    its worker, the process that runs it and that it has ended. A process pool
    whose worker dies fails every unfinished chunk with one and the same error;
    the log, with the exit status of the pool's processes where the executor
    keeps them (ProcessPoolExecutor does), then tells the chunk that was
    running in the dead worker from the chunks that the pool stopped with it.
    Workers on other machines cannot open the file and record nothing."""

    SLOT = 16  # the process id, then 1 once the chunk has ended (int64 each)

    def __init__(self, chunks: int):
        fd, self.path = tempfile.mkstemp(prefix="dezovuvavu-chunks-")
        with os.fdopen(fd, "wb") as file:
            file.write(bytes(self.SLOT * chunks))

    @staticmethod
    def record(path: Optional[str], chunk: int, ended: bool) -> None:
        if path is None:
            return
        try:
            fd = os.open(path, os.O_WRONLY)
        except OSError:
            return
        try:
            os.pwrite(fd, struct.pack("<q", 1 if ended else os.getpid()), _ChunkLog.SLOT * chunk + (8 if ended else 0))
        except OSError:
            pass
        finally:
            os.close(fd)

    def blame(self, executor: Any, fallback: int) -> int:
        """The chunk whose worker died: the only unfinished one, or the only
        unfinished one whose process ended other than by the pool's SIGTERM;
        otherwise fallback."""
        with open(self.path, "rb") as file:
            slots = np.frombuffer(file.read(), dtype="<i8").reshape(-1, 2)
        unfinished = [(chunk, int(pid)) for chunk, (pid, ended) in enumerate(slots) if pid and not ended]
        if len(unfinished) == 1:
            return unfinished[0][0]
        processes = getattr(executor, "_processes", None) or {}
        candidates = {chunk: processes[pid] for chunk, pid in unfinished
                      if hasattr(processes.get(pid), "exitcode")}
        # The dead worker's status may lag behind the end of its pipes by a
        # moment, and the pool stops its other workers right after it has
        # found one dead: all statuses are there within moments.
        deadline = time.monotonic() + 2.0
        while any(p.exitcode is None for p in candidates.values()) and time.monotonic() < deadline:
            time.sleep(0.01)
        dead = [chunk for chunk, p in candidates.items() if p.exitcode not in (None, -signal.SIGTERM)]
        return dead[0] if len(dead) == 1 else fallback

    def close(self) -> None:
        try:
            os.unlink(self.path)
        except OSError:
            pass


def _solve_chunk(fun, x0, jac, lb, ub, vectorized, options, workers, log=None, chunk=0) -> ManyResult:
    # Positional only: executors reserve keywords of their own for submit
    # (dask's "workers", for one).
    _ChunkLog.record(log, chunk, ended=False)
    try:
        return minimize_many(fun, x0, jac=jac, bounds=(lb, ub), vectorized=vectorized, options=options,
                             workers=workers)
    finally:
        _ChunkLog.record(log, chunk, ended=True)


def _through_executor(fun, x0, jac, lb, ub, vectorized, options, workers, executor) -> ManyResult:
    K = x0.shape[0]
    chunks = max(1, min(K, 4 * (os.cpu_count() or 1)))
    edges = sorted(set(round(i * K / chunks) for i in range(chunks + 1)))
    try:
        log: Optional[_ChunkLog] = _ChunkLog(len(edges) - 1)
    except OSError:
        log = None
    try:
        futures = []
        for chunk, (start, stop) in enumerate(zip(edges, edges[1:])):
            part_fun = _Offset(fun, start) if vectorized else fun
            part_jac = _Offset(jac, start) if vectorized and callable(jac) else jac
            futures.append((start, stop, executor.submit(
                _solve_chunk, part_fun, x0[start:stop], part_jac, lb[start:stop], ub[start:stop], vectorized,
                options, workers, log and log.path, chunk)))
        parts = []
        for chunk, (start, stop, future) in enumerate(futures):
            try:
                parts.append(future.result())
            except BaseException as error:
                for _, _, other in futures:
                    other.cancel()
                if not isinstance(error, Exception):
                    raise  # KeyboardInterrupt, SystemExit, ...: unchanged
                if log is not None and isinstance(error, BrokenExecutor):
                    start, stop, _ = futures[log.blame(executor, chunk)]
                raise ChunkError(start, stop, error) from error
    finally:
        if log is not None:
            log.close()
    if not parts:
        return minimize_many(fun, x0, jac=jac, bounds=(lb, ub), vectorized=vectorized, options=options)
    return ManyResult(*(np.concatenate([getattr(p, name) for p in parts]) for name in
                        ("x", "fun", "jac", "status", "success", "nit", "nfev")),
                      [m for p in parts for m in p.message])


def minimize_many(
    fun: Callable[..., Any],
    x0: Any,
    *,
    jac: Any = True,
    bounds: Any = None,
    vectorized: bool = False,
    options: Optional[Dict[str, Any]] = None,
    workers: Optional[int] = None,
    executor: Any = None,
) -> ManyResult:
    """Minimise K independent bound-constrained problems of n variables each.

    The problems advance in lockstep: each round collects the points at which
    the problems need f and its gradient, evaluates them, and moves every
    problem on to its next request in native code, without the interpreter
    lock, spread over ``workers`` threads. Each problem's result equals
    :func:`minimize` on that problem alone, bit for bit.

    Parameters
    ----------
    fun : callable
        With ``vectorized=False``: ``fun(x)`` for one point, as in
        :func:`minimize`. With ``vectorized=True``: ``fun(X, index)`` with X of
        shape (k, n), the points of the k problems that need an evaluation this
        round, and ``index`` their row numbers in x0; it returns (F, G) of
        shapes (k,) and (k, n).
    x0 : array-like of shape (K, n)
        One start point per problem.
    jac : True or callable
        True: fun returns values and gradients; a callable: ``jac(x)`` (or
        ``jac(X, index)``) returns the gradients and fun only the values.
    bounds : optional
        Any form :func:`minimize` accepts, shared by all problems, or a pair
        ``(lb, ub)`` of (K, n) arrays, one box per problem.
    options : dict, optional
        As in :func:`minimize` for bound-constrained problems (``maxcor``,
        ``maxiter``, ``gtol``, ``ftol``, ``maxfun``, ``maxls``, ``safeguards``,
        ``algebra``, ``threads``); ``threads`` is lowered so that workers times
        threads stays within the available cores.
    workers : int, optional
        Threads that advance the native solvers (default: the cores this
        process may run on). A round starts no more threads than its work is
        worth: problems of ten variables share a thread by the fifty.
    executor : optional
        Any ``concurrent.futures.Executor`` (a ``ProcessPoolExecutor``, a
        dask.distributed ``client.get_executor()``, ...): the problems are split
        into chunks, each solved by ``minimize_many`` on a worker, and the
        results come back in order. A failing chunk raises :class:`ChunkError`
        naming its rows.

    Returns
    -------
    ManyResult
        One entry per row of ``x0``; ``res.problem(k)`` is problem k's
        :class:`Result`.

    Raises
    ------
    TypeError, ValueError
        Arguments of the wrong kind or shape, ``options['disp']``, an option
        out of its range (named, with the range), a start point with NaN or
        infinity or crossed bounds (the problem and variable named), a
        ``workers`` that is not a positive integer.
    ChunkError
        A chunk solved through ``executor`` failed (an ``Exception``, a
        worker process that died); ``start`` and ``stop`` are that chunk's
        rows and the original exception is the cause.
    BaseException
        Without ``executor``, an exception raised by ``fun`` or ``jac`` ends
        the solves and propagates unchanged, whatever its kind
        (``KeyboardInterrupt``, ``SystemExit``, ...); Ctrl-C raises
        ``KeyboardInterrupt``, with or without ``executor``.

    See Also
    --------
    minimize : one problem, with general constraints too.
    AskTell : one problem driven an evaluation at a time.

    Examples
    --------
    Three shifted quadratics, evaluated together:

    >>> import numpy as np
    >>> from dezovuvavu import minimize_many
    >>> centres = np.array([[1.0, 2.0], [-1.0, 0.5], [3.0, 3.0]])
    >>> def fun(X, index):
    ...     D = X - centres[index]
    ...     return (D * D).sum(axis=1), 2 * D
    >>> res = minimize_many(fun, np.zeros((3, 2)), vectorized=True)
    >>> np.allclose(res.x, centres), res.status.tolist()
    (True, [0, 0, 0])
    """
    if not callable(fun):
        raise TypeError(f"fun must be callable, got {type(fun).__name__}")
    x = _start_points(x0)
    K, n = x.shape
    lb, ub = _box_per_problem(bounds, K, n)
    settings = settings_from(options, None, False)
    if settings["disp"]:
        raise ValueError("options['disp'] is not supported by minimize_many; use minimize for a single problem")
    if workers is None:
        workers = available_cores()
    if isinstance(workers, bool) or not isinstance(workers, (int, np.integer)) or workers < 1:
        raise ValueError(f"workers must be a positive integer, got {workers!r}")
    if executor is not None:
        return _through_executor(fun, x, jac, lb, ub, vectorized, options, workers, executor)
    # The threads of one problem's passes over n run beside the other workers
    # (no more workers than problems): together no more than the cores.
    settings["threads"] = max(1, min(settings["threads"], available_cores() // max(1, min(int(workers), K))))

    evaluate = _evaluator(fun, jac, vectorized, n)
    with memory_for(settings, n):
        batch = _solvers.Batch(x, lb, ub, settings["gtol"], settings["maxcor"], float(settings["maxiter"]),
                               int(workers), solver_parameters(settings))
    while not batch.done:
        index, X = batch.requests()
        F, G = evaluate(index, X)
        batch.tell(F, G)
    return _many_result(batch.result())


class _OneCaller:
    """``with`` block that a second thread may not enter while one is inside:
    it raises RuntimeError instead of waiting."""

    def __init__(self) -> None:
        self._lock = threading.Lock()

    def __enter__(self) -> None:
        if not self._lock.acquire(blocking=False):
            raise RuntimeError("the AskTell is in use by another thread: one AskTell serves one caller at a time")

    def __exit__(self, *exception: Any) -> None:
        self._lock.release()


class AskTell:
    """One bound-constrained problem driven an evaluation at a time, for
    objectives evaluated outside the Python process::

        solver = AskTell(x0, bounds=..., options=...)
        while not solver.done:
            x = solver.ask()
            f, g = evaluate_elsewhere(x)
            solver.tell(f, g)
        result = solver.result()     # as minimize returns it

    The iterates are those :func:`minimize` would take on the same problem.
    Every ``tell`` answers one ``ask``: asking again before telling gives the
    same point. One AskTell serves one caller at a time.

    Parameters
    ----------
    x0 : array-like
        Start point of n finite numbers.
    bounds : optional
        Any form :func:`minimize` accepts.
    options : dict, optional
        As in :func:`minimize` for bound-constrained problems (``maxcor``,
        ``maxiter``, ``gtol``, ``ftol``, ``maxfun``, ``maxls``,
        ``safeguards``, ``algebra``); ``disp`` is not supported.

    Attributes
    ----------
    done : bool
        True once the solve has ended.

    Raises
    ------
    ValueError
        From the constructor: a start point with NaN or infinity, crossed
        bounds or an option out of its range, each named.
    RuntimeError
        A ``tell`` without a matching ``ask`` (before any ``ask``, or a second
        one after the same ``ask``), an ``ask`` or ``tell`` after the solve has
        ended, or a
        call while another thread is inside one on the same AskTell.

    Examples
    --------
    >>> from dezovuvavu import AskTell
    >>> solver = AskTell([3.0, -4.0], bounds=[(1.0, None), (None, None)])
    >>> while not solver.done:
    ...     x = solver.ask()
    ...     solver.tell(x @ x, 2 * x)
    >>> solver.result().x
    array([1., 0.])
    """

    def __init__(self, x0: Any, *, bounds: Any = None, options: Optional[Dict[str, Any]] = None):
        if "_using" in self.__dict__:
            raise RuntimeError("this AskTell is set up already: make a new AskTell for a new problem")
        self._using = _OneCaller()
        with self._using:
            x = start_point(x0)
            lb, ub = bound_vectors(bounds, x.size)
            settings = settings_from(options, None, False)
            if settings["disp"]:
                raise ValueError("options['disp'] is not supported by AskTell")
            self._n = x.size
            with memory_for(settings, x.size):
                self._batch = _solvers.Batch(x[None, :], lb[None, :], ub[None, :], settings["gtol"],
                                             settings["maxcor"], float(settings["maxiter"]), 1,
                                             solver_parameters(settings))
            self._x: Optional[np.ndarray] = None

    @property
    def done(self) -> bool:
        """True once the solve has ended; result() then gives the outcome."""
        with self._using:
            return self._batch.done

    def ask(self) -> np.ndarray:
        """The point at which f and its gradient are needed next (a fresh array)."""
        with self._using:
            if self._batch.done:
                raise RuntimeError("the solve has ended: nothing to evaluate (see result())")
            if self._x is None:
                self._x = self._batch.requests()[1][0]
            return self._x.copy()

    def tell(self, f: Any, g: Any) -> None:
        """The value and gradient at the point of the last ask()."""
        with self._using:
            if self._batch.done:
                raise RuntimeError("the solve has ended: nothing to tell")
            if self._x is None:
                raise RuntimeError("tell() without a matching ask(): ask() for the point, then tell its value and "
                                   "gradient once")
            g = np.asarray(g, dtype=np.float64)
            if g.size != self._n:
                raise ValueError(f"the gradient must have {self._n} elements, got shape {g.shape}")
            f = scalar_value(f)
            self._x = None
            self._batch.tell(np.array([f]), g.reshape(1, self._n))

    def result(self) -> Result:
        """The outcome as :func:`minimize` returns it (final once ``done``)."""
        with self._using:
            return _many_result(self._batch.result()).problem(0)
