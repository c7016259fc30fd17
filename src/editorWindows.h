// The editor's UI windows and the drawing of its frame (need a current Dear ImGui context, and
// state.renderer for the drawing).
#pragma once

#include <string>

#include "editorState.h"
#include "map.h"

// ---- One frame ----
// The frame's UI windows, between ImGui::NewFrame and ImGui::Render: the main window, the tools
// window once a map is loaded, "New map" and "Map properties" while open and, in paint mode, the
// enemies' labels. None while playing.
void DEditorWindows(Editor* ed);
// Draws and presents the frame the last ImGui::Render made: placement mode, paint mode or the
// game's frame of play mode.
void DDrawEditorFrame(Editor* ed);

// The tools window's line for the cell under the pointer: "Cell 12, 4: WALL", with an empty
// name shown as "".
std::string DDescribeCell(MapCell cell, const std::string& name);
