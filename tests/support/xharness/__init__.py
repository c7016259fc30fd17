"""The Python test scripts' helpers, a module per job.  No test script imports another: what
two scripts need lives here.  Standard library only.

* :mod:`xharness.xserver`: a private Xvfb and the programs run under it (processes and their
  logs, windows, pointer, keyboard, screenshots, closing a window);
* :mod:`xharness.fixtures`: the programs' and the fixture folders' paths, working folders,
  files, map texts and the filtering of the programs' logs;
* :mod:`xharness.game_window`: the game's window, the picture a map should show in it, and
  :class:`~xharness.game_window.GameWindow` for test cases that drive the game;
* :mod:`xharness.editor_ui`: the editor's UI as a user sees it, and the
  :class:`~xharness.editor_ui.Session` that drives it;
* :mod:`xharness.map_tool`: runs of dravel-map, their output captured or their peak memory
  measured;
* :mod:`xharness.tiled_maps`: Tiled's layer data formats and
  :class:`~xharness.tiled_maps.TiledTestCase`, a test with Tiled at hand.
* :mod:`xharness.runner`: :func:`~xharness.runner.main`, which every script runs its cases
  with: its exit status tells CTest of a skip, and fails a skip in CI.

A script imports what it uses from the module that has it; the package itself exports nothing.
"""
