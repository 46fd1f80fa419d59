#pragma once

#include "FrameGate.h"
#include "platform/ThreadContract.h"
#include "waveform/PixelSpans.h"
#include "waveform/ViewGeometry.h"
#include "waveform/WaveformLoader.h"

#include <juce_opengl/juce_opengl.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>

/** One deck's waveform, drawn with OpenGL: the column at the play position sits under a
    fixed play-head at the centre, and 1 / waveformView::zoom of the track fills the view.

    It draws the vertex array it is handed: the visible columns as lines where there are
    fewer than two per pixel, else per pixel column the span its columns cover, worked out
    on the CPU and drawn by a fragment shader over the view (pixelSpans). The message thread
    hands over each finished array; the render thread picks it up once, uploads it and draws
    from the copy it uploaded, so it never sees a half-built array or draws past its buffer.
*/
class WaveformComponent : public juce::OpenGLAppComponent, private juce::Timer
{
public:
    WaveformComponent();
    ~WaveformComponent() override;

    void paint (juce::Graphics&) override {}
    void resized() override;

    /** The vertices to draw from the next frame on; null leaves the view black. Handing over
        the array already shown does nothing. Message thread. */
    void setVertices (std::shared_ptr<const WaveformVertices> data);

    /** A progress bar over the view while its cache file arrives (drawn only while it has no
        vertices); nothing hides it. Draws a frame only when the percent changes. Message thread. */
    void setTransferPercent (std::optional<int> percent);

    /** The percent set last, -1 for none. */
    int transferPercent() const noexcept { return shownPercent.load(); }

    /** The deck's play position, 0 at the track's start and 1 at its end. Message thread. */
    void setPlayPosition (double position);

    /** Where the play position is between datagrams: called on the message thread (whether a
        frame is due) and on the render thread (where to draw) with the monotonic time and the most the position may run past a stop (normalised, two
        pixels); nothing means the position handed in by setPlayPosition. Set before the view
        is shown. */
    using MotionSource = std::function<std::optional<double> (double now, double maxOvershoot)>;
    void setMotionSource (MotionSource source) { motionSource = std::move (source); }

    /** Two pixels of the view at its current width, as a normalised position. */
    static double twoPixels (int widthInPixels) noexcept;

    void initialise() override;
    void shutdown() override;
    void render() override;

    bool hasVertices() const noexcept { return loaded.load(); }

    /** The array last handed over (null before the first, or after a null one). */
    std::shared_ptr<const WaveformVertices> shownVertices() const;

    bool isUploadPending() const noexcept { return uploadPending.load(); }

    /** The render side of the hand-over: the array to upload when a new one was handed over
        since the last call, else null. Render thread. */
    std::shared_ptr<const WaveformVertices> takePendingUpload();

    /** How often the timer looks for a change to draw; without vsync this is also the frame
        rate while the picture moves. */
    static constexpr int frameIntervalMs = 16;

    /** How often it looks once the picture has held still for a while. */
    static constexpr int idleIntervalMs = 1000;

private:
    void timerCallback() override;
    FrameKey frameKey();
    void lookSoon();
    void buildShader();
    void drawLine (const float* points, float red, float green, float blue, float alpha, float width);
    void drawTransferBar (int width, int height, float scale);
    void drawFloatVertices (GLenum mode, int32_t vertexCount, float offset, float hZoom);
    void drawColumns (waveformView::ColumnRange range, float offset, int32_t firstVertex, int32_t vertexCount);
    void drawColumnsAsFloats (waveformView::ColumnRange range, float offset, int32_t firstVertex, int32_t vertexCount);
    void beginSpans(); // the spans shader and a triangle over the view, clipped by the scissor box
    void endSpans();
    void drawSpans (int width, int height);
    bool measureEncoding (int width);

    std::atomic<bool> loaded { false };
    std::atomic<double> playPosition { 0.0 };
    std::atomic<int> shownPercent { -1 };
    MotionSource motionSource;
    FrameGate frameGate;    // message thread
    bool framePending = false;
    std::unique_ptr<juce::OpenGLShaderProgram> shader, columnsShader, spansShader;
    GLuint vbo = 0;
    GLsizeiptr vboCapacity = 0; // render thread: the bytes its storage was made for
    GLint spansLocation = -1, firstColumnLocation = -1;
    float zoomFactor = 1.0f;

    mutable std::mutex publishLock; // held only to swap or copy the pointer
    std::shared_ptr<const WaveformVertices> vertices;
    std::atomic<bool> uploadPending { false };

    // render thread only: what the vertex buffer holds, and the lines of a dense frame
    std::shared_ptr<const WaveformVertices> uploaded;
    std::vector<float> mergedLines;
    std::vector<float> columnXs; // x of each visible vertex of a sparse frame
    pixelSpans::Spans spans;
    uint8_t encoding[256] {}; // what the spans shader leaves in the framebuffer per channel value
    bool encodingMeasured = false, encodingTried = false;
    OneThread renderThread;

    // Test-only (TVL_WAVEFORM_REFERENCE=1): the picture the normal drawing must match, dense
    // frames as the strip itself and sparse ones from vertices of six floats
    const bool referenceDrawing;

    // the view's size for glViewport, written on the message thread
    std::atomic<int> viewWidth { 0 }, viewHeight { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveformComponent)
};
