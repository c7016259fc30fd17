"""The Python test scripts' helpers, a module per job.  No test script imports another: what
two scripts need lives here.  Standard library only.

* :mod:`xharness.xserver`: a private Xvfb, its windows, screenshots of its screen, closing a
  window as a window manager does;
* :mod:`xharness.xinput`: the pointer and the keyboard under it, and the keyboard focus;
* :mod:`xharness.processes`: the programs under test as processes, their logs, and the
  artifacts folder;
* :mod:`xharness.images`: pictures read pixel by pixel (PPM in, PNG out) and colour
  comparisons;
* :mod:`xharness.waiting`: the harness's errors, timeouts and polling, which all of them share;
* :mod:`xharness.fixtures`: the programs' and the fixture folders' paths, working folders,
  files, map texts and the filtering of the programs' logs;
* :mod:`xharness.game_window`: the game's window, the picture a map should show in it, and
  :class:`~xharness.game_window.GameWindow` for test cases that drive the game;
* :mod:`xharness.editor_ui`: the editor's UI as a user sees it, and the
  :class:`~xharness.editor_ui.Session` that drives it;
* :mod:`xharness.map_tool`: runs of dravel-map, their output captured or their peak memory
  measured;
* :mod:`xharness.tiled_maps`: Tiled's layer data formats and
  :class:`~xharness.tiled_maps.TiledTestCase`, a test with Tiled at hand;
* :mod:`xharness.runner`: :func:`~xharness.runner.main`, which every script runs its cases
  with: its exit status tells CTest of a skip, and fails a skip in CI.

A script imports what it uses from the module that has it; the package itself exports nothing.
"""
