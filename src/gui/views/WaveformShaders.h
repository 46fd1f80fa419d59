#pragma once

/** The waveform view's shader program. The sources carry no version line: they need the
    compatibility context the view asks for. */
namespace waveformShaders
{
inline constexpr const char* vertexSource =
    "\n"
    "    attribute vec2 position;   // loc 0: xNdc, yNdc\n"
    "    attribute vec4 colour;     // loc 1\n"
    "    uniform   float uOffset;   // in NDC units\n"
    "    uniform   float uHZoom; \n"
    "    varying   vec4 vColour;\n"
    "\n"
    "    void main()\n"
    "    {\n"
    "        // apply a smooth sub-pixel scroll\n"
    "        float x = position.x - uOffset;\n"
    "        x *= uHZoom; // apply zoom\n"
    "        gl_Position = vec4 (x, position.y, 0.0, 1.0);\n"
    "\n"
    "        vColour = colour;\n"
    "    }";

inline constexpr const char* fragmentSource =
    "\n"
    "    varying vec4  vColour;\n"
    "\n"
    "    void main()\n"
    "    {\n"
    "        gl_FragColor = vec4(vColour.rgb, vColour.a);\n"
    "    }\n";

/** A sparse frame: the visible columns as lines, straight from the packed vertex buffer.
    x comes per frame from the CPU, computed as the merge computes it; y and the colour
    from the same tables as everywhere else, so the lines land where they always did. */
inline constexpr const char* columnsVertexSource =
    "\n"
    "    attribute float level;     // loc 0: the column's value, -128 to 127\n"
    "    attribute vec3  colour;    // loc 1: 0 to 255 each\n"
    "    attribute float x;         // loc 2: in NDC across the track\n"
    "    uniform   float uOffset;\n"
    "    uniform   float uHZoom;\n"
    "    uniform   float uLevelY[256];\n"
    "    uniform   float uChannel[256];\n"
    "    varying   vec4 vColour;\n"
    "\n"
    "    void main()\n"
    "    {\n"
    "        float screenX = x - uOffset;\n"
    "        screenX *= uHZoom;\n"
    "        gl_Position = vec4 (screenX, uLevelY[int (level) + 128], 0.0, 1.0);\n"
    "        vColour = vec4 (uChannel[int (colour.r)], uChannel[int (colour.g)], uChannel[int (colour.b)], 1.0);\n"
    "    }";

/** A dense frame: each fragment lit when its row lies in its pixel column's span, in that
    column's colour; per column first row * 4096 + last row and red << 16 | green << 8 | blue,
    for up to 512 columns from uFirstColumn on. A uniform array rather than a texture, and
    two numbers rather than more: llvmpipe fetches them for each fragment. */
inline constexpr const char* spansVertexSource =
    "\n"
    "    attribute vec2 position;\n"
    "\n"
    "    void main()\n"
    "    {\n"
    "        gl_Position = vec4 (position, 0.0, 1.0);\n"
    "    }";

inline constexpr const char* spansFragmentSource =
    "\n"
    "    uniform vec2  uSpans[512];\n"
    "    uniform float uFirstColumn;\n"
    "\n"
    "    void main()\n"
    "    {\n"
    "        vec2 span = uSpans[int (gl_FragCoord.x - uFirstColumn)];\n"
    "        float first = floor (span.x / 4096.0);\n"
    "        float row = floor (gl_FragCoord.y);\n"
    "\n"
    "        if (row < first || row > span.x - first * 4096.0)\n"
    "            discard;\n"
    "\n"
    "        float red = floor (span.y / 65536.0);\n"
    "        float greenBlue = span.y - red * 65536.0;\n"
    "        float green = floor (greenBlue / 256.0);\n"
    "        gl_FragColor = vec4 (red, green, greenBlue - green * 256.0, 255.0) / 255.0;\n"
    "    }\n";
} // namespace waveformShaders
