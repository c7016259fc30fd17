// The editor's "does the UI use the mouse" question, asked of a real Dear ImGui context with no
// window: the IO is fed by hand and frames run with NewFrame and Render.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>  // Required for: ImGuiContext::NavWindow (one state below)

#include <string>

#include "editorEvents.h"

namespace {

// A context of its own, with one window holding one button, as the editor's windows do.
class HeadlessUi {
public:
    HeadlessUi() : context_(ImGui::CreateContext()) {
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;  // No settings file in the test's directory
        io.DisplaySize = ImVec2(1280, 720);
        io.DeltaTime = 1.0f / 60.0f;
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);  // Builds the font atlas
    }
    ~HeadlessUi() { ImGui::DestroyContext(context_); }
    HeadlessUi(const HeadlessUi&) = delete;
    HeadlessUi& operator=(const HeadlessUi&) = delete;

    // Places on the screen: the button's middle, the window's background, outside the window.
    ImVec2 button() const { return ImVec2((buttonMin_.x + buttonMax_.x) / 2, buttonMin_.y + 5); }
    static ImVec2 background() { return ImVec2(350, 250); }
    static ImVec2 outside() { return ImVec2(900, 600); }

    // Hands the pointer to the UI without a frame, as the platform backend does with an event.
    static void feed(ImVec2 pointer, bool leftDown) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = pointer;
        io.MouseDown[0] = leftDown;
    }
    // One frame with the pointer there.
    void frame(ImVec2 pointer, bool leftDown) {
        feed(pointer, leftDown);
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(100, 100));
        ImGui::SetNextWindowSize(ImVec2(300, 200));
        ImGui::Begin("Map Editor Tools");
        ImGui::Button("Save level file");
        buttonMin_ = ImGui::GetItemRectMin();
        buttonMax_ = ImGui::GetItemRectMax();
        ImGui::End();
        ImGui::Render();
    }
    // A left click there: pressed in one frame, released in the next.
    void click(ImVec2 pointer) {
        frame(pointer, true);
        frame(pointer, false);
    }

private:
    ImGuiContext* context_;
    ImVec2 buttonMin_, buttonMax_;
};

struct Answers {
    bool active, focused, hovered;
};
Answers askTheUi() {
    return {ImGui::IsAnyItemActive(), ImGui::IsWindowFocused(ImGuiFocusedFlags_AnyWindow),
            ImGui::IsAnyItemHovered()};
}

}  // namespace

TEST(EditorUiMouse, EachQueryAnswersForItsOwnStateOfARealUi) {
    struct Case {
        const char* state;
        void (*reach)(HeadlessUi& ui);
        Answers want;
    };
    const Case cases[] = {
        {"the window shown for the first time takes the focus",
         [](HeadlessUi& ui) { ui.frame(HeadlessUi::outside(), false); },
         {false, true, false}},
        {"a click outside took the focus away, the pointer rests outside",
         [](HeadlessUi& ui) { ui.click(HeadlessUi::outside()); },
         {false, false, false}},
        {"a click on the window's background focused it",
         [](HeadlessUi& ui) {
             ui.click(HeadlessUi::outside());
             ui.click(HeadlessUi::background());
         },
         {false, true, false}},
        {"the pointer rests on the button of an unfocused window",
         [](HeadlessUi& ui) {
             ui.click(HeadlessUi::outside());
             ui.frame(ui.button(), false);
             ui.frame(ui.button(), false);
         },
         {false, false, true}},
        {"the button is held down and the pointer left it",
         [](HeadlessUi& ui) {
             ui.click(HeadlessUi::outside());
             ui.frame(ui.button(), false);
             ui.frame(ui.button(), true);
             ui.frame(HeadlessUi::outside(), true);
             ui.frame(HeadlessUi::outside(), true);
         },
         {true, true, false}},
        // The library clears the active item whenever the focus goes through its own calls
        // (SetWindowFocus(nullptr) included), so the focus is taken away in the context's
        // record, and the UI is asked before another frame could set it right again.
        {"the button is held down, the pointer left it and no window has the focus",
         [](HeadlessUi& ui) {
             ui.click(HeadlessUi::outside());
             ui.frame(ui.button(), false);
             ui.frame(ui.button(), true);
             ui.frame(HeadlessUi::outside(), true);
             ui.frame(HeadlessUi::outside(), true);
             ImGui::GetCurrentContext()->NavWindow = nullptr;
         },
         {true, false, false}},
        {"the button is held down under the pointer",
         [](HeadlessUi& ui) {
             ui.frame(ui.button(), false);
             ui.frame(ui.button(), true);
         },
         {true, true, true}},
    };
    for (const Case& c : cases) {
        HeadlessUi ui;
        ui.frame(HeadlessUi::outside(), false);  // A first frame lays the window out
        c.reach(ui);
        const Answers got = askTheUi();
        EXPECT_EQ(got.active, c.want.active) << c.state;
        EXPECT_EQ(got.focused, c.want.focused) << c.state;
        EXPECT_EQ(got.hovered, c.want.hovered) << c.state;
        EXPECT_EQ(DUiUsesMouse(), c.want.active || c.want.focused || c.want.hovered) << c.state;
    }
}

TEST(EditorUiMouse, TheAnswersAreWhatThePreviousFrameLeft) {
    HeadlessUi ui;
    ui.frame(HeadlessUi::outside(), false);
    ui.click(HeadlessUi::outside());
    // A press on the button, handed over but not yet seen by a frame: the UI used no mouse.
    HeadlessUi::feed(ui.button(), true);
    EXPECT_FALSE(DUiUsesMouse());
    ui.frame(ui.button(), true);
    EXPECT_TRUE(DUiUsesMouse());
    // Released and moved away, the focus still with the window the press gave it to.
    ui.frame(HeadlessUi::outside(), false);
    HeadlessUi::feed(HeadlessUi::outside(), true);
    EXPECT_TRUE(DUiUsesMouse()) << "the press outside is not seen before the next frame";
    ui.frame(HeadlessUi::outside(), true);
    ui.frame(HeadlessUi::outside(), false);
    EXPECT_FALSE(DUiUsesMouse()) << "that press took the focus away";
}
