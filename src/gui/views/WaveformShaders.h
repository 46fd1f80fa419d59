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
} // namespace waveformShaders
