// The game's viewport, frame by frame under held keys.
#include <gtest/gtest.h>

#include <SDL.h>

#include <climits>
#include <initializer_list>

#include "dravel.h"

namespace {

// Stands in for the array SDL_GetKeyboardState returns: one byte per scancode, 1 while held. Every
// entry starts at zero, so the order of the list and repeated keys make no difference.
struct Keys {
    Uint8 state[SDL_NUM_SCANCODES] = {};
    explicit Keys(std::initializer_list<SDL_Scancode> held) {
        for (SDL_Scancode key : held)
            state[key] = 1;
    }
};

// Feeds each frame's result into the next with the same keys held throughout, so steps accumulate.
// Zero frames return the starting viewport unchanged.
SDL_Rect hold(std::initializer_list<SDL_Scancode> held, int frames,
              SDL_Rect viewport = {0, 0, 500, 500}) {
    const Keys keys(held);
    for (int i = 0; i < frames; ++i)
        viewport = DStepViewport(keys.state, viewport);
    return viewport;
}

// EXPECT rather than ASSERT, so one mismatch still lets the other fields be reported; `what` names
// the failing case.
void expectRect(SDL_Rect got, SDL_Rect want, const char* what) {
    EXPECT_EQ(got.x, want.x) << what;
    EXPECT_EQ(got.y, want.y) << what;
    EXPECT_EQ(got.w, want.w) << what;
    EXPECT_EQ(got.h, want.h) << what;
}

}  // namespace

TEST(Viewport, OneFrameOfEachKey) {
    // Starting at -100 leaves room for a full step of 20 either way; from y = 0, W would be
    // clamped and look like no movement.
    const SDL_Rect start{-100, -100, 500, 500};
    struct Case {
        const char* what;
        // The list only refers to its keys. Brace-initializing `cases` keeps them alive as long as
        // the array; a Case copied out of it would not.
        std::initializer_list<SDL_Scancode> keys;
        SDL_Rect want;
    };
    const Case cases[] = {
        {"nothing held", {}, {-100, -100, 500, 500}},
        {"Up grows", {SDL_SCANCODE_UP}, {-100, -100, 505, 505}},
        {"Down shrinks", {SDL_SCANCODE_DOWN}, {-100, -100, 495, 495}},
        {"W raises y", {SDL_SCANCODE_W}, {-100, -80, 500, 500}},
        {"S lowers y", {SDL_SCANCODE_S}, {-100, -120, 500, 500}},
        {"A raises x", {SDL_SCANCODE_A}, {-80, -100, 500, 500}},
        {"D lowers x", {SDL_SCANCODE_D}, {-120, -100, 500, 500}},
        // Exactly one key acts: the first held one in the order Up, Down, W, S, A, D.
        {"Up before everything",
         {SDL_SCANCODE_D, SDL_SCANCODE_W, SDL_SCANCODE_UP},
         {-100, -100, 505, 505}},
        {"Down before the movement keys",
         {SDL_SCANCODE_A, SDL_SCANCODE_DOWN},
         {-100, -100, 495, 495}},
        {"W before D", {SDL_SCANCODE_W, SDL_SCANCODE_D}, {-100, -80, 500, 500}},
        {"S before A", {SDL_SCANCODE_A, SDL_SCANCODE_S}, {-100, -120, 500, 500}},
        {"A before D", {SDL_SCANCODE_D, SDL_SCANCODE_A}, {-80, -100, 500, 500}},
        {"other keys do nothing", {SDL_SCANCODE_Q, SDL_SCANCODE_LEFT}, {-100, -100, 500, 500}},
    };
    for (const Case& c : cases)
        expectRect(hold(c.keys, 1, start), c.want, c.what);
}

TEST(Viewport, ClampsAndTheirAbsence) {
    expectRect(hold({SDL_SCANCODE_W}, 10), {0, 0, 500, 500}, "W never goes above 0");
    // 35 * 20 = 700, one step short of the limit that the 36th frame reaches exactly.
    expectRect(hold({SDL_SCANCODE_S}, 35), {0, -700, 500, 500}, "S after 35 frames");
    expectRect(hold({SDL_SCANCODE_S}, 36), {0, -720, 500, 500}, "S stops at -720");
    expectRect(hold({SDL_SCANCODE_S}, 100), {0, -720, 500, 500}, "S stays at -720");
    expectRect(hold({SDL_SCANCODE_D}, 64), {-1280, 0, 500, 500}, "D stops at -1280");
    expectRect(hold({SDL_SCANCODE_D}, 200), {-1280, 0, 500, 500}, "D stays at -1280");
    // Starting off the grid of 20 shows that an overshooting step is shortened, not refused: -1270
    // - 20 = -1290 becomes -1280.
    expectRect(hold({SDL_SCANCODE_D}, 1, {-1270, 0, 1, 1}), {-1280, 0, 1, 1}, "D clamps a step");
    expectRect(hold({SDL_SCANCODE_W}, 1, {0, -10, 1, 1}), {0, 0, 1, 1}, "W clamps a step");
    expectRect(hold({SDL_SCANCODE_A}, 1000), {20000, 0, 500, 500}, "A has no upper limit");
    // 100 * 5 = 500 uses up the whole size; the next frame shows that zero is no floor.
    expectRect(hold({SDL_SCANCODE_DOWN}, 100), {0, 0, 0, 0}, "Down reaches zero");
    expectRect(hold({SDL_SCANCODE_DOWN}, 101), {0, 0, -5, -5}, "and goes below it");
    expectRect(hold({SDL_SCANCODE_UP}, 1000), {0, 0, 5500, 5500}, "Up has no limit");
}

TEST(Viewport, UnlimitedKeysStopAtTheEndsOfTheRange) {
    // A plain INT_MAX - 5 + 20 would overflow a signed int, which is undefined behaviour, so the
    // step must saturate.
    expectRect(hold({SDL_SCANCODE_A}, 1, {INT_MAX - 5, 0, 1, 1}), {INT_MAX, 0, 1, 1}, "A");
    // Width and height start at different distances from the limit, so each has to saturate on its
    // own.
    expectRect(hold({SDL_SCANCODE_UP}, 1, {0, 0, INT_MAX - 1, INT_MAX}), {0, 0, INT_MAX, INT_MAX},
               "Up");
    expectRect(hold({SDL_SCANCODE_DOWN}, 1, {0, 0, INT_MIN + 2, INT_MIN}), {0, 0, INT_MIN, INT_MIN},
               "Down");
    // Moving away from the end of the range still takes a full step of 20.
    expectRect(hold({SDL_SCANCODE_D}, 1, {INT_MAX, 0, 1, 1}), {INT_MAX - 20, 0, 1, 1}, "D");
}
