// A map's enemies drawn through the paint mode's view (view.h): a filled disc on the cell of
// every enemy that has one (enemies.h), 60% of the cell's side across and never less than 3
// pixels where cells are below 4, culled to the screen as the tiles are. Drawing needs
// state.renderer; finding and laying out the markers needs none.
#pragma once

#include <SDL.h>

#include <cstddef>  // Required for: std::size_t
#include <cstdint>  // Required for: int64_t, uint64_t
#include <string_view>
#include <vector>

#include "map.h"
#include "mapOverview.h"
#include "view.h"

inline constexpr SDL_Color kEnemyColour{255, 200, 0, 255};
constexpr double kEnemyMarkerShare = 0.6;     // A marker's diameter, as a share of the cell's side
constexpr int kEnemyMarkerMinPixels = 3;      // ... at least, where cells are below ...
constexpr double kEnemyMarkerMinBelow = 4.0;  // ... this many pixels
constexpr double kEnemyLabelsFrom = 24.0;     // Cells at least this many pixels show enemies' types

int DEnemyMarkerDiameter(double cellPixels);  // A marker's diameter in pixels

// An enemy with a cell: enemy index of the map, its type the first typeLength bytes of its value.
struct EnemyMarker {
    MapCell cell;
    std::size_t index = 0;
    std::size_t typeLength = 0;
};
// A marker on the screen: the square it is drawn in.
struct PlacedMarker {
    std::size_t marker = 0;  // Into markers()
    SDL_Rect box;
};

class EnemyMarkers {
public:
    // The map's enemies with a cell in its paint grid (DPaintGrid), found again only when
    // revision (the editor's history's) or the grid differs from the last call's.
    void update(const Map& map, uint64_t revision);

    const std::vector<EnemyMarker>& markers() const { return markers_; }  // By cell, row-major
    uint64_t finds() const { return finds_; }  // Changes whenever the markers are found again

    // The markers that reach a screen of width x height pixels through view, and their shape;
    // laid out again only when the markers, the view or the screen changed.
    void layout(const PaintView& view, int width, int height);
    const std::vector<PlacedMarker>& placed() const { return placed_; }
    // Where every marker's box (placed or not) has its top-left corner in the last layout.
    const std::vector<SDL_Point>& corners() const { return corners_; }
    uint64_t layouts() const { return layouts_; }  // Changes with every new layout
    void draw();                                   // Draws what layout placed

    // A layout of its own for a screen of width x height through view, as layout's rects and
    // corners; drawn with drawRects.
    void layoutFor(const PaintView& view, int width, int height, std::vector<SDL_Rect>* rects,
                   std::vector<SDL_Point>* corners) const;
    static void drawRects(const std::vector<SDL_Rect>& rects);

private:
    void place(const PaintView& view, int width, int height, std::vector<PlacedMarker>* placed,
               std::vector<SDL_Point>* corners) const;
    // What draw fills for the placed markers: each one's rows.
    static void rectsOf(const std::vector<PlacedMarker>& placed, std::vector<SDL_Rect>* rects);

    std::vector<EnemyMarker> markers_;
    bool known_ = false;
    uint64_t revision_ = 0;
    int64_t columns_ = 0, rows_ = 0;
    const void* enemies_ = nullptr;  // The list the markers were found in
    uint64_t finds_ = 0;
    uint64_t layouts_ = 0;
    bool laidOut_ = false;  // placed_ and corners_ hold the layout for:
    PaintView view_;
    int width_ = 0, height_ = 0;
    std::vector<PlacedMarker> placed_;
    std::vector<SDL_Rect> rects_;  // What draw fills, once made for the layout
    bool rectsMade_ = false;
    std::vector<SDL_Point> corners_;  // Each marker's box's corner
};

// The map as paint mode draws it, its overview (mapOverview.h) with the markers over it. Many
// markers cost every renderer far more to draw than the map (SDL fills one rectangle at a time,
// an OpenGL renderer rasterises each apart), so with many of them, once a frame shows what the
// one before it showed or the view only moved, the two are drawn into a picture of the screen,
// which is drawn instead until the tiles, the markers, the zoom or the screen change. Where the
// map comes from the overview the picture reaches kMargin pixels past the screen's edges, and a
// view moved by whole pixels shows it moved, as long as the overview and every marker land on
// the pixels they land on when drawn (checked every frame): else the frame is drawn as it is.
class PaintLayer {
public:
    static constexpr std::size_t kPictureFrom = 512;  // Markers on the screen that make one
    static constexpr int kMargin = 64;                // Pixels the picture reaches past the screen

    explicit PaintLayer(SDL_Color background) : overview_(background), background_(background) {}
    ~PaintLayer();
    PaintLayer(const PaintLayer&) = delete;
    PaintLayer& operator=(const PaintLayer&) = delete;

    // As MapOverview's: the map's tiles changed, all of them or these cells.
    void invalidate();
    void update(const Map& map, const std::vector<uint64_t>& cells);
    // Draws the map through the view on a screen of width x height (the renderer's scale
    // applied, as for the overview) and, over it, the markers as last laid out.
    void draw(const Map& map, const PaintView& view, int width, int height, EnemyMarkers* markers);
    bool drewPicture() const { return drewPicture_; }  // The last draw drew the picture
    int pictureMargin() const { return margin_; }      // The margin of the picture last made

private:
    // What a frame shows: the tiles, the markers, the view, the screen
    struct Key {
        uint64_t changes = 0, finds = 0;
        const void* markers = nullptr;
        PaintView view;
        int width = 0, height = 0;
        float scaleX = 0.0f, scaleY = 0.0f;
        bool operator==(const Key& other) const;
        bool sameButOrigin(const Key& other) const;  // Only the view's origin may differ
    };
    enum class Fit { Shows, Misplaced, Other };  // What the picture is to a frame

    void release();
    void copyPicture(bool wanted);
    Fit fit(const Map& map, const Key& key, const EnemyMarkers& markers, int* sx, int* sy) const;
    // Made for a still frame, or for a moved one where the picture can have its margin.
    bool makePicture(const Map& map, const Key& key, const EnemyMarkers& markers, bool software,
                     bool still);

    MapOverview overview_;
    SDL_Color background_;
    uint64_t changes_ = 0;                      // Changes with every change of the tiles
    Key last_;                                  // The last frame's
    SDL_Texture* picture_ = nullptr;            // Drawn into
    SDL_Texture* copy_ = nullptr;               // Uploaded from it, where that draws faster
    int pictureWidth_ = 0, pictureHeight_ = 0;  // In the renderer's output pixels
    bool pictureValid_ = false;
    Key pictured_;  // The frame the picture was made for
    int margin_ = 0;
    PaintView pictureView_;                  // The view it was drawn through: pictured_'s moved
    std::vector<SDL_Rect> pictureRects_;     // The markers in it ...
    std::vector<SDL_Point> pictureCorners_;  // ... and their boxes' corners
    bool drewPicture_ = false;
};
