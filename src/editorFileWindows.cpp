// Index of this file:
// [SECTION] The recent files
// [SECTION] Save as
// [SECTION] Open map

#include "editorFileWindows.h"

#include <imgui.h>
#include <imgui_stdlib.h>  // Required for: ImGui::InputText on std::string

#include <filesystem>  // Required for: std::filesystem::path
#include <vector>

#include "editorFiles.h"
#include "stateFolder.h"

namespace {

constexpr const char* kRecentFileName = "recent-maps";  // In the state folder
constexpr int kOpenRowsShown = 10;                      // The list scrolls beyond this many
const ImVec4 kQuestionColour(0.8f, 0.0f, 0.0f, 1.0f);   // As the map windows' refusals

// Where the recent files are kept, or "" without a state folder.
std::string recentFile() {
    const std::string folder = DStateFolder();
    return folder.empty() ? "" : folder + "/" + kRecentFileName;
}

// The recent files, read from the state folder the first time they are asked for.
std::vector<std::string>& recent(Editor* ed) {
    FileWindows& files = ed->files;
    if (!files.recentRead) {
        files.recentRead = true;
        const std::string file = recentFile();
        if (!file.empty())
            files.recent = DReadRecentFiles(file);
    }
    return files.recent;
}

// A window of these two in the middle of the screen, above the map, with the keyboard's focus
// when it has just opened.
void beginFileWindow(Editor* ed, const char* title, bool* open, bool appearing) {
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    ImGui::SetNextWindowPos(ImVec2(size.x * 0.5f, size.y * 0.5f), ImGuiCond_Appearing,
                            ImVec2(0.5f, 0.5f));
    if (appearing)
        ImGui::SetNextWindowFocus();
    ImGui::Begin(title, open,
                 ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoCollapse |
                     ImGuiWindowFlags_NoSavedSettings);
    ed->aboveMap.push_back(ImGui::GetWindowDrawList());
}

// A question or a failure, in red under the field.
void redLine(const std::string& text) {
    ImGui::PushStyleColor(ImGuiCol_Text, kQuestionColour);
    ImGui::TextUnformatted(text.c_str());
    ImGui::PopStyleColor();
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] The recent files
//-----------------------------------------------------------------------------

void DRememberFile(Editor* ed, const std::string& path) {
    if (path.empty())
        return;
    std::vector<std::string>& files = recent(ed);
    files = DRememberRecent(files, DAbsolutePath(path));
    const std::string file = recentFile();
    std::string reason = "neither XDG_STATE_HOME nor HOME is set";
    if ((file.empty() || !DWriteRecentFiles(file, files, &reason)) && !ed->files.recentFailed) {
        ed->files.recentFailed = true;  // Said once: editing goes on without them
        SDL_Log("Cannot keep the recent files in %s: %s",
                file.empty() ? "the state folder" : file.c_str(), reason.c_str());
    }
}

void DCloseFileWindows(Editor* ed) {
    ed->files.saveAs.open = false;
    ed->files.open.open = false;
}

//-----------------------------------------------------------------------------
// [SECTION] Save as
//-----------------------------------------------------------------------------

void DShowSaveAs(Editor* ed) {
    DCloseMapWindows(ed);
    DCloseFileWindows(ed);
    SaveAsWindow& window = ed->files.saveAs;
    window.open = window.focus = true;
    window.path = ed->levelPath;
    window.question = ReplaceQuestion{};
    window.problem.clear();
}

namespace {

// Enter or "Save": the map written to the window's path, which the path field then holds; a
// file that is not the map's own is replaced only at the second Enter.
void saveAs(Editor* ed) {
    SaveAsWindow& window = ed->files.saveAs;
    if (!DMayReplace(&window.question, window.path,
                     DHoldsOtherFile(window.path, ed->history.path()))) {
        window.focus = true;  // For the Enter that answers
        return;
    }
    const std::string before = ed->levelPath;
    ed->levelPath = window.path;
    if (DSaveEditorMap(ed)) {
        SDL_Log("%s", ed->status.c_str());  // "Saved to PATH", beside the writer's own line
        window.open = false;
    } else {
        ed->levelPath = before;  // The window stays, saying why, for another path
        window.problem = ed->status;
        window.focus = true;
    }
}

void saveAsWindow(Editor* ed) {
    SaveAsWindow& window = ed->files.saveAs;
    if (!window.open)
        return;
    beginFileWindow(ed, "Save as", &window.open, window.focus);
    if (window.focus)
        ImGui::SetKeyboardFocusHere();
    window.focus = false;
    ImGui::SetNextItemWidth(ImGui::GetFontSize() * 30);
    // Selected whole when it takes the keyboard, so that typing replaces it.
    bool save =
        ImGui::InputText("##Save as path", &window.path,
                         ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll);
    ed->fieldHasKeyboard = ed->fieldHasKeyboard || ImGui::IsItemActive();
    if (!window.question.path.empty() && window.question.path == window.path)
        redLine(DReplaceQuestionText(window.path));
    else if (!window.problem.empty())
        redLine(window.problem);
    save |= ImGui::Button("Save");
    ImGui::SameLine(0.0f, -1.0f);
    if (ImGui::Button("Cancel"))
        window.open = false;
    ImGui::End();
    if (save && window.open)
        saveAs(ed);
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Open map
//-----------------------------------------------------------------------------

void DShowOpenMap(Editor* ed) {
    DCloseMapWindows(ed);
    DCloseFileWindows(ed);
    OpenWindow& window = ed->files.open;
    window.open = window.focus = true;
    window.filter.clear();
    window.choice = 0;
    std::vector<std::string> found;
    if (!ed->levelPath.empty())
        found = DMapFilesIn(std::filesystem::path(ed->levelPath).parent_path().string());
    for (const std::string& path : DMapFilesIn("maps"))
        found.push_back(path);
    std::vector<std::string> shown;
    for (const std::string& path : recent(ed))
        shown.push_back(DShownPath(path));
    window.list = DOpenList(shown, found, DPathExists);
}

namespace {

// What Up and Down in the filter field move.
struct Choice {
    std::size_t* choice;
    std::size_t count;
};

int moveChoice(ImGuiInputTextCallbackData* data) {
    if (data->EventFlag == ImGuiInputTextFlags_CallbackHistory) {
        auto* choice = static_cast<Choice*>(data->UserData);
        const int step = data->EventKey == ImGuiKey_UpArrow ? -1 : 1;
        *choice->choice = DMoveChoice(*choice->choice, step, choice->count);
    }
    return 0;
}

// Enter or a double click: the map at path loaded, as "Load .map file" loads the path field's.
void openMap(Editor* ed, const std::string& path) {
    ed->files.open.open = false;
    ed->levelPath = path;
    DEndDrag(ed);
    DLoadEditorMap(ed);
    DMapReshaped(ed);
}

void openMapWindow(Editor* ed) {
    OpenWindow& window = ed->files.open;
    if (!window.open)
        return;
    beginFileWindow(ed, "Open map", &window.open, window.focus);
    const std::vector<std::string> matches = DOpenMatches(window.list, window.filter);
    if (window.focus)
        ImGui::SetKeyboardFocusHere();
    window.focus = false;
    const std::string filter = window.filter;
    const std::size_t choice = window.choice;
    Choice moved{&window.choice, matches.size()};
    ImGui::SetNextItemWidth(ImGui::GetFontSize() * 30);
    // Up and Down are the list's: the field takes them from the UI's keyboard navigation.
    bool open =
        ImGui::InputText("Filter", &window.filter,
                         ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackHistory,
                         moveChoice, &moved);
    ed->fieldHasKeyboard = ed->fieldHasKeyboard || ImGui::IsItemActive();
    if (window.filter != filter)
        window.choice = 0;  // A new filter: its first match
    if (window.choice >= matches.size())
        window.choice = 0;
    std::string chosen = window.choice < matches.size() ? matches[window.choice] : "";
    if (matches.empty()) {
        ImGui::TextUnformatted(window.list.empty() ? "No .map files here or in maps/"
                                                   : "No file matches");
    } else {
        const float row = ImGui::GetTextLineHeightWithSpacing();
        const int rows = static_cast<int>(std::min<std::size_t>(matches.size(), kOpenRowsShown));
        ImGui::BeginChild("##Open list", ImVec2(ImGui::GetFontSize() * 30, rows * row));
        ed->aboveMap.push_back(ImGui::GetWindowDrawList());  // A list of its own, above too
        for (std::size_t k = 0; k < matches.size(); ++k) {
            if (ImGui::Selectable(matches[k].c_str(), k == window.choice,
                                  ImGuiSelectableFlags_AllowDoubleClick)) {
                window.choice = k;
                chosen = matches[k];
                open |= ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
                window.focus = true;  // The filter takes the keyboard back, for Enter
            }
            if (k == window.choice && window.choice != choice)
                ImGui::SetScrollHereY();  // Moved with Up or Down: kept in sight
        }
        ImGui::EndChild();
    }
    if (ImGui::Button("Open"))
        open = true;
    ImGui::SameLine(0.0f, -1.0f);
    if (ImGui::Button("Cancel"))
        window.open = false;
    ImGui::End();
    if (open && window.open && !chosen.empty())
        openMap(ed, chosen);
    else if (open && window.open)
        window.focus = true;  // Nothing to open: the filter keeps the keyboard
}

}  // namespace

void DFileWindows(Editor* ed) {
    saveAsWindow(ed);
    openMapWindow(ed);
}
