// The map editor: set-up, the main loop and clean-up. What the events do is in editorEvents,
// the windows and the drawing in editorWindows, the state they share in editorState.

#include "mapEditor.h"

#include <imgui.h>
#include <imgui_impl_sdl.h>
#include <imgui_impl_sdlrenderer.h>

#include <cstdio>  // Required for: printf
#include <memory>  // Required for: std::unique_ptr

#include "dravel.h"
#include "editorEvents.h"
#include "editorState.h"
#include "editorWindows.h"

//-----------------------------------------------------------------------------
// [SECTION] Editor: setup, main loop, cleanup
//-----------------------------------------------------------------------------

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

    // Editor state. The overview's textures go before the renderer does.
    auto editor = std::make_unique<Editor>();
    Editor* ed = editor.get();
    ed->window = window;

    DRunBoostrap();
    DRestoreUnsavedWork(ed);

    // Main loop
    while (!ed->done) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            ImGui_ImplSDL2_ProcessEvent(&event);
            DHandleEditorEvent(ed, event);
        }
        DKeepUnsavedWork(ed);
        if (ed->playing) {
            ed->playViewport = DStepViewport(SDL_GetKeyboardState(nullptr), ed->playViewport);
        } else {
            DPanWithKeys(ed);
        }

        // Start the Dear ImGui frame
        ImGui_ImplSDLRenderer_NewFrame();
        ImGui_ImplSDL2_NewFrame();
        ImGui::NewFrame();
        DEditorWindows(ed);
        ImGui::Render();

        // Rendering
        DDrawEditorFrame(ed);
    }

    // Cleanup
    DFinishUnsavedWork(ed);
    editor.reset();
    ImGui_ImplSDLRenderer_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
    SDL_DestroyRenderer(state.renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return true;
}
