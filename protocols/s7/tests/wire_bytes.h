// Frames written as hexadecimal text in tests.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace s7test {

// "03 00 1F" → {0x03, 0x00, 0x1F}.
inline std::vector<std::uint8_t> Bytes(const std::string& hex)
{
    std::vector<std::uint8_t> bytes;
    std::istringstream in(hex);
    std::string pair;
    while (in >> pair)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(pair, nullptr, 16)));
    return bytes;
}

} // namespace s7test
