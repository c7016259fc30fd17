// Index of this file:
// [SECTION] Windows
// [SECTION] Drawing
// [SECTION] One frame

#include "editorWindows.h"

#include <imgui.h>
#include <imgui_impl_sdlrenderer.h>
#include <imgui_stdlib.h>  // Required for: ImGui::InputText on std::string

#include <algorithm>  // Required for: std::clamp, std::find, std::max, std::min
#include <cstdint>    // Required for: INT32_MAX, int64_t
#include <iterator>   // Required for: std::size
#include <string>     // Required for: std::to_string
#include <vector>

#include "editorFileWindows.h"
#include "mapDraw.h"

std::string DDescribeCell(MapCell cell, const std::string& name) {
    return "Cell " + std::to_string(cell.column) + ", " + std::to_string(cell.row) + ": " +
           (name.empty() ? std::string("\"\"") : name);
}

namespace {

//-----------------------------------------------------------------------------
// [SECTION] Windows
//-----------------------------------------------------------------------------

// In paint mode the tools window grows by what its lines lack, never shrinking. (While its
// lines lack height, a vertical scrollbar takes some of its width, which they will have back.)
void growToolsWindow(Editor* ed) {
    const ImVec2 lacks = ed->toolsLacks;
    const float width =
        lacks.y > 0.0f ? std::max(0.0f, lacks.x - ImGui::GetStyle().ScrollbarSize) : lacks.x;
    if (!ed->paintMode || (width <= 0.0f && lacks.y <= 0.0f))
        return;
    ImGui::SetNextWindowSize(ImVec2(ed->toolsSize.x + width, ed->toolsSize.y + lacks.y));
}

void measureToolsWindow(Editor* ed) {
    ed->toolsSize = ImGui::GetWindowSize();
    ed->toolsLacks = ImVec2(ImGui::GetScrollMaxX(), ImGui::GetScrollMaxY());
}

// Paint mode's keys and mouse actions, as the tools window's "Controls" list them: a key or a
// mouse action and what it does, two to a row.
const char* const kPaintControls[][2] = {
    {"Left drag", "paint"},
    {"Right drag", "erase"},
    {"Shift + drag", "a rectangle"},
    {"Ctrl + click", "fill"},
    {"Alt + click", "pick the cell's tile"},
    {"Middle drag, W/A/S/D", "pan"},
    {"Wheel", "zoom"},
    {"Home", "fit the map"},
    {"P", "paint mode on, off"},
    {"F5", "play the map"},
    {"E", "the enemy tool on, off"},
    {"E on: click", "add an enemy"},
    {"E on: drag", "move an enemy"},
    {"E on: right click", "remove an enemy"},
    {"Ctrl+N", "new map"},
    {"Ctrl+M", "map properties"},
    {"Ctrl+Z", "undo"},
    {"Ctrl+Y, Ctrl+Shift+Z", "redo"},
    {"Ctrl+S", "save"},
    {"Ctrl+Shift+S", "save as"},
    {"Ctrl+O", "open a map"},
    {"PageDown", "placement mode"},
    {"R, then drag", "select cells"},
    {"Ctrl+C, Ctrl+X", "copy, cut them"},
    {"Delete", "erase them"},
    {"Ctrl+V, click", "paste a stamp"},
    {"O", "outline rectangles"},
    {"G", "grid lines on, off"},
};

constexpr int kEnemyRowsShown = 8;  // The enemies list scrolls beyond this many

// The enemies list: each enemy and a button that removes it.
void enemiesList(Editor* ed) {
    const std::vector<std::string>& enemies = ed->map.enemies;
    const std::string header = "Enemies (" + std::to_string(enemies.size()) + ")###Enemies";
    if (!ImGui::CollapsingHeader(header.c_str(), ImGuiTreeNodeFlags_DefaultOpen) ||
        enemies.empty()) {
        return;
    }
    const float row = ImGui::GetTextLineHeightWithSpacing();
    const int rows = static_cast<int>(std::min<std::size_t>(enemies.size(), kEnemyRowsShown));
    int64_t removed = -1;
    ImGui::BeginChild("##EnemyList", ImVec2(0.0f, rows * row));
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(std::min<std::size_t>(enemies.size(), INT32_MAX)), row);
    while (clipper.Step()) {
        for (int k = clipper.DisplayStart; k < clipper.DisplayEnd; ++k) {
            ImGui::PushID(k);
            if (ImGui::SmallButton("Remove"))
                removed = k;
            ImGui::PopID();
            ImGui::SameLine();
            ImGui::TextUnformatted(enemies[k].c_str());
        }
    }
    ImGui::EndChild();
    if (removed >= 0) {
        ed->history.removeEnemy(&ed->map, static_cast<std::size_t>(removed));
        DNoteStep(ed);
    }
}

// What paint mode adds to the tools window, below the pointed cell.
void paintTools(Editor* ed) {
    ImGui::TextUnformatted(ed->message.c_str());
    if (ed->history.unsaved())
        ImGui::TextUnformatted("Unsaved changes");
    if (ImGui::Button("Map properties"))
        DOpenMapWindow(ed, &ed->properties);
    ImGui::TextUnformatted("Enemy type");
    ImGui::SameLine(0.0f, -1.0f);
    ImGui::SetNextItemWidth(ImGui::GetFontSize() * 10);
    ImGui::InputText("##Enemy type", &ed->enemyType);
    ed->fieldHasKeyboard = ed->fieldHasKeyboard || ImGui::IsItemActive();
    ImGui::SameLine(0.0f, -1.0f);
    ImGui::TextUnformatted(ed->enemyTool ? "Enemy tool on (E)" : "Enemy tool off (E)");
    enemiesList(ed);
    DTilesSection(ed);
    if (ImGui::CollapsingHeader("Controls")) {
        // Four columns, each as wide as its widest text: lines of text, which the window grows
        // to hold (a table's columns would be cut to the window's width instead).
        float widths[4] = {};
        for (std::size_t k = 0; k < std::size(kPaintControls); ++k) {
            for (int part = 0; part < 2; ++part) {
                float& width = widths[k % 2 * 2 + part];
                width = std::max(width, ImGui::CalcTextSize(kPaintControls[k][part]).x);
            }
        }
        const float gap = ImGui::GetFontSize();
        const float start = ImGui::GetCursorPosX();
        for (std::size_t k = 0; k < std::size(kPaintControls); ++k) {
            float x = start;
            for (std::size_t column = 0; column < k % 2 * 2; ++column)
                x += widths[column] + gap;
            if (k % 2)
                ImGui::SameLine(x);
            ImGui::TextUnformatted(kPaintControls[k][0]);
            ImGui::SameLine(x + widths[k % 2 * 2] + gap);
            ImGui::TextUnformatted(kPaintControls[k][1]);
        }
    }
}

// "New map" or "Map properties", while open: the fields, the reason of a refusal, the buttons.
void mapWindow(Editor* ed, MapFieldsWindow* window) {
    if (!window->open)
        return;
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    ImGui::SetNextWindowPos(ImVec2(size.x * 0.5f, size.y * 0.5f), ImGuiCond_Appearing,
                            ImVec2(0.5f, 0.5f));
    if (window->appearing)
        ImGui::SetNextWindowFocus();
    ImGui::Begin(window->title, &window->open,
                 ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoCollapse |
                     ImGuiWindowFlags_NoSavedSettings);
    ed->aboveMap.push_back(ImGui::GetWindowDrawList());
    bool take = false;
    for (int k = 0; k < 5; ++k) {
        if (k == 0 && window->appearing)
            ImGui::SetKeyboardFocusHere();
        // Each field selects its whole text when it takes the keyboard, so that typing replaces
        // it (without the flag a field that had the keyboard before keeps its old cursor).
        take |= ImGui::InputText(
            kFieldLabels[k], DFieldText(&window->texts, RoomField(k)),
            ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll);
        ed->fieldHasKeyboard = ed->fieldHasKeyboard || ImGui::IsItemActive();
    }
    if (window == &ed->newMap) {  // Last, so that the fields above keep their places
        take |= ImGui::InputText(
            kFileLabel, &window->file,
            ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll);
        ed->fieldHasKeyboard = ed->fieldHasKeyboard || ImGui::IsItemActive();
    }
    window->appearing = false;
    if (!window->problem.empty()) {
        ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.8f, 0.0f, 0.0f, 1.0f));
        ImGui::TextUnformatted(window->problem.c_str());
        ImGui::PopStyleColor();
    }
    take |= ImGui::Button(window->action);
    ImGui::SameLine(0.0f, -1.0f);
    if (ImGui::Button("Cancel"))
        window->open = false;
    ImGui::End();
    if (take && window->open)
        DTakeMapWindow(ed, window);
}

// Each enemy's type beside its marker, where cells are large enough, under the UI windows.
void enemyLabels(Editor* ed) {
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    ed->markers.update(ed->map, ed->history.revision());
    ed->markers.layout(ed->view, static_cast<int>(size.x), static_cast<int>(size.y));
    if (DViewCellSize(ed->view) < kEnemyLabelsFrom)
        return;
    ImDrawList* list = ImGui::GetBackgroundDrawList();
    const float lineHeight = ImGui::GetFontSize();
    for (const PlacedMarker& placed : ed->markers.placed()) {
        const EnemyMarker& marker = ed->markers.markers()[placed.marker];
        const std::string& value = ed->map.enemies[marker.index];
        const ImVec2 at(static_cast<float>(placed.box.x + placed.box.w + 3),
                        placed.box.y + placed.box.h * 0.5f - lineHeight * 0.5f);
        const char* begin = value.data();
        const char* end = begin + marker.typeLength;
        list->AddText(ImVec2(at.x + 1, at.y + 1), IM_COL32(0, 0, 0, 255), begin, end);
        list->AddText(at, IM_COL32(kEnemyColour.r, kEnemyColour.g, kEnemyColour.b, 255), begin,
                      end);
    }
}

void mainWindow(Editor* ed, float left) {
    ImGui::SetNextWindowPos(ImVec2(left, kWindowMargin), ImGuiCond_FirstUseEver);
    ImGui::Begin("Dravel Map Editor");
    ImGui::TextUnformatted(
        "The Dravel map editor outputs .map files which can be loaded by dravel");
    ImGui::InputText("##Level file path", &ed->levelPath);
    ed->pathFieldHasKeyboard = ImGui::IsItemActive();
    ImGui::SameLine(0.0f, -1.0f);
    if (ImGui::Button("Load .map file")) {
        DEndDrag(ed);
        DLoadEditorMap(ed);
        DMapReshaped(ed);
    }
    if (ImGui::Button("New map"))
        DOpenMapWindow(ed, &ed->newMap);
    ImGui::End();
}

// Paint mode's lines in the tools window: why nothing can be painted, or the pointed cell.
void paintStatus(const Editor& ed) {
    if (ed.map.width <= 0) {
        ImGui::TextUnformatted("Paint needs a map at least one tile wide (MAPSIZE)");
        return;
    }
    MapCell cell;
    if (!DPointedCell(ed, &cell)) {
        ImGui::TextUnformatted("");  // The line stays, so that the lines below it stay too
        return;
    }
    const std::string& name = DCellName(ed.map, DCellIndex(DPaintGrid(ed.map), cell));
    ImGui::TextUnformatted(DDescribeCell(cell, name).c_str());
}

void toolsWindow(Editor* ed, float left) {
    ImGui::SetNextWindowPos(ImVec2(left, kToolsWindowTop), ImGuiCond_FirstUseEver);
    growToolsWindow(ed);
    ImGui::Begin("Map Editor Tools");
    ImGui::TextUnformatted("Keybinds:");
    ImGui::TextUnformatted("PageDown : Toggle place tile on click");
    if (ImGui::Button("Save level file"))
        DSaveEditorMap(ed);
    if (!ed->status.empty())
        ImGui::TextUnformatted(ed->status.c_str());
    ImGui::TextUnformatted("Selected tile");
    ImGui::SameLine(0.0f, -1.0f);
    if (ImGui::BeginCombo("##EditorSelectedTile", ed->selectedTile.c_str())) {
        for (const char* name : kTileNames) {
            const bool isSelected = ed->selectedTile == name;
            if (ImGui::Selectable(name, isSelected)) {
                ed->selectedTile = name;
                SDL_Log("Selected tile: %s", name);
            }
            if (isSelected)
                ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
    }
    ImGui::TextUnformatted("Ctrl+Z : Undo   Ctrl+Y : Redo   Ctrl+S : Save");
    bool paintMode = ed->paintMode;
    if (ImGui::Checkbox("Paint at the pointer (P)", &paintMode))
        DTogglePaintMode(ed);
    ImGui::SameLine(0.0f, -1.0f);
    if (ImGui::Button("Play (F5)"))
        DStartPlaying(ed);
    if (ed->paintMode) {
        paintStatus(*ed);
        paintTools(ed);
    }
    measureToolsWindow(ed);
    ImGui::End();
}

//-----------------------------------------------------------------------------
// [SECTION] Drawing
//-----------------------------------------------------------------------------

// The UI's windows that are (above) or are not "New map" and "Map properties".
void drawUi(const Editor& ed, bool above) {
    ImDrawData* data = ImGui::GetDrawData();
    std::vector<ImDrawList*> lists;
    for (int k = 0; k < data->CmdListsCount; ++k) {
        const bool isAbove = std::find(ed.aboveMap.begin(), ed.aboveMap.end(), data->CmdLists[k]) !=
                             ed.aboveMap.end();
        if (isAbove == above)
            lists.push_back(data->CmdLists[k]);
    }
    ImDrawData part = *data;
    part.CmdLists = lists.data();
    part.CmdListsCount = static_cast<int>(lists.size());
    ImGui_ImplSDLRenderer_RenderDrawData(&part);
}

// Placement mode: the UI first, then the map over it from the window's top-left corner; the
// windows of a new map and of the map's properties above it, so that a map cannot hide them.
void drawPlacementMode(const Editor& ed) {
    drawUi(ed, false);
    if (ed.mapLoaded)
        DRenderMap(&ed.map);
    drawUi(ed, true);
}

// Paint mode: the map through the view with its grid and the pointed cell, the UI above it.
void drawPaintMode(Editor* ed) {
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    const int width = static_cast<int>(size.x);
    const int height = static_cast<int>(size.y);
    // The markers were laid out with the UI frame.
    DSyncOverview(ed);
    ed->overview.draw(ed->map, ed->view, width, height, &ed->markers);
    const PaintGrid grid = DPaintGrid(ed->map);
    if (ed->tools.gridLines && DViewCellSize(ed->view) >= kGridLinesFrom)
        DRenderGridLines(ed->view, grid.columns, grid.rows, width, height, kGridColour);
    const Drag& drag = ed->drag;
    const bool rectangle =
        drag.action == PaintAction::Rectangle || drag.action == PaintAction::EraseRectangle;
    if (rectangle && grid.columns > 0 && grid.rows > 0) {  // What the release will paint
        const MapCell a{std::clamp<int64_t>(drag.from.column, 0, grid.columns - 1),
                        std::clamp<int64_t>(drag.from.row, 0, grid.rows - 1)};
        const MapCell b{std::clamp<int64_t>(drag.last.column, 0, grid.columns - 1),
                        std::clamp<int64_t>(drag.last.row, 0, grid.rows - 1)};
        DRenderCellsOutline(ed->view, a, b, 2, kRectangleColour);
    }
    DDrawTools(ed);
    MapCell cell;
    if (DPointedCell(*ed, &cell))
        DRenderCellsOutline(ed->view, cell, cell, 1, kPointerColour);
    ImGui_ImplSDLRenderer_RenderDrawData(ImGui::GetDrawData());
}

// Play mode: the game's own frame of the map, with its viewport.
void drawPlayFrame(const Editor& ed) {
    DRenderGameFrame(ed.map);
    DPresentGameFrame(ed.playViewport);
}

void drawFrame(Editor* ed) {
    ImGuiIO& io = ImGui::GetIO();
    SDL_RenderSetScale(state.renderer, io.DisplayFramebufferScale.x, io.DisplayFramebufferScale.y);
    SDL_SetRenderDrawColor(state.renderer, kBackground.r, kBackground.g, kBackground.b,
                           kBackground.a);
    SDL_RenderClear(state.renderer);
    if (ed->paintMode) {
        drawPaintMode(ed);
    } else {
        drawPlacementMode(*ed);
    }
    SDL_RenderPresent(state.renderer);
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] One frame
//-----------------------------------------------------------------------------

void DEditorWindows(Editor* ed) {
    ed->fieldHasKeyboard = false;
    ed->aboveMap.clear();
    if (ed->playing)
        return;  // Play mode hides the UI windows
    const float rightHalf = ImGui::GetIO().DisplaySize.x * 0.5f + kWindowMargin;
    mainWindow(ed, rightHalf);
    if (ed->mapLoaded)
        toolsWindow(ed, rightHalf);
    mapWindow(ed, &ed->newMap);
    mapWindow(ed, &ed->properties);
    DFileWindows(ed);
    if (ed->paintMode)
        enemyLabels(ed);
}

void DDrawEditorFrame(Editor* ed) {
    if (ed->playing) {
        drawPlayFrame(*ed);
    } else {
        drawFrame(ed);
    }
}
