#include "WaveformComponent.h"

#include "TransferBar.h"
#include "WaveformShaders.h"

#include "platform/MonotonicClock.h"
#include "platform/ProgramOutput.h"
#include "platform/ThreadContract.h"

#include <climits>
#include <cstddef>
#include <cmath>

using namespace juce::gl;

namespace
{
constexpr float centreLine[] = { -1.0f, 0.0f, 1.0f, 0.0f };
constexpr float playHeadLine[] = { 0.0f, -1.0f, 0.0f, 1.0f };
} // namespace

WaveformComponent::WaveformComponent()
    : referenceDrawing (juce::SystemStats::getEnvironmentVariable ("TVL_WAVEFORM_REFERENCE", {}) == "1")
{
    // Frames come from the timer: continuous repainting spins where there is no vsync.
    // paint() draws nothing, so the context need not composite the component's image.
    openGLContext.setContinuousRepainting (false);
    openGLContext.setComponentPaintingEnabled (false);
    startTimer (frameIntervalMs);
}

WaveformComponent::~WaveformComponent()
{
    stopTimer();
    // the render thread must be gone before the members it reads
    shutdownOpenGL();
}

void WaveformComponent::resized()
{
    viewWidth.store (getWidth());
    viewHeight.store (getHeight());
    framePending = true;
    lookSoon();
}

void WaveformComponent::setVertices (std::shared_ptr<const WaveformVertices> data)
{
    TVL_ASSERT_MESSAGE_THREAD
    {
        const std::lock_guard<std::mutex> lock (publishLock);

        if (data == vertices)
            return;

        vertices = data;
    }

    loaded.exchange (false);

    if (data == nullptr)
        return;

    uploadPending.exchange (true);
    loaded.exchange (true);
    framePending = true;
    lookSoon();
    repaint();
}

double WaveformComponent::twoPixels (int widthInPixels) noexcept
{
    // the view spans a `zoom`th of the track
    return 2.0 / (waveformView::zoom * std::max (widthInPixels, 1));
}

void WaveformComponent::setTransferPercent (std::optional<int> percent)
{
    TVL_ASSERT_MESSAGE_THREAD

    if (shownPercent.exchange (percent.value_or (-1)) == percent.value_or (-1))
        return;

    framePending = true;
    lookSoon();
}

void WaveformComponent::setPlayPosition (double position)
{
    TVL_ASSERT_MESSAGE_THREAD

    if (playPosition.exchange (position) != position)
        lookSoon();
}

std::shared_ptr<const WaveformVertices> WaveformComponent::shownVertices() const
{
    const std::lock_guard<std::mutex> lock (publishLock);
    return vertices;
}

std::shared_ptr<const WaveformVertices> WaveformComponent::takePendingUpload()
{
    renderThread.check();

    if (! uploadPending.exchange (false))
        return nullptr;

    return shownVertices();
}

void WaveformComponent::buildShader()
{
    shader = std::make_unique<juce::OpenGLShaderProgram> (openGLContext);
    // compile and link results are not acted on: a failed program simply draws nothing
    shader->addVertexShader (waveformShaders::vertexSource);
    shader->addFragmentShader (waveformShaders::fragmentSource);
    glBindAttribLocation (shader->getProgramID(), 0, "position");
    glBindAttribLocation (shader->getProgramID(), 1, "colour");
    shader->link();

    // The two below need more uniforms than GL 2.1 promises (llvmpipe has them): where one
    // does not link, those frames are drawn as before.
    columnsShader = std::make_unique<juce::OpenGLShaderProgram> (openGLContext);
    columnsShader->addVertexShader (waveformShaders::columnsVertexSource);
    columnsShader->addFragmentShader (waveformShaders::fragmentSource);
    glBindAttribLocation (columnsShader->getProgramID(), 0, "level");
    glBindAttribLocation (columnsShader->getProgramID(), 1, "colour");
    glBindAttribLocation (columnsShader->getProgramID(), 2, "x");

    if (columnsShader->link())
    {
        columnsShader->use();
        columnsShader->setUniform ("uLevelY", cacheFile::levelYs(), 256);
        columnsShader->setUniform ("uChannel", cacheFile::channels(), 256);
    }
    else
    {
        columnsShader.reset();
    }

    spansShader = std::make_unique<juce::OpenGLShaderProgram> (openGLContext);
    spansShader->addVertexShader (waveformShaders::spansVertexSource);
    spansShader->addFragmentShader (waveformShaders::spansFragmentSource);
    glBindAttribLocation (spansShader->getProgramID(), 0, "position");

    if (spansShader->link())
    {
        spansLocation = glGetUniformLocation (spansShader->getProgramID(), "uSpans");
        firstColumnLocation = glGetUniformLocation (spansShader->getProgramID(), "uFirstColumn");
    }
    else
    {
        spansShader.reset();
    }
}

// The context calls these on the render thread when it is made and before it goes.
void WaveformComponent::initialise()
{
    renderThread.release(); // a new context may render on a thread of its own
    buildShader();
    glEnable (GL_MULTISAMPLE);
    glEnable (GL_LINE_SMOOTH);
    glHint (GL_LINE_SMOOTH_HINT, GL_NICEST);
    glGenBuffers (1, &vbo);
    vboCapacity = 0;
    glEnable (GL_FRAMEBUFFER_SRGB);
    encodingMeasured = encodingTried = false; // a new context may have another framebuffer

    // a new buffer is empty: what was handed over before goes up again
    uploaded.reset();

    if (loaded.load())
        uploadPending.exchange (true);
}

void WaveformComponent::shutdown()
{
    glDeleteBuffers (1, &vbo);
    vboCapacity = 0;
    uploaded.reset();
    shader.reset();
    columnsShader.reset();
    spansShader.reset();
}

FrameKey WaveformComponent::frameKey()
{
    const auto scale = openGLContext.getRenderingScale();
    const auto width = std::max (0, juce::roundToInt (scale * getWidth()));
    auto position = playPosition.load();

    if (motionSource)
        if (const auto moved = motionSource (monotonicSeconds(), twoPixels (width)))
            position = *moved;

    const auto pixel = position * waveformView::zoom * width;
    FrameKey key;
    key.playHeadPixel = std::isfinite (pixel) && std::abs (pixel) < 1.0e15 ? (int64_t) std::llround (pixel) : INT64_MIN;
    key.vertices = shownVertices().get();
    key.width = width;
    key.height = std::max (0, juce::roundToInt (scale * getHeight()));
    return key;
}

void WaveformComponent::lookSoon()
{
    if (getTimerInterval() != frameIntervalMs)
        startTimer (frameIntervalMs);
}

void WaveformComponent::timerCallback()
{
    // A frame that would draw the picture already on screen is not drawn: a stopped deck or
    // a window without data costs nothing. (A repaint the system asks for still draws.)
    if (frameGate.needsFrame (frameKey(), framePending || uploadPending.load()))
    {
        framePending = false;
        openGLContext.triggerRepaint();
        lookSoon();
    }
    else if (frameGate.isIdle() && getTimerInterval() != idleIntervalMs)
    {
        startTimer (idleIntervalMs);
    }
}

void WaveformComponent::drawLine (const float* points, float red, float green, float blue, float alpha, float width)
{
    shader->use();
    shader->setUniform ("uOffset", 0.0f);
    shader->setUniform ("uHZoom", 1.0f);
    glBindBuffer (GL_ARRAY_BUFFER, 0);
    glDisableVertexAttribArray (1);
    glVertexAttrib4f (1, red, green, blue, alpha);
    glEnableVertexAttribArray (0);
    glVertexAttribPointer (0, 2, GL_FLOAT, GL_FALSE, 0, points);
    glLineWidth (width);
    glDrawArrays (GL_LINES, 0, 2);
    glDisableVertexAttribArray (0);
    glEnableVertexAttribArray (1);
}

void WaveformComponent::drawTransferBar (int width, int height, float scale)
{
    const auto percent = shownPercent.load();

    if (percent < 0 || width <= 0 || height <= 0)
        return;

    // The bar's colours are drawn as given, not through the waveform's sRGB conversion; the
    // state JUCE's renderer leaves is put back for the waveform's next frame.
    glDisable (GL_FRAMEBUFFER_SRGB);

    if (auto context = juce::createOpenGLGraphicsContext (openGLContext, width, height))
    {
        juce::Graphics g (*context);
        g.addTransform (juce::AffineTransform::scale (scale));
        transferBar::paint (g, juce::Rectangle<float> ((float) width / scale, (float) height / scale), percent);
    }

    glDisable (GL_BLEND);
    glActiveTexture (GL_TEXTURE0);
    glBindTexture (GL_TEXTURE_2D, 0);
    glUseProgram (0);
    glBindBuffer (GL_ARRAY_BUFFER, 0);
    glEnable (GL_FRAMEBUFFER_SRGB);
}

void WaveformComponent::drawFloatVertices (GLenum mode, int32_t vertexCount, float offset, float hZoom)
{
    // six floats a vertex in mergedLines: x, y, then the colour
    shader->use();
    shader->setUniform ("uOffset", offset);
    shader->setUniform ("uHZoom", hZoom);
    glBindBuffer (GL_ARRAY_BUFFER, 0);
    glEnableVertexAttribArray (0);
    glVertexAttribPointer (0, 2, GL_FLOAT, GL_FALSE, 24, mergedLines.data());
    glEnableVertexAttribArray (1);
    glVertexAttribPointer (1, 4, GL_FLOAT, GL_FALSE, 24, mergedLines.data() + 2);
    glDrawArrays (mode, 0, vertexCount);
}

void WaveformComponent::drawColumns (waveformView::ColumnRange range, float offset, int32_t firstVertex, int32_t vertexCount)
{
    const auto columns = uploaded->columnCount;
    columnXs.resize ((std::size_t) vertexCount);

    for (int32_t i = 0; i < vertexCount; ++i)
        columnXs[(std::size_t) i] = cacheFile::columnX (range.first + i / 2, columns);

    columnsShader->use();
    columnsShader->setUniform ("uOffset", offset - 1.0f);
    columnsShader->setUniform ("uHZoom", waveformView::zoom * zoomFactor);
    glBindBuffer (GL_ARRAY_BUFFER, 0);
    glEnableVertexAttribArray (2);
    glVertexAttribPointer (2, 1, GL_FLOAT, GL_FALSE, 0, columnXs.data());
    glBindBuffer (GL_ARRAY_BUFFER, vbo);
    const auto start = (std::size_t) firstVertex * sizeof (PackedVertex);
    glEnableVertexAttribArray (0);
    glVertexAttribPointer (0, 1, GL_BYTE, GL_FALSE, sizeof (PackedVertex), reinterpret_cast<const void*> (start + offsetof (PackedVertex, level)));
    glEnableVertexAttribArray (1);
    glVertexAttribPointer (1, 3, GL_UNSIGNED_BYTE, GL_FALSE, sizeof (PackedVertex), reinterpret_cast<const void*> (start));
    glDrawArrays (GL_LINES, 0, vertexCount);
    glBindBuffer (GL_ARRAY_BUFFER, 0);
    glDisableVertexAttribArray (2);
}

void WaveformComponent::drawColumnsAsFloats (waveformView::ColumnRange range, float offset, int32_t firstVertex, int32_t vertexCount)
{
    const auto columns = uploaded->columnCount;
    const auto* channel = cacheFile::channels();
    mergedLines.clear();

    for (int32_t i = 0; i < vertexCount; ++i)
    {
        const auto& v = uploaded->vertices[(std::size_t) (firstVertex + i)];
        mergedLines.insert (mergedLines.end(), { cacheFile::columnX (range.first + i / 2, columns), cacheFile::levelY (v.level),
                                                 channel[v.red], channel[v.green], channel[v.blue], 1.0f });
    }

    drawFloatVertices (GL_LINES, vertexCount, offset - 1.0f, waveformView::zoom * zoomFactor);
}

// one band is one draw: its columns are the shader's uSpans
static_assert (pixelSpans::Spans::bandWidth == 512, "uSpans in waveformShaders::spansFragmentSource holds 512 columns");

void WaveformComponent::beginSpans()
{
    // One triangle over the whole view, cut down by the scissor box to the band's columns
    // and the rows they light. llvmpipe shades blocks that a triangle's edge crosses once per
    // triangle, so thin or split quads cost far more than the pixels they cover.
    static constexpr float cover[] = { -1.0f, -1.0f, 3.0f, -1.0f, -1.0f, 3.0f };
    spansShader->use();
    glBindBuffer (GL_ARRAY_BUFFER, 0);
    glDisableVertexAttribArray (1);
    glEnableVertexAttribArray (0);
    glVertexAttribPointer (0, 2, GL_FLOAT, GL_FALSE, 0, cover);
    glEnable (GL_SCISSOR_TEST);
}

void WaveformComponent::endSpans()
{
    glDisable (GL_SCISSOR_TEST);
    glEnableVertexAttribArray (1);
}

void WaveformComponent::drawSpans (int width, int height)
{
    if (height <= 0)
        return;

    beginSpans();

    // the colours as the framebuffer would have encoded them, written as they are: the same
    // bytes, without llvmpipe converting every pixel
    if (encodingMeasured)
    {
        pixelSpans::encodeColours (spans, encoding);
        glDisable (GL_FRAMEBUFFER_SRGB);
    }

    for (std::size_t band = 0; band < spans.bandLowest.size(); ++band)
    {
        if (spans.bandHighest[band] < spans.bandLowest[band])
            continue;

        const auto firstColumn = (int) band * pixelSpans::Spans::bandWidth;
        const auto columns = std::min (pixelSpans::Spans::bandWidth, width - firstColumn);
        glScissor (firstColumn, spans.bandLowest[band], columns, spans.bandHighest[band] - spans.bandLowest[band] + 1);
        glUniform1f (firstColumnLocation, (float) firstColumn);
        glUniform2fv (spansLocation, columns, spans.columns.data() + 2 * (std::size_t) firstColumn);
        glDrawArrays (GL_TRIANGLES, 0, 3);
    }

    glEnable (GL_FRAMEBUFFER_SRGB);
    endSpans();
}

bool WaveformComponent::measureEncoding (int width)
{
    // Each channel value once through the spans shader into a pixel of the bottom row, read
    // back: what the framebuffer makes of them (an sRGB one encodes them, llvmpipe with its
    // own rounding), so dense frames can write those bytes with the conversion off.
    const auto step = std::min ({ width, pixelSpans::Spans::bandWidth, 256 });
    std::vector<float> columns (2 * (std::size_t) step, 0.0f); // the bottom row alone
    std::vector<uint8_t> pixels (4 * (std::size_t) step);
    beginSpans();
    glScissor (0, 0, step, 1);
    glUniform1f (firstColumnLocation, 0.0f);
    glPixelStorei (GL_PACK_ALIGNMENT, 1);
    auto consistent = true;

    for (int start = 0; start < 256; start += step)
    {
        const auto count = std::min (step, 256 - start);

        for (int j = 0; j < count; ++j)
        {
            const auto value = (uint32_t) (start + j);
            columns[2 * (std::size_t) j + 1] = (float) (value << 16 | value << 8 | value);
        }

        glUniform2fv (spansLocation, count, columns.data());
        glDrawArrays (GL_TRIANGLES, 0, 3);
        glReadPixels (0, 0, count, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());

        for (int j = 0; j < count; ++j)
        {
            const auto* p = pixels.data() + 4 * j;
            encoding[start + j] = p[0];
            consistent = consistent && p[1] == p[0] && p[2] == p[0];
        }
    }

    endSpans();

    // the same for each channel and never falling, or the framebuffer keeps converting
    for (int i = 1; i < 256 && consistent; ++i)
        consistent = encoding[i] >= encoding[i - 1];

    return consistent && glGetError() == GL_NO_ERROR;
}

void WaveformComponent::render()
{
    if (vbo == 0)
        return;

    // the viewport is in the framebuffer's pixels: on a scaled display more than the
    // component's units
    const auto scale = openGLContext.getRenderingScale();
    const auto width = std::max (0, juce::roundToInt (scale * viewWidth.load()));
    const auto height = std::max (0, juce::roundToInt (scale * viewHeight.load()));
    glViewport (0, 0, width, height);

    if (! encodingTried && width > 0 && height > 0 && spansShader != nullptr)
    {
        encodingTried = true;
        encodingMeasured = measureEncoding (width);
    }

    juce::OpenGLHelpers::clear (juce::Colour (0xff000000u));

    if (! loaded.load() || shader == nullptr)
    {
        drawTransferBar (width, height, (float) scale);
        return;
    }

    if (auto data = takePendingUpload())
    {
        const auto bytes = (GLsizeiptr) (data->vertices.size() * sizeof (PackedVertex));
        glBindBuffer (GL_ARRAY_BUFFER, vbo);

        // The storage stays while the next track fits it, with room to spare up to half: new
        // storage for every track, each of another size, fragmented the driver's heap, and
        // the resident memory grew with each track change.
        if (bytes > vboCapacity || bytes < vboCapacity / 2)
        {
            glBufferData (GL_ARRAY_BUFFER, bytes, data->vertices.data(), GL_STATIC_DRAW);
            vboCapacity = bytes;
        }
        else
        {
            glBufferSubData (GL_ARRAY_BUFFER, 0, bytes, data->vertices.data());
        }

        printProgramLine ("Uploaded " + juce::String (data->vertexCount) + " vertices to VBO");
        glBindBuffer (GL_ARRAY_BUFFER, 0);
        uploaded = std::move (data);
    }

    const auto columns = uploaded != nullptr ? uploaded->columnCount : 0;
    auto position = playPosition.load();

    // between datagrams the picture moves on at the deck's measured rate
    if (motionSource)
        if (const auto moved = motionSource (monotonicSeconds(), twoPixels (width)))
            position = *moved;

    const auto offset = waveformView::scrollOffset (columns, position);

    drawLine (centreLine, 0.1f, 0.1f, 0.3f, 0.2f, (float) scale);

    if (uploaded != nullptr)
    {
        // only the columns that can be on screen: a frame costs the view, not the track
        const auto range = waveformView::visibleColumns (columns, position);
        const auto first = std::min (2 * range.first, uploaded->vertexCount);
        const auto count = std::min (2 * range.count, uploaded->vertexCount - first);

        shader->use();
        glLineWidth ((float) std::max (1.0, (double) zoomFactor * scale));

        if (range.count > 2 * width && width > 0 && count == 2 * range.count)
        {
            // More columns than pixels: lines drawn on top of each other would only cost
            // time, so each pixel column gets one line spanning what they cover.
            const auto merged = waveformView::mergeColumnsPerPixel (uploaded->vertices.data(), columns, range, offset, width, mergedLines);

            if (! referenceDrawing && spansShader != nullptr && pixelSpans::fromStrip (mergedLines.data(), merged, width, height, spans))
                drawSpans (width, height);
            else
                drawFloatVertices (GL_TRIANGLE_STRIP, merged, 0.0f, 1.0f);
        }
        else if (count > 0 && (referenceDrawing || columnsShader == nullptr))
        {
            drawColumnsAsFloats (range, offset, first, count);
        }
        else if (count > 0)
        {
            drawColumns (range, offset, first, count);
        }
    }

    drawLine (playHeadLine, 1.0f, 1.0f, 1.0f, 1.0f, (float) (1.5 * scale));
    glLineWidth (1.0f);
}
