// Preloaded into dravel-map by its process tests: every operator new asking for more than
// DRAVEL_FAIL_NEW_ABOVE bytes throws std::bad_alloc, as when memory runs out at that request.
#include <cstdlib>
#include <new>

namespace {

std::size_t limit() {
    static const std::size_t bytes = [] {
        const char* text = std::getenv("DRAVEL_FAIL_NEW_ABOVE");
        return text ? std::strtoull(text, nullptr, 10) : ~std::size_t{0};
    }();
    return bytes;
}

void* allocate(std::size_t size) {
    if (size > limit())
        throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) {
    return allocate(size);
}

void* operator new[](std::size_t size) {
    return allocate(size);
}

void operator delete(void* p) noexcept {
    std::free(p);
}

void operator delete[](void* p) noexcept {
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
