#pragma once

#include <cstddef>
#include <string_view>

namespace zorvane::platform {

// Whether `given` equals `expected`, in a time that depends on the length of `expected` only,
// so a wrong guess tells nothing about how much of it was right.
inline bool equalInConstantTime(std::string_view given, std::string_view expected) {
    unsigned difference = given.size() == expected.size() ? 0 : 1;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        difference |= g ^ static_cast<unsigned char>(expected[i]);
    }
    return difference == 0;
}

}  // namespace zorvane::platform
