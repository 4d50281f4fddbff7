#pragma once
// What host and phone agree on outside any one message.
#include <cstddef>
#include <cstdint>

namespace protocol {
// Listened on when free; otherwise the system picks a port and the advertisement says so.
inline constexpr uint16_t kPort = 50808;
inline constexpr const char* kServiceType = "_hsbtk._tcp";
inline constexpr const char* kDomain = "local.";
// "os" of "hi" and of the advertisement's TXT record.
inline constexpr const char* kPlatformName = "windows";
// The version the host speaks; phones at this version or above get the extended set.
inline constexpr int64_t kHostVersion = 2;
inline constexpr int64_t kExtendedVersion = 2;
// One inbound line, line feed included.
inline constexpr size_t kMaxLine = 1048576;
inline constexpr size_t kInitialLineBuffer = 65536;
}  // namespace protocol
