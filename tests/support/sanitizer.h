// DRAVEL_ASAN is defined when AddressSanitizer instruments the build: its shadow memory does
// not fit under an address-space limit, so tests that set one are left out.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define DRAVEL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DRAVEL_ASAN 1
#endif
#endif
