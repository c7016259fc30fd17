// Index of this file:
// [SECTION] Mouse rule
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

void DApplyClick(Map* map, ClickAction action, const std::string& selectedTile) {
    if (action == ClickAction::PlaceTile)
        map->tiles.push_back(selectedTile);
    if (action == ClickAction::RemoveTile && !map->tiles.empty())
        map->tiles.pop_back();
}

//-----------------------------------------------------------------------------
// [SECTION] Editor: setup, main loop, cleanup
//-----------------------------------------------------------------------------

namespace {

const char* const kTileNames[] = {"WALL", "FLOOR"};

// Asked when a mouse button goes down, before the UI has seen the press: the answers describe
// the UI as the previous frame left it. Stops at the first true answer.
bool uiUsesMouse() {
    return ImGui::IsAnyItemActive() || ImGui::IsWindowFocused(ImGuiFocusedFlags_AnyWindow) ||
           ImGui::IsAnyItemHovered();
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

    DRunBoostrap();

    // Main loop
    bool done = false;
    while (!done) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            ImGui_ImplSDL2_ProcessEvent(&event);
            switch (event.type) {
                case SDL_MOUSEBUTTONDOWN:
                    DApplyClick(&map,
                                DDecideClick(uiUsesMouse(), placeOnClick, event.button.button),
                                selectedTile);
                    break;
                case SDL_KEYDOWN:
                    // Seen whatever the UI does with the key, the path field included.
                    SDL_Log("Got key down");
                    if (event.key.keysym.scancode == SDL_SCANCODE_PAGEDOWN) {
                        placeOnClick = !placeOnClick;
                        SDL_Log("Toggled place tile on click");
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

        ImGui::Begin("Dravel Map Editor");
        ImGui::TextUnformatted(
            "The Dravel map editor outputs .map files which can be loaded by dravel");
        ImGui::InputText("##Level file path", &levelPath);
        ImGui::SameLine(0.0f, -1.0f);
        if (ImGui::Button("Load .map file")) {
            std::string readError;
            map = DLoadMapFromFile(levelPath, &readError);
            mapLoaded = true;
            if (levelPath.empty()) {
                status = "New, empty map";
            } else if (!readError.empty()) {
                status =
                    "Could not read " + levelPath + ": " + readError + "; editing a new, empty map";
            } else {
                status.clear();
            }
        }
        ImGui::End();

        if (mapLoaded) {
            ImGui::Begin("Map Editor Tools");
            ImGui::TextUnformatted("Keybinds:");
            ImGui::TextUnformatted("PageDown : Toggle place tile on click");
            if (ImGui::Button("Save level file")) {
                std::string saveError;
                if (DSaveMapToFile(&map, levelPath, &saveError)) {
                    status = "Saved to " + levelPath;
                } else {
                    status = "Could not save to " + levelPath + ": " + saveError;
                }
            }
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
