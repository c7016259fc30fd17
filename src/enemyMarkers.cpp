#include "enemyMarkers.h"

#include <algorithm>  // Required for: std::max
#include <cmath>      // Required for: std::lround, std::sqrt, std::floor, std::round

#include "globalState.h"
#include "enemies.h"
#include "paint.h"

int DEnemyMarkerDiameter(double cellPixels) {
    int diameter = static_cast<int>(std::lround(cellPixels * kEnemyMarkerShare));
    if (cellPixels < kEnemyMarkerMinBelow)
        diameter = std::max(diameter, kEnemyMarkerMinPixels);
    return std::max(diameter, 1);
}

void EnemyMarkers::update(const Map& map, uint64_t revision) {
    const PaintGrid grid = DPaintGrid(map);
    if (known_ && revision == revision_ && grid.columns == columns_ && grid.rows == rows_ &&
        enemies_ == &map.enemies) {
        return;
    }
    known_ = true;
    laidOut_ = false;
    ++finds_;
    revision_ = revision;
    columns_ = grid.columns;
    rows_ = grid.rows;
    enemies_ = &map.enemies;
    markers_.clear();
    for (std::size_t k = 0; k < map.enemies.size(); ++k) {
        EnemyPlace place;
        if (DEnemyPlace(map.enemies[k], grid.columns, grid.rows, &place))
            markers_.push_back(EnemyMarker{place.cell, k, place.type.size()});
    }
    // In the order of their cells, so that drawing them walks the screen from top to bottom
    // (many markers draw far faster so than scattered); those of a cell keep their order.
    std::stable_sort(markers_.begin(), markers_.end(),
                     [](const EnemyMarker& a, const EnemyMarker& b) {
                         return a.cell.row != b.cell.row ? a.cell.row < b.cell.row
                                                         : a.cell.column < b.cell.column;
                     });
}

void EnemyMarkers::layout(const PaintView& view, int width, int height) {
    if (laidOut_ && view == view_ && width == width_ && height == height_)
        return;
    laidOut_ = true;
    ++layouts_;
    view_ = view;
    width_ = width;
    height_ = height;
    place(view, width, height, &placed_, &corners_);
    rectsMade_ = false;  // Made when drawn: a frame shown from a picture needs none
}

void EnemyMarkers::layoutFor(const PaintView& view, int width, int height,
                             std::vector<SDL_Rect>* rects, std::vector<SDL_Point>* corners) const {
    std::vector<PlacedMarker> placed;
    place(view, width, height, &placed, corners);
    rectsOf(placed, rects);
}

void EnemyMarkers::place(const PaintView& view, int width, int height,
                         std::vector<PlacedMarker>* placed, std::vector<SDL_Point>* corners) const {
    placed->clear();
    corners->clear();
    const int diameter = DEnemyMarkerDiameter(DViewCellSize(view));
    const double radius = diameter / 2.0;
    // Far off the screen a position needs only to stay off it. (std::floor, without the call:
    // this runs for every marker in every frame of a pan.)
    auto pixel = [](double v) {
        v = std::max(-1e9, std::min(1e9, v));
        const int truncated = static_cast<int>(v);
        return truncated - (v < truncated ? 1 : 0);
    };
    corners->reserve(markers_.size());
    for (std::size_t k = 0; k < markers_.size(); ++k) {
        const MapCell at = markers_[k].cell;
        const ScreenPoint centre = DViewCellToScreen(view, static_cast<double>(at.column) + 0.5,
                                                     static_cast<double>(at.row) + 0.5);
        const SDL_Rect box{pixel(centre.x - radius + 0.5), pixel(centre.y - radius + 0.5), diameter,
                           diameter};
        corners->push_back(SDL_Point{box.x, box.y});
        if (box.x + box.w > 0 && box.y + box.h > 0 && box.x < width && box.y < height)
            placed->push_back(PlacedMarker{k, box});
    }
}

void EnemyMarkers::rectsOf(const std::vector<PlacedMarker>& placed, std::vector<SDL_Rect>* rects) {
    rects->clear();
    if (placed.empty())
        return;
    const int diameter = placed.front().box.w;
    if (diameter <= kEnemyMarkerMinPixels) {  // A disc this small is its square
        for (const PlacedMarker& p : placed)
            rects->push_back(p.box);
        return;
    }
    // The disc's rows: the pixels whose centres are within its radius, row by row.
    const double radius = diameter / 2.0;
    std::vector<SDL_Rect> spans;
    for (int row = 0; row < diameter; ++row) {
        const double dy = row + 0.5 - radius;
        const double half = std::sqrt(std::max(0.0, radius * radius - dy * dy));
        const int x0 = static_cast<int>(std::lround(radius - half));
        const int x1 = static_cast<int>(std::lround(radius + half));
        if (x1 > x0)
            spans.push_back(SDL_Rect{x0, row, x1 - x0, 1});
    }
    for (const PlacedMarker& p : placed) {
        for (const SDL_Rect& span : spans)
            rects->push_back(SDL_Rect{p.box.x + span.x, p.box.y + span.y, span.w, span.h});
    }
}

void EnemyMarkers::draw() {
    if (!rectsMade_)
        rectsOf(placed_, &rects_);
    rectsMade_ = true;
    drawRects(rects_);
}

void EnemyMarkers::drawRects(const std::vector<SDL_Rect>& rects) {
    if (rects.empty())
        return;
    SDL_SetRenderDrawColor(state.renderer, kEnemyColour.r, kEnemyColour.g, kEnemyColour.b,
                           kEnemyColour.a);
    SDL_RenderFillRects(state.renderer, rects.data(), static_cast<int>(rects.size()));
}

PaintLayer::~PaintLayer() {
    release();
}

void PaintLayer::release() {
    for (SDL_Texture** texture : {&picture_, &copy_}) {
        if (*texture)
            SDL_DestroyTexture(*texture);
        *texture = nullptr;
    }
    pictureValid_ = false;
}

void PaintLayer::invalidate() {
    overview_.invalidate();
    ++changes_;
}

void PaintLayer::update(const Map& map, const std::vector<uint64_t>& cells) {
    overview_.update(map, cells);
    ++changes_;
}

bool PaintLayer::Key::operator==(const Key& other) const {
    return sameButOrigin(other) && view == other.view;
}

bool PaintLayer::Key::sameButOrigin(const Key& other) const {
    return changes == other.changes && finds == other.finds && markers == other.markers &&
           view.zoom == other.view.zoom && width == other.width && height == other.height &&
           scaleX == other.scaleX && scaleY == other.scaleY;
}

// OpenGL drawn by Mesa's software rasteriser (llvmpipe) reads a texture drawn into far slower
// than one uploaded: there the picture, while its target is bound, is copied into one that is.
void PaintLayer::copyPicture(bool wanted) {
    if (!wanted)
        return;
    std::vector<uint32_t> pixels(static_cast<std::size_t>(pictureWidth_) * pictureHeight_);
    if (!copy_) {
        copy_ = SDL_CreateTexture(state.renderer, SDL_PIXELFORMAT_ARGB8888,
                                  SDL_TEXTUREACCESS_STREAMING, pictureWidth_, pictureHeight_);
    }
    if (!copy_ ||
        SDL_RenderReadPixels(state.renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels.data(),
                             pictureWidth_ * 4) != 0 ||
        SDL_UpdateTexture(copy_, nullptr, pixels.data(), pictureWidth_ * 4) != 0) {
        if (copy_)
            SDL_DestroyTexture(copy_);
        copy_ = nullptr;  // The picture itself is drawn
    }
}

namespace {

// Whether every marker's box lies at its corner in `from` moved by dx, dy.
bool cornersMoved(const std::vector<SDL_Point>& from, const std::vector<SDL_Point>& to, int dx,
                  int dy) {
    if (from.size() != to.size())
        return false;
    for (std::size_t k = 0; k < from.size(); ++k) {
        if (from[k].x + dx != to[k].x || from[k].y + dy != to[k].y)
            return false;
    }
    return true;
}

}  // namespace

// The picture shows the frame where it was made for it, or for a view moved by whole pixels
// within its margin where the map and every marker land on the pixels moved alike; sx, sy: the
// picture's pixel that is the screen's corner.
PaintLayer::Fit PaintLayer::fit(const Map& map, const Key& key, const EnemyMarkers& markers,
                                int* sx, int* sy) const {
    *sx = *sy = margin_;
    if (!picture_ || !pictureValid_ || !key.sameButOrigin(pictured_))
        return Fit::Other;
    if (margin_ == 0)
        return key == pictured_ ? Fit::Shows : Fit::Other;
    const double mx = std::round(pictureView_.originX - key.view.originX);
    const double my = std::round(pictureView_.originY - key.view.originY);
    if (mx < 0 || my < 0 || mx > 2 * margin_ || my > 2 * margin_)
        return Fit::Other;  // Past the picture's edges
    *sx = static_cast<int>(mx);
    *sy = static_cast<int>(my);
    if (key == pictured_)
        return Fit::Shows;  // Checked when it was made
    return overview_.drawsMoved(map, key.view, pictureView_, *sx, *sy) &&
                   cornersMoved(markers.corners(), pictureCorners_, *sx, *sy)
               ? Fit::Shows
               : Fit::Misplaced;
}

bool PaintLayer::makePicture(const Map& map, const Key& key, const EnemyMarkers& markers,
                             bool software, bool still) {
    int outputWidth, outputHeight;
    SDL_GetRendererOutputSize(state.renderer, &outputWidth, &outputHeight);
    pictureValid_ = false;  // Whatever it showed, it is made again or not at all
    // A margin where the screen is the output, at scale 1, and the picture drawn through the
    // view moved into it shows what the screen does.
    margin_ = 0;
    const PaintView moved = DViewPan(key.view, kMargin, kMargin);
    if (key.scaleX == 1.0f && key.scaleY == 1.0f && outputWidth == key.width &&
        outputHeight == key.height &&
        overview_.drawsMoved(map, key.view, moved, kMargin, kMargin)) {
        pictureView_ = moved;
        markers.layoutFor(pictureView_, key.width + 2 * kMargin, key.height + 2 * kMargin,
                          &pictureRects_, &pictureCorners_);
        if (cornersMoved(markers.corners(), pictureCorners_, kMargin, kMargin))
            margin_ = kMargin;
    }
    if (margin_ == 0) {
        if (!still)
            return false;  // A picture of the screen alone would serve this frame only
        pictureView_ = key.view;
        markers.layoutFor(pictureView_, key.width, key.height, &pictureRects_, &pictureCorners_);
    }
    outputWidth += 2 * margin_;
    outputHeight += 2 * margin_;
    if (picture_ && (pictureWidth_ != outputWidth || pictureHeight_ != outputHeight))
        release();
    if (!picture_) {
        picture_ = SDL_CreateTexture(state.renderer, SDL_PIXELFORMAT_ARGB8888,
                                     SDL_TEXTUREACCESS_TARGET, outputWidth, outputHeight);
        pictureWidth_ = outputWidth;
        pictureHeight_ = outputHeight;
    }
    if (!picture_)
        return false;  // No room for it
    SDL_SetRenderTarget(state.renderer, picture_);
    SDL_RenderSetScale(state.renderer, key.scaleX, key.scaleY);  // A target starts at 1
    SDL_SetRenderDrawColor(state.renderer, background_.r, background_.g, background_.b, 255);
    SDL_RenderClear(state.renderer);
    overview_.draw(map, pictureView_, key.width + 2 * margin_, key.height + 2 * margin_);
    EnemyMarkers::drawRects(pictureRects_);
    copyPicture(!software);
    SDL_SetRenderTarget(state.renderer, nullptr);  // Back to the window, at its scale
    pictureValid_ = true;
    pictured_ = key;
    return true;
}

void PaintLayer::draw(const Map& map, const PaintView& view, int width, int height,
                      EnemyMarkers* markers) {
    Key key{changes_, markers->finds(), markers, view, width, height, 1.0f, 1.0f};
    SDL_RenderGetScale(state.renderer, &key.scaleX, &key.scaleY);
    const bool still = key == last_;                        // As in the last frame
    const bool moved = !still && key.sameButOrigin(last_);  // Only the view moved
    last_ = key;
    drewPicture_ = false;
    SDL_RendererInfo info;
    const bool targets = SDL_GetRendererInfo(state.renderer, &info) == 0 &&
                         (info.flags & SDL_RENDERER_TARGETTEXTURE) != 0;
    const bool many = markers->placed().size() >= kPictureFrom && targets;
    if (!many)
        release();
    int sx, sy;
    const Fit fits = fit(map, key, *markers, &sx, &sy);
    // While the map changes a picture would be made for one frame only; one that shows a
    // moved view misplaced would be made again for each.
    if (fits != Fit::Shows &&
        (!many || !(still || moved) || (fits == Fit::Misplaced && !still) ||
         !makePicture(map, key, *markers, (info.flags & SDL_RENDERER_SOFTWARE) != 0, still))) {
        overview_.draw(map, view, width, height);
        markers->draw();
        return;
    }
    if (fits != Fit::Shows)
        sx = sy = margin_;
    SDL_Texture* shown = copy_ ? copy_ : picture_;
    SDL_SetTextureBlendMode(shown, SDL_BLENDMODE_NONE);
    const SDL_Rect screen = margin_ > 0 ? SDL_Rect{-sx, -sy, pictureWidth_, pictureHeight_}
                                        : SDL_Rect{0, 0, width, height};
    SDL_RenderCopy(state.renderer, shown, nullptr, &screen);
    drewPicture_ = true;
}
