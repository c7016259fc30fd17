#include "log.h"

#include <SDL.h>

#include <cstdarg>  // Required for: va_list, va_start, va_end

void DLog(const char* format, ...) {
    // What SDL_Log does with its arguments: SDL's application category, its default priority.
    va_list args;
    va_start(args, format);
    SDL_LogMessageV(SDL_LOG_CATEGORY_APPLICATION, SDL_LOG_PRIORITY_INFO, format, args);
    va_end(args);
}
