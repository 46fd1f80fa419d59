/*
 * Builds the embedded page's string by its stated size, not by a terminating zero.
 */
#pragma once

#include <cstddef>
#include <string>

// resources/overlay/overlay.html, compiled in (cmake/EmbedFile.cmake)
extern const char overlayPageHtml[];
extern const std::size_t overlayPageHtmlSize;

inline std::string overlayPage()
{
    return std::string (overlayPageHtml, overlayPageHtmlSize);
}
