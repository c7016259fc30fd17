// Index of this file:
// [SECTION] Keys
// [SECTION] Mouse
// [SECTION] Windows and drawing

#include "editorTools.h"

#include <imgui.h>

#include <cstdint>  // Required for: UINT32_MAX, int64_t
#include <string>   // Required for: std::to_string
#include <utility>  // Required for: std::move

#include "editorState.h"
#include "globalState.h"
#include "mapOverview.h"
#include "view.h"

namespace {

// The outlines drawn here are cyan for the selection and pink for the stamp, so the two stay apart
// when both are on the screen.
const SDL_Color kSelectionColour{0, 255, 255, 255};
const SDL_Color kStampColour{255, 128, 255, 255};
constexpr Uint8 kStampAlpha = 140;           // The stamp's cells over the map
// Bounds the draw calls of one frame: 256 by 256 visible cells are still drawn one by one, 257 by
// 256 (65792) become a box.
constexpr int64_t kStampCellsDrawn = 65536;  // More on the screen are shown as one box

std::string cellsText(const CellRect& rect) {
    return DRectSize(rect) + " cells";
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Keys
//-----------------------------------------------------------------------------

ToolKey DDecideToolKey(SDL_Keycode key) {
    // These are keycodes, which follow the keyboard layout, while kPanKeys holds scancodes, which
    // name a position on the keyboard.
    switch (key) {
        case SDLK_r:
            return ToolKey::SelectTool;
        case SDLK_o:
            return ToolKey::Outline;
        case SDLK_g:
            return ToolKey::GridLines;
        case SDLK_DELETE:
            return ToolKey::Erase;
        case SDLK_ESCAPE:
            return ToolKey::Clear;
        default:
            return ToolKey::None;
    }
}

// Does nothing and says nothing when the tool is already off. A selection drag in progress ends
// with the tool, because DToolsRelease looks only at the selecting flag and would otherwise still
// finish it. The finished selection stays, so copy, cut and erase keep working on it.
void DSelectToolOff(Editor* ed) {
    DesignTools& tools = ed->tools;
    if (!tools.selectTool)
        return;
    tools.selectTool = tools.selecting = false;
    DNote(ed, "Select tool off");
}

namespace {

void toggleSelectTool(Editor* ed) {
    DesignTools& tools = ed->tools;
    if (tools.selectTool) {
        DSelectToolOff(ed);
        return;
    }
    DEndDrag(ed);  // Painting stops while the tool is on, and so does the enemy tool
    // The call below is a toggle: without this test it would switch the enemy tool on when it was
    // off.
    if (ed->enemyTool)
        DToggleEnemyTool(ed);
    tools.selectTool = true;
    DNote(ed, "Select tool on");
}

// The selection, cut to the grid as it stands now; false, said, when there is none.
bool selected(Editor* ed, CellRect* rect) {
    *rect = DCutToGrid(ed->tools.selection, DPaintGrid(ed->map));
    // The stored selection may reach past a grid that has shrunk since it was made, so callers
    // must use the cut rectangle. Columns 5 to 9 on a grid whose last column is now 7 give 5 to 7.
    // An empty result counts as no selection, which lets callers rely on at least one cell.
    if (!ed->tools.hasSelection || rect->empty()) {
        DNote(ed, "Nothing selected: R, then drag over the cells");
        return false;
    }
    return true;
}

void eraseSelection(Editor* ed) {
    CellRect rect;
    if (!selected(ed, &rect))
        return;
    // An unfinished stroke or rectangle must become its own step before the erase changes the map,
    // or the history would hold the two out of order.
    DEndDrag(ed);
    ed->history.region(ed->map, DClearRegion(&ed->map, rect, RegionEdit::Erase));
    DNote(ed, "Erased " + cellsText(rect));
}

}  // namespace

void DToolKey(Editor* ed, SDL_Keycode key) {
    DesignTools& tools = ed->tools;
    switch (DDecideToolKey(key)) {
        case ToolKey::SelectTool:
            toggleSelectTool(ed);
            break;
        case ToolKey::Outline:
            tools.outline = !tools.outline;
            DNote(ed, tools.outline ? "Outline rectangles on" : "Outline rectangles off");
            break;
        case ToolKey::GridLines:
            tools.gridLines = !tools.gridLines;
            DNote(ed, tools.gridLines ? "Grid lines on" : "Grid lines off");
            break;
        case ToolKey::Erase:
            eraseSelection(ed);
            break;
        case ToolKey::Clear:
            // One press clears one thing: with a stamp in hand and a selection behind it, the
            // first Escape drops the stamp and the second clears the selection. With neither,
            // nothing is said.
            if (tools.stamping) {
                tools.stamping = false;
                tools.stamp = Stamp{};
                DNote(ed, "Stamp dropped");
            } else if (tools.hasSelection || tools.selecting) {
                // Only the selection goes; the select tool stays on, ready for the next drag.
                tools.hasSelection = tools.selecting = false;
                DNote(ed, "Selection cleared");
            }
            break;
        case ToolKey::None:
            break;
    }
}

void DCopySelection(Editor* ed, bool cut) {
    if (!ed->paintMode || !ed->mapLoaded)
        return;
    CellRect rect;
    if (!selected(ed, &rect))
        return;
    // A changed cell keeps its place in the region in 32 bits.
    if (rect.rows > int64_t{UINT32_MAX} / rect.columns) {
        // The test divides instead of multiplying so that a huge region cannot overflow it, and
        // the divisor is not zero because selected() refuses an empty rectangle. With 65536
        // columns the quotient is 65535, so 65535 rows pass and 65536 are refused.
        DNote(ed, "Cannot copy " + cellsText(rect) + ": more than a stamp can hold");
        return;
    }
    // A rectangle being dragged is painted only when its drag ends, so this comes before the
    // region is read for the text to include it.
    DEndDrag(ed);
    std::size_t enemies = 0;
    const std::string text = DRegionText(ed->map, rect, &enemies);
    // The clipboard is filled before anything is cleared: if that fails, a cut leaves the map as
    // it was and no step is made.
    if (SDL_SetClipboardText(text.c_str()) != 0) {
        DNote(ed, std::string("Cannot copy to the clipboard: ") + SDL_GetError());
        return;
    }
    const std::string what = cellsText(rect) + (enemies ? ", " + DEnemyCount(enemies) : "");
    if (!cut) {
        DNote(ed, "Copied " + what);
        return;
    }
    ed->history.region(ed->map, DClearRegion(&ed->map, rect, RegionEdit::Cut));
    DNote(ed, "Cut " + what);
}

void DStartStamp(Editor* ed) {
    if (!ed->paintMode || !ed->mapLoaded)
        return;
    char* text = SDL_GetClipboardText();  // "" when there is none
    Stamp stamp;
    std::string problem;
    // Parsed into a local stamp, so a clipboard that cannot be read leaves a stamp already in hand
    // untouched. SDL's text belongs to the caller and is freed on both outcomes, after the parse
    // has used it.
    const bool read = text && DReadStamp(text, &stamp, &problem);
    SDL_free(text);
    if (!read) {
        DNote(ed, "Cannot paste: the clipboard holds no map (" +
                      (problem.empty() ? std::string("nothing") : problem) + ")");
        return;
    }
    DEndDrag(ed);
    ed->tools.stamp = std::move(stamp);
    ed->tools.stamping = true;
    DNote(ed, "Stamp of " + std::to_string(ed->tools.stamp.columns) + "x" +
                  std::to_string(ed->tools.stamp.rows) +
                  " cells: click to place it, Escape or right click drops it");
}

//-----------------------------------------------------------------------------
// [SECTION] Mouse
//-----------------------------------------------------------------------------

namespace {

// The cell is where the stamp's first column and row land, and it may lie off the grid. The stamp
// stays in hand afterwards, so each further click places it again.
void placeStamp(Editor* ed, MapCell at) {
    DesignTools& tools = ed->tools;
    const CellRect placed = DStampPlacement(tools.stamp, at, DPaintGrid(ed->map));
    if (placed.empty())
        return;  // Wholly off the grid
    RegionChange paste = DPasteStamp(&ed->map, tools.stamp, at);
    // A refused paste returns before the history sees it, so there is no step to undo.
    if (paste.refusedTiles() != 0) {
        ed->status = "Cannot paste: the map would need " + std::to_string(paste.refusedTiles()) +
                     " tiles, more than memory can hold";
        DNote(ed, ed->status);
        return;
    }
    ed->history.region(ed->map, std::move(paste));
    // The size is that of the part on the grid, but the position is the stamp's own corner: a
    // stamp 4 columns wide that hangs one column over the edge is reported as 3 wide.
    DNote(ed, "Pasted " + cellsText(placed) + " at " + std::to_string(at.column) + ", " +
                  std::to_string(at.row));
}

}  // namespace

// Returns true when the press is used up here. The stamp is asked before the select tool, so with
// both active a left click places the stamp and starts no selection; other buttons are used up as
// well.
bool DToolsPress(Editor* ed, const SDL_MouseButtonEvent& button) {
    DesignTools& tools = ed->tools;
    const MapCell cell = DViewScreenToCell(ed->view, button.x, button.y);
    if (tools.stamping) {
        if (button.button == SDL_BUTTON_LEFT) {
            placeStamp(ed, cell);
        } else if (button.button == SDL_BUTTON_RIGHT) {
            tools.stamping = false;
            tools.stamp = Stamp{};
            DNote(ed, "Stamp dropped");
        }
        return true;
    }
    if (!tools.selectTool)
        return false;
    if (button.button == SDL_BUTTON_LEFT) {
        tools.selecting = true;
        // The start may be off the grid, since the cut waits for the release. Until then the
        // previous selection is kept.
        tools.selectFrom = cell;
    }
    return true;  // Nothing paints while the tool is on
}

void DToolsRelease(Editor* ed, const SDL_MouseButtonEvent& button) {
    DesignTools& tools = ed->tools;
    if (!tools.selecting || button.button != SDL_BUTTON_LEFT)
        return;
    tools.selecting = false;
    const MapCell to = DViewScreenToCell(ed->view, button.x, button.y);
    tools.selection = DCutToGrid(DCellRectOf(tools.selectFrom, to), DPaintGrid(ed->map));
    // A drag wholly off the grid leaves no selection, replacing the earlier one without a message.
    tools.hasSelection = !tools.selection.empty();
    if (tools.hasSelection)
        DNote(ed, "Selected " + cellsText(tools.selection));
}

//-----------------------------------------------------------------------------
// [SECTION] Windows and drawing
//-----------------------------------------------------------------------------

void DTilesSection(Editor* ed) {
    std::string chosen, problem;
    const bool took =
        DTilePalette(&ed->tools.palette, ed->map, ed->history, ed->selectedTile, &chosen, &problem);
    // Joined with the earlier value, since another field may already have claimed the keyboard
    // this frame, and done before the early return so that it counts when no tile is chosen too.
    ed->fieldHasKeyboard = ed->fieldHasKeyboard || ed->tools.palette.findHasKeyboard;
    if (!took)
        return;
    // The palette reports a result with no tile name when the choice was refused; the selected
    // tile then stays.
    if (chosen.empty()) {
        DNote(ed, problem);
        return;
    }
    ed->selectedTile = chosen;
    SDL_Log("Selected tile: %s", ed->selectedTile.c_str());
}

namespace {

// The stamp's cells on the screen, translucent, where the pointer would place it.
void drawStamp(const Editor& ed, MapCell at, int width, int height) {
    const Stamp& stamp = ed.tools.stamp;
    const double side = DViewCellSize(ed.view);
    const ScreenPoint corner = DViewCellToScreen(ed.view, double(at.column), double(at.row));
    int64_t c0, c1, r0, r1;
    // The ranges count from the stamp's own first cell and exclude their end, so only the part on
    // the screen is visited, however large the stamp is.
    DViewVisibleRange(corner.x, side, width, stamp.columns, &c0, &c1);
    DViewVisibleRange(corner.y, side, height, stamp.rows, &r0, &r1);
    SDL_Renderer* renderer = state.renderer;
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
    const PaintGrid grid = DPaintGrid(ed.map);
    if (c0 < c1 && r0 < r1 && (c1 - c0) * (r1 - r0) <= kStampCellsDrawn && side >= 2.0) {
        for (int64_t r = r0; r < r1; ++r) {
            for (int64_t c = c0; c < c1; ++c) {
                if (!DInGrid(grid, MapCell{at.column + c, at.row + r}))
                    continue;  // Cut off: it would not be pasted
                const std::string_view name = stamp.at(c, r);
                // The stamp has no tile here, so the map shows through undimmed.
                if (name.empty())
                    continue;
                const ScreenPoint p =
                    DViewCellToScreen(ed.view, double(at.column + c), double(at.row + r));
                // The far corner is taken from the next cell's position, not by adding the cell
                // size, so neighbouring boxes share exactly the same edge and no seam shows
                // between them.
                const ScreenPoint q =
                    DViewCellToScreen(ed.view, double(at.column + c + 1), double(at.row + r + 1));
                const SDL_FRect box{float(p.x), float(p.y), float(q.x - p.x), float(q.y - p.y)};
                const TileKind kind = DTileKind(name);
                // Textures 0 and 1 are the wall and the floor. Any other kind also gets 1 here,
                // but the test below sends it to the swatch colour.
                const std::size_t id = kind == TileKind::Wall ? 0 : 1;
                if (kind != TileKind::Other && id < state.textures.size()) {
                    SDL_Texture* texture = state.textures[id].texture;
                    SDL_SetTextureAlphaMod(texture, kStampAlpha);
                    SDL_RenderCopyF(renderer, texture, nullptr, &box);
                    // The alpha belongs to the shared texture, not to this one copy, so it is put
                    // back or later drawing with the texture would be translucent too.
                    SDL_SetTextureAlphaMod(texture, 255);
                } else {
                    const SDL_Color colour = DSwatchColour(name);
                    SDL_SetRenderDrawColor(renderer, colour.r, colour.g, colour.b, kStampAlpha);
                    SDL_RenderFillRectF(renderer, &box);
                }
            }
        }
    } else if (c0 < c1 && r0 < r1) {  // Too many to draw one by one: one translucent box
        const ScreenPoint p =
            DViewCellToScreen(ed.view, double(at.column + c0), double(at.row + r0));
        const ScreenPoint q =
            DViewCellToScreen(ed.view, double(at.column + c1), double(at.row + r1));
        const SDL_FRect box{float(p.x), float(p.y), float(q.x - p.x), float(q.y - p.y)};
        SDL_SetRenderDrawColor(renderer, kStampColour.r, kStampColour.g, kStampColour.b, 90);
        SDL_RenderFillRectF(renderer, &box);
    }
    // The outline takes its last cell inclusively, hence the minus 1: a stamp 3 columns wide at
    // column 10 is outlined from 10 to 12. It surrounds the whole stamp, including what the grid
    // would cut off.
    DRenderCellsOutline(ed.view, at,
                        MapCell{at.column + stamp.columns - 1, at.row + stamp.rows - 1}, 2,
                        kStampColour);
}

}  // namespace

void DDrawTools(Editor* ed) {
    const DesignTools& tools = ed->tools;
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    if (tools.selecting) {
        const MapCell to = DViewScreenToCell(ed->view, ed->pointerX, ed->pointerY);
        // Cut in the same way as in DToolsRelease, so the outline shown during the drag is what a
        // release at this point would select.
        const CellRect rect = DCutToGrid(DCellRectOf(tools.selectFrom, to), DPaintGrid(ed->map));
        if (!rect.empty()) {
            DRenderCellsOutline(
                ed->view, rect.first,
                MapCell{rect.first.column + rect.columns - 1, rect.first.row + rect.rows - 1}, 2,
                kSelectionColour);
        }
    } else if (tools.hasSelection) {
        const CellRect& rect = tools.selection;
        DRenderCellsOutline(
            ed->view, rect.first,
            MapCell{rect.first.column + rect.columns - 1, rect.first.row + rect.rows - 1}, 2,
            kSelectionColour);
    }
    // Over a UI window the mouse belongs to the UI, so no stamp is previewed there.
    if (tools.stamping && ed->pointerInWindow && !ImGui::GetIO().WantCaptureMouse) {
        const MapCell at = DViewScreenToCell(ed->view, ed->pointerX, ed->pointerY);
        drawStamp(*ed, at, static_cast<int>(size.x), static_cast<int>(size.y));
    }
}
