// Whether this build runs under AddressSanitizer, which reserves terabytes of address space for
// its shadow memory, so that an address-space limit cannot be used to bound a process.
#pragma once

namespace gp::thumbhost {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizerBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizerBuild = true;
#else
inline constexpr bool kAddressSanitizerBuild = false;
#endif
#else
inline constexpr bool kAddressSanitizerBuild = false;
#endif

}  // namespace gp::thumbhost
