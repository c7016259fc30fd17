// The map editor: load a map by path, append and remove tiles with the mouse or paint them at
// the pointer, save it.
#pragma once

// Runs the editor until its window is closed. Returns false if SDL or its renderer could not
// start, true after a normal end.
bool runMapEditor();
