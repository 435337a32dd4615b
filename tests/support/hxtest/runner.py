"""Running a test file: one runner and one skip rule for every Python test of the project.

    if __name__ == "__main__":
        hxtest.main()                    # halvix-video on a private Xvfb
        hxtest.main(display="wayland")   # ... on a private headless sway
        hxtest.main(requires=(...))      # tools the file's namespaces are useless without

main() re-executes the file inside private namespaces (namespaces.py), makes the file's Session
and hands it to every test class (SessionCase.session) before the tests run, then stops
everything. Exit status: 0 when all passed; 1 on a failure, on a sanitizer report seen on any
program's stderr, or when no test ran; SKIP_EXIT when everything that ran passed but some tests
skipped because the namespaces could not be entered (ctest shows the file as skipped).
"""

from __future__ import annotations

import sys
import unittest

from . import namespaces, procs
from .session import Session

SKIP_EXIT = 77  # ctest's SKIP_RETURN_CODE for a file whose tests could not run here


class SessionCase(unittest.TestCase):
    """A test class of a file run by main(): `session` is the file's Session, set by the runner
    before any test (or setUpClass) runs."""

    session: Session

    def skip_without_namespace(self) -> None:
        """Skips the test (with the reason) when the file runs outside its namespaces."""
        if self.session.skip_reason:
            self.skipTest(self.session.skip_reason)


def _classes(suite) -> set[type]:
    out = set()
    for item in suite:
        if isinstance(item, unittest.TestSuite):
            out |= _classes(item)
        else:
            out.add(type(item))
    return out


def main(display: str = "x11", requires: tuple[str, ...] = (), namespace: bool = True,
         argv: list[str] | None = None) -> None:
    """Runs the calling module's tests (sys.argv may name classes or tests, as unittest's)."""
    reason = namespaces.enter(requires=requires) if namespace else None
    if reason:
        procs.log(f"tests that need the namespaces will skip: {reason}")
    session = Session(display=display, skip_reason=reason)
    try:
        prog = unittest.main(module="__main__", argv=argv, exit=False, verbosity=2,
                             testLoader=_SessionLoader(session))
    finally:
        session.close()
    result = prog.result
    if session.sanitizer_reports:
        procs.log(f"FAILED: {len(session.sanitizer_reports)} program run(s) reported a sanitizer error (above)")
        sys.exit(1)
    if not result.wasSuccessful() or result.testsRun == 0:
        sys.exit(1)
    if reason and any(reason in msg for _, msg in result.skipped):
        sys.exit(SKIP_EXIT)
    sys.exit(0)


class _SessionLoader(unittest.TestLoader):
    """Hands the session to every test class it loads."""

    def __init__(self, session: Session):
        super().__init__()
        self._session = session

    def _give(self, suite):
        for cls in _classes(suite):
            if issubclass(cls, SessionCase):
                cls.session = self._session
        return suite

    def loadTestsFromModule(self, module, *args, **kw):
        return self._give(super().loadTestsFromModule(module, *args, **kw))

    def loadTestsFromName(self, name, module=None):
        return self._give(super().loadTestsFromName(name, module))

    def loadTestsFromNames(self, names, module=None):
        return self._give(super().loadTestsFromNames(names, module))
