// The editor's file windows, "Save as" (Ctrl+Shift+S) and "Open map" (Ctrl+O), and the recent
// files that loads and saves keep in the state folder (need a current Dear ImGui context).
#pragma once

#include <string>

#include "editorState.h"

void DShowSaveAs(Editor* ed);        // "Save as", its path field holding the path field's path
void DShowOpenMap(Editor* ed);       // "Open map", its list made from the folders and the recent
void DCloseFileWindows(Editor* ed);  // Escape, or another window opened
void DFileWindows(Editor* ed);       // The windows that are open, in the frame's UI
// A load or a save of path succeeded: it becomes the most recent file, kept across runs.
void DRememberFile(Editor* ed, const std::string& path);
