// Collects SDL_Log messages while a test runs.
#pragma once

#include <SDL.h>

#include <string>
#include <vector>

class LogCapture {
public:
    // The previous function and its data are saved before being replaced. SDL then holds this
    // object's address, so the object must not be copied or moved.
    LogCapture() {
        SDL_LogGetOutputFunction(&previous_, &previousData_);
        SDL_LogSetOutputFunction(&LogCapture::collect, this);
    }
    // Puts back what the constructor saved, so nested captures have to end in reverse order.
    ~LogCapture() { SDL_LogSetOutputFunction(previous_, previousData_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<std::string>& lines() const { return lines_; }
    void clear() { lines_.clear(); }

private:
    static void collect(void* self, int, SDL_LogPriority, const char* message) {
        static_cast<LogCapture*>(self)->lines_.emplace_back(message);
    }
    SDL_LogOutputFunction previous_ = nullptr;
    void* previousData_ = nullptr;
    std::vector<std::string> lines_;
};
