// SPDX-License-Identifier: MIT
// The compiled-in message package "charshiftmsg" (root and fr bundles), built
// from root.txt and fr.txt.
#pragma once

#include <cstddef>

// The whole package, aligned as the library requires for registration;
// never changed or freed.
alignas(16) extern const unsigned char charshiftmsg_package[];
extern const std::size_t charshiftmsg_package_size;
