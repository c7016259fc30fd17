// The map unit's log: what the game and the editor say about the maps they read and save.
//
// The map unit is also linked into dravel-map, which loads no SDL for its verbs and says what it
// has to say itself, so the unit logs through this one function rather than SDL_Log. log.cpp,
// linked into the program and every in-process test, hands each message to SDL's log; dravel-map
// links a definition of its own (dravel-map/log.cpp).
#pragma once

// One message, formatted as by printf; no prefix or level is added.
void DLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
