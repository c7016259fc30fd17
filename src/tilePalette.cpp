/*
 * Draws the searchable list of tile names and reports the one picked. Each frame DTilePalette()
 * brings the counts up to date, filters them by the find text and draws only the rows in view,
 * with a texture or a colour computed from the name beside each. A name is picked by clicking its
 * row or by pressing Enter in the find field, which goes through DFindChoice(). The counts must be
 * updated before either reads them.
 */
#include "tilePalette.h"

#include <imgui.h>
#include <imgui_stdlib.h>  // Required for: ImGui::InputText on std::string

#include <algorithm>  // Required for: std::min
#include <cctype>     // Required for: std::tolower
#include <cstdint>    // Required for: uint32_t, int64_t
#include <vector>

#include "globalState.h"

SDL_Color DSwatchColour(std::string_view name) {
    uint32_t hash = 2166136261u;  // FNV-1a
    for (const char c : name)
        hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    // A bright colour from a hue: one channel full, one low, one between.
    const int hue = static_cast<int>(hash % 360);
    // The middle channel runs from 60 to 251 within each sixth of the hue range. Hue 90 is in
    // sector 1 with remainder 30: 30 * 195 / 60 is 97, so x is 157 and the colour is {157, 255,
    // 60}.
    const int x = 60 + (hue % 60) * 195 / 60;
    const Uint8 lo = 60, hi = 255, mid = static_cast<Uint8>(x);
    switch (hue / 60) {
        case 0:
            return SDL_Color{hi, mid, lo, 255};
        case 1:
            return SDL_Color{mid, hi, lo, 255};
        case 2:
            return SDL_Color{lo, hi, mid, 255};
        case 3:
            return SDL_Color{lo, mid, hi, 255};
        case 4:
            return SDL_Color{mid, lo, hi, 255};
        default:
            return SDL_Color{hi, lo, mid, 255};
    }
}

// Looks for find at each position of name, ignoring case, so "oo" matches "FLOOR". An empty find
// matches every name at position 0.
bool DPaletteMatches(std::string_view name, std::string_view find) {
    if (find.size() > name.size())
        return false;
    // std::tolower is undefined for negative values other than EOF, which a plain char can give
    // for non-ASCII bytes; hence the cast.
    const auto lower = [](char c) { return std::tolower(static_cast<unsigned char>(c)); };
    for (std::size_t at = 0; at + find.size() <= name.size(); ++at) {
        std::size_t k = 0;
        while (k < find.size() && lower(name[at + k]) == lower(find[k]))
            ++k;
        if (k == find.size())
            return true;
    }
    return false;
}

bool DFindChoice(TileCounts* counts, const std::string& find, std::string* chosen,
                 std::string* problem) {
    // Held names come first, in the order of entries(): find itself is taken only when none of
    // them contains it.
    for (const TileCounts::Entry* entry : counts->entries()) {
        if (DPaletteMatches(entry->first, find)) {
            *chosen = entry->first;
            return true;
        }
    }
    // An empty find gets here only when no names are held, since it matches any name. On refusal
    // *chosen is left as it was and only *problem is set.
    const std::string_view why = find.empty() ? "is empty" : DMapValueProblem(find);
    if (!why.empty()) {
        *problem = "Tile name '" + find + "' " + std::string(why);
        return false;
    }
    *chosen = find;
    return true;
}

namespace {

// A name's picture, a square of side pixels: its texture, or its swatch.
void picture(std::string_view name, float side) {
    const TileKind kind = DTileKind(name);
    // Other also gets 1 here, but the next test keeps it from using that texture. A wall or floor
    // whose texture is not loaded falls back to the swatch.
    const std::size_t id = kind == TileKind::Wall ? 0 : 1;
    if (kind != TileKind::Other && id < state.textures.size() && state.textures[id].texture) {
        ImGui::Image(static_cast<ImTextureID>(state.textures[id].texture), ImVec2(side, side));
        return;
    }
    const SDL_Color colour = DSwatchColour(name);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::GetWindowDrawList()->AddRectFilled(at, ImVec2(at.x + side, at.y + side),
                                              IM_COL32(colour.r, colour.g, colour.b, 255));
    // Drawing through the draw list does not move the cursor; the dummy item takes up the square's
    // space, so that the name lands beside it.
    ImGui::Dummy(ImVec2(side, side));
}

}  // namespace

bool DTilePalette(TilePalette* palette, const Map& map, const EditHistory& history,
                  const std::string& selected, std::string* chosen, std::string* problem) {
    // Cleared before the early return, so that a collapsed section never keeps a claim on the
    // keyboard from an earlier frame.
    palette->findHasKeyboard = false;
    // Closed at first, as "Controls": opened, the tools window grows over the map.
    if (!ImGui::CollapsingHeader("Tiles"))
        return false;
    bool took = false;
    ImGui::TextUnformatted("Find");
    ImGui::SameLine(0.0f, -1.0f);
    ImGui::SetNextItemWidth(ImGui::GetFontSize() * 10);
    const bool enter =
        ImGui::InputText("##Find tile", &palette->find, ImGuiInputTextFlags_EnterReturnsTrue);
    // Asks about the item submitted last, so this has to come straight after the InputText.
    palette->findHasKeyboard = ImGui::IsItemActive();
    palette->counts.update(map, history);
    if (enter) {
        took = true;
        // A refused name still returns true from DTilePalette(): the caller tells it by the empty
        // *chosen, with the reason in *problem.
        if (!DFindChoice(&palette->counts, palette->find, chosen, problem))
            chosen->clear();
    }
    // The names held that match, and the selected one even where no cell holds it yet.
    std::vector<std::pair<const std::string*, int64_t>> shown;
    bool selectedShown = false;
    for (const TileCounts::Entry* entry : palette->counts.entries()) {
        if (DPaletteMatches(entry->first, palette->find)) {
            shown.emplace_back(&entry->first, entry->second);
            selectedShown = selectedShown || entry->first == selected;
        }
    }
    if (!selectedShown && !selected.empty() && palette->counts.count(selected) == 0 &&
        DPaletteMatches(selected, palette->find)) {
        shown.emplace_back(&selected, 0);
    }
    const float row = ImGui::GetFrameHeightWithSpacing();
    const int rows = static_cast<int>(std::min<std::size_t>(shown.size(), kPaletteRowsShown));
    // ImGui takes a child height of 0 as all the space left, so an empty list must return before
    // BeginChild.
    if (rows == 0) {
        ImGui::TextUnformatted("No tile matches");
        return took;
    }
    ImGui::BeginChild("##TileList", ImVec2(0.0f, rows * row));
    const float side = ImGui::GetFrameHeight();
    ImGuiListClipper clipper;
    // The clipper works out the visible range from this fixed height, so each row must be exactly
    // that tall: picture and selectable are one frame height, and item spacing makes up the rest.
    clipper.Begin(static_cast<int>(shown.size()), row);
    while (clipper.Step()) {
        for (int k = clipper.DisplayStart; k < clipper.DisplayEnd; ++k) {
            const std::string& name = *shown[k].first;
            ImGui::PushID(k);
            picture(name, side);
            ImGui::SameLine();
            const std::string label = name + "  " + std::to_string(shown[k].second);
            if (ImGui::Selectable(label.c_str(), name == selected, 0, ImVec2(0.0f, side))) {
                *chosen = name;
                took = true;
            }
            ImGui::PopID();
        }
    }
    // EndChild is due whatever BeginChild returned, so nothing may leave the function between the
    // two.
    ImGui::EndChild();
    return took;
}
