#pragma once

#include <cstdint>
#include <string>

/** The texts of the track on one deck, as the bytes received (UTF-8 from a well-behaved sender). */
struct Meta
{
    int32_t deck = 0;
    std::string title;
    std::string artist;
    std::string album;
    std::string filePath;
};
