"""The pointer and the keyboard of an :class:`~xharness.xserver.XServer`, driven with xdotool
(XTEST): moves, clicks, drags, keys pressed, held and typed, and the keyboard focus.

Facts about SDL2 2.26 under Xvfb without a window manager:

* With no window manager SDL calls XSetInputFocus on its own window when it maps it, so
  keyboard input reaches a freshly shown window without help.  :func:`focus_window` sets the
  focus explicitly for other cases (a second window, focus lost after another window went
  away).
* SDL's global pointer position (SDL_GetGlobalMouseState, which Dear ImGui's SDL backend uses
  while its window has keyboard focus) is refreshed only after XInput2 raw motion, which an
  absolute XTEST move does not produce, so :func:`move` follows the absolute move with a
  one-pixel nudge and back.  Window-relative motion and button events are right either way.
"""

import time

from .waiting import DEFAULT_TIMEOUT, HarnessError
from .xserver import shell_vars, window_geometry

# ---------------------------------------------------------------------------
# pointer

def pointer_position(xs):
    """Current pointer position (x, y) on the root window."""
    v = shell_vars(xs.run(["xdotool", "getmouselocation", "--shell"]).stdout)
    return int(v["X"]), int(v["Y"])


def move(xs, x, y):
    """Move the pointer to root (x, y), then nudge it one pixel and back.

    The nudge produces relative motion, which is what SDL's global pointer
    state follows.  Raises HarnessError if the pointer does not end at
    (x, y), e.g. because the point is off-screen.
    """
    x, y = int(x), int(y)
    dx = -1 if x >= xs.width - 1 else 1
    res = xs.run(["xdotool", "mousemove", str(x), str(y),
                  "mousemove_relative", "--", str(dx), "0",
                  "mousemove_relative", "--", str(-dx), "0",
                  "getmouselocation", "--shell"])
    v = shell_vars(res.stdout)
    got = (int(v.get("X", -1)), int(v.get("Y", -1)))
    if got != (x, y):
        raise HarnessError("expected the pointer at (%d, %d), it is at %s (screen %dx%d)"
                           % (x, y, got, xs.width, xs.height))


def click(xs, button=1):
    """Press and release mouse ``button`` (1 left, 2 middle, 3 right, 4/5 wheel)."""
    xs.run(["xdotool", "click", str(int(button))])


def click_at(xs, x, y, button=1, settle=0.05):
    """:func:`move` to root (x, y), wait ``settle`` seconds, then :func:`click`.

    The pause lets a UI that polls the pointer once per frame (Dear ImGui)
    see the hover before the press.
    """
    move(xs, x, y)
    if settle > 0:
        time.sleep(settle)
    click(xs, button)


def mouse_down(xs, button=1):
    """Press mouse ``button`` and keep it pressed (for drags)."""
    xs.run(["xdotool", "mousedown", str(int(button))])


def mouse_up(xs, button=1):
    """Release mouse ``button``."""
    xs.run(["xdotool", "mouseup", str(int(button))])


# ---------------------------------------------------------------------------
# keyboard
#
# Keysyms are X keysym names as xdotool takes them: "w", "Escape", "Return",
# "F1", "ctrl+s" (key_tap only for combinations), "shift", "Left", ...

def key_down(xs, keysym):
    """Press ``keysym`` and keep it pressed."""
    xs.run(["xdotool", "keydown", "--", keysym])


def key_up(xs, keysym):
    """Release ``keysym``."""
    xs.run(["xdotool", "keyup", "--", keysym])


def key_tap(xs, keysym):
    """Press and release ``keysym`` (or a combination such as "ctrl+s")."""
    xs.run(["xdotool", "key", "--", keysym])


def hold_keys(xs, keysyms, seconds):
    """Hold ``keysyms`` (a name or a list) down together for ``seconds``.

    The keys are released even if something goes wrong meanwhile.
    """
    if isinstance(keysyms, str):
        keysyms = [keysyms]
    keysyms = list(keysyms)
    xs.run(["xdotool", "keydown", "--"] + keysyms)
    try:
        time.sleep(seconds)
    finally:
        xs.run(["xdotool", "keyup", "--"] + list(reversed(keysyms)))


def type_text(xs, text, delay_ms=20):
    """Type ``text`` into the focused window, ``delay_ms`` between keys."""
    timeout = DEFAULT_TIMEOUT + len(text) * delay_ms / 1000.0 * 3
    xs.run(["xdotool", "type", "--delay", str(int(delay_ms)), "--", text], timeout=timeout)


def focus_window(xs, wid, timeout=DEFAULT_TIMEOUT):
    """Give window ``wid`` the keyboard focus and put the pointer over it.

    Moves the pointer to the window's centre (so PointerRoot focus, the
    server's default, would agree) and sets the X input focus with
    ``xdotool windowfocus --sync``; SDL reports a change as
    SDL_WINDOWEVENT_FOCUS_GAINED.  Harmless if the window already has focus.
    """
    x, y, w, h = window_geometry(xs, wid)
    move(xs, x + w // 2, y + h // 2)
    xs.run(["xdotool", "windowfocus", "--sync", str(wid)], timeout=timeout)
