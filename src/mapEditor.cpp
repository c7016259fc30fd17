// Index of this file:
// [SECTION] Mouse rule
// [SECTION] Shortcuts
// [SECTION] Editor: setup, main loop, cleanup

#include "mapEditor.h"

#include <imgui.h>
#include <imgui_impl_sdl.h>
#include <imgui_impl_sdlrenderer.h>
#include <imgui_stdlib.h>  // Required for: ImGui::InputText on std::string

#include <cstdio>  // Required for: printf

#include "dravel.h"

//-----------------------------------------------------------------------------
// [SECTION] Mouse rule
//-----------------------------------------------------------------------------

ClickAction DDecideClick(bool uiUsesMouse, bool placeOnClick, Uint8 button) {
    if (uiUsesMouse || !placeOnClick)
        return ClickAction::None;
    if (button == SDL_BUTTON_LEFT)
        return ClickAction::PlaceTile;
    if (button == SDL_BUTTON_RIGHT)
        return ClickAction::RemoveTile;
    return ClickAction::None;
}

void DApplyClick(EditHistory* history, Map* map, ClickAction action,
                 const std::string& selectedTile) {
    if (action == ClickAction::PlaceTile)
        history->place(map, selectedTile);
    if (action == ClickAction::RemoveTile)
        history->remove(map);  // Removes nothing, and is no step, when there is no tile
}

namespace {
bool anyWindowFocused() {
    return ImGui::IsWindowFocused(ImGuiFocusedFlags_AnyWindow);
}
}  // namespace

const UiMouseQueries kImGuiMouseQueries = {ImGui::IsAnyItemActive, anyWindowFocused,
                                           ImGui::IsAnyItemHovered};

bool DUiUsesMouse(const UiMouseQueries& queries) {
    return queries.anyItemActive() || queries.anyWindowFocused() || queries.anyItemHovered();
}

bool DUiUsesMouse() {
    return DUiUsesMouse(kImGuiMouseQueries);
}

//-----------------------------------------------------------------------------
// [SECTION] Shortcuts
//-----------------------------------------------------------------------------

KeyCommand DDecideKey(SDL_Keycode key, Uint16 modifiers, bool textFieldHasKeyboard) {
    if (!(modifiers & KMOD_CTRL))
        return KeyCommand::None;
    if (key == SDLK_s)
        return KeyCommand::Save;
    if (textFieldHasKeyboard)
        return KeyCommand::None;
    if (key == SDLK_z)
        return modifiers & KMOD_SHIFT ? KeyCommand::Redo : KeyCommand::Undo;
    if (key == SDLK_y)
        return KeyCommand::Redo;
    return KeyCommand::None;
}

//-----------------------------------------------------------------------------
// [SECTION] Editor: setup, main loop, cleanup
//-----------------------------------------------------------------------------

namespace {

const char* const kTileNames[] = {"WALL", "FLOOR"};

// Where the two UI windows start when the settings file has no place for them: on the right
// half of the window, clear of a map drawn from the top-left corner up to the middle.
constexpr float kWindowMargin = 20.0f;
constexpr float kToolsWindowTop = 120.0f;  // Below the main window's fitted height

void undoStep(EditHistory* history, Map* map) {
    std::string what;
    if (history->undo(map, &what)) {
        SDL_Log("Undid %s", what.c_str());
    } else {
        SDL_Log("Nothing to undo");
    }
}

void redoStep(EditHistory* history, Map* map) {
    std::string what;
    if (history->redo(map, &what)) {
        SDL_Log("Redid %s", what.c_str());
    } else {
        SDL_Log("Nothing to redo");
    }
}

}  // namespace

bool runMapEditor() {
    // Setup SDL
    if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) {
        printf("Error: %s\n", SDL_GetError());
        return false;
    }
    SDL_SetHint(SDL_HINT_IME_SHOW_UI, "1");

    // Setup window and renderer
    SDL_Window* window = SDL_CreateWindow(
        "Dear ImGui SDL2+SDL_Renderer example", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
        1280, 720, static_cast<SDL_WindowFlags>(SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI));
    state.renderer =
        SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    if (state.renderer == nullptr) {
        SDL_Log("Error creating SDL_Renderer!");
        if (window)
            SDL_DestroyWindow(window);
        SDL_Quit();
        return false;
    }

    // Setup Dear ImGui context, style and backends
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
    ImGui::StyleColorsLight();
    ImGui_ImplSDL2_InitForSDLRenderer(window);
    ImGui_ImplSDLRenderer_Init(state.renderer);

    // Editor state
    std::string levelPath;
    bool mapLoaded = false;
    bool placeOnClick = false;
    Map map;
    std::string selectedTile = kTileNames[0];
    std::string status;  // Outcome of the last load or save, shown under the save button
    EditHistory history;
    // Whether the path field was active at the end of the last frame. (The IO record's
    // WantTextInput says the same one frame later.)
    bool pathFieldHasKeyboard = false;

    // "Save level file" and Ctrl+S
    auto saveMap = [&]() {
        std::string saveError;
        if (DSaveMapToFile(&map, levelPath, &saveError)) {
            status = "Saved to " + levelPath;
        } else {
            status = "Could not save to " + levelPath + ": " + saveError;
        }
    };

    DRunBoostrap();

    // Main loop
    bool done = false;
    while (!done) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            ImGui_ImplSDL2_ProcessEvent(&event);
            switch (event.type) {
                case SDL_MOUSEBUTTONDOWN:
                    DApplyClick(&history, &map,
                                DDecideClick(DUiUsesMouse(), placeOnClick, event.button.button),
                                selectedTile);
                    break;
                case SDL_KEYDOWN:
                    // Seen whatever the UI does with the key, the path field included.
                    SDL_Log("Got key down");
                    if (event.key.keysym.scancode == SDL_SCANCODE_PAGEDOWN) {
                        placeOnClick = !placeOnClick;
                        SDL_Log("Toggled place tile on click");
                    }
                    // The path field keeps Ctrl+Z and Ctrl+Y for its own text while it has
                    // the keyboard.
                    switch (DDecideKey(event.key.keysym.sym, event.key.keysym.mod,
                                       pathFieldHasKeyboard)) {
                        case KeyCommand::Undo:
                            undoStep(&history, &map);
                            break;
                        case KeyCommand::Redo:
                            redoStep(&history, &map);
                            break;
                        case KeyCommand::Save:
                            if (mapLoaded)  // As the save button, which comes with the load
                                saveMap();
                            break;
                        case KeyCommand::None:
                            break;
                    }
                    break;
                case SDL_QUIT:
                    done = true;
                    break;
                case SDL_WINDOWEVENT:
                    if (event.window.event == SDL_WINDOWEVENT_CLOSE &&
                        event.window.windowID == SDL_GetWindowID(window)) {
                        done = true;
                    }
                    break;
                default:
                    break;
            }
        }

        // Start the Dear ImGui frame
        ImGui_ImplSDLRenderer_NewFrame();
        ImGui_ImplSDL2_NewFrame();
        ImGui::NewFrame();

        const float rightHalf = io.DisplaySize.x * 0.5f + kWindowMargin;
        ImGui::SetNextWindowPos(ImVec2(rightHalf, kWindowMargin), ImGuiCond_FirstUseEver);
        ImGui::Begin("Dravel Map Editor");
        ImGui::TextUnformatted(
            "The Dravel map editor outputs .map files which can be loaded by dravel");
        ImGui::InputText("##Level file path", &levelPath);
        pathFieldHasKeyboard = ImGui::IsItemActive();
        ImGui::SameLine(0.0f, -1.0f);
        if (ImGui::Button("Load .map file")) {
            std::string readError;
            history.load(&map, DLoadMapFromFile(levelPath, &readError), levelPath);
            mapLoaded = true;
            if (levelPath.empty()) {
                status = "New, empty map";
            } else if (!readError.empty() && map == Map{}) {
                status =
                    "Could not read " + levelPath + ": " + readError + "; editing a new, empty map";
            } else if (!readError.empty()) {  // A read error part way: the lines before it
                status = "Could not read all of " + levelPath + ": " + readError +
                         "; editing the part before the error";
            } else {
                status.clear();
            }
        }
        ImGui::End();

        if (mapLoaded) {
            ImGui::SetNextWindowPos(ImVec2(rightHalf, kToolsWindowTop), ImGuiCond_FirstUseEver);
            ImGui::Begin("Map Editor Tools");
            ImGui::TextUnformatted("Keybinds:");
            ImGui::TextUnformatted("PageDown : Toggle place tile on click");
            if (ImGui::Button("Save level file"))
                saveMap();
            if (!status.empty())
                ImGui::TextUnformatted(status.c_str());
            ImGui::TextUnformatted("Selected tile");
            ImGui::SameLine(0.0f, -1.0f);
            if (ImGui::BeginCombo("##EditorSelectedTile", selectedTile.c_str())) {
                for (const char* name : kTileNames) {
                    const bool isSelected = selectedTile == name;
                    if (ImGui::Selectable(name, isSelected)) {
                        selectedTile = name;
                        SDL_Log("Selected tile: %s", name);
                    }
                    if (isSelected)
                        ImGui::SetItemDefaultFocus();
                }
                ImGui::EndCombo();
            }
            ImGui::TextUnformatted("Ctrl+Z : Undo   Ctrl+Y : Redo   Ctrl+S : Save");
            ImGui::End();
        }

        // Rendering: the UI first, then the map over it
        ImGui::Render();
        SDL_RenderSetScale(state.renderer, io.DisplayFramebufferScale.x,
                           io.DisplayFramebufferScale.y);
        SDL_SetRenderDrawColor(state.renderer, 114, 140, 153, 255);
        SDL_RenderClear(state.renderer);
        ImGui_ImplSDLRenderer_RenderDrawData(ImGui::GetDrawData());
        if (mapLoaded)
            DRenderMap(&map);
        SDL_RenderPresent(state.renderer);
    }

    // Cleanup
    ImGui_ImplSDLRenderer_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
    SDL_DestroyRenderer(state.renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return true;
}
