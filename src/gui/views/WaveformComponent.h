#pragma once

#include "waveform/CacheFile.h"

#include <juce_opengl/juce_opengl.h>

#include <atomic>
#include <memory>
#include <mutex>

/** One deck's waveform, drawn with OpenGL: the column at the play position sits under a
    fixed play-head at the centre, and a fiftieth of the track fills the view.

    The loader runs on the message thread and publishes each finished vertex array together
    with its counts; the render thread picks that up once, uploads it and draws from the
    copy it uploaded, so it never sees a half-built array or draws past its buffer.
*/
class WaveformComponent : public juce::OpenGLAppComponent, private juce::Timer
{
public:
    WaveformComponent();
    ~WaveformComponent() override;

    void paint (juce::Graphics&) override {}
    void resized() override;

    /** Loads "Brindlemoor/cache/<name>" from the application-data folder unless that name
        is loaded already (or `force`). False when this attempt failed; the view is then
        black until a later attempt succeeds. Message thread. */
    bool loadCacheFile (const juce::String& name, bool force);

    /** The deck's play position, 0 at the track's start and 1 at its end. Message thread. */
    void setPlayPosition (double position);

    void initialise() override;
    void shutdown() override;
    void render() override;

    /** The folder the loader reads from. */
    static juce::File cacheFolder();

    bool isLoaded() const noexcept { return loaded.load(); }
    const juce::String& getLoadedName() const noexcept { return loadedName; }

    /** A vertex array as the loader publishes it. */
    struct VertexData
    {
        VertexArray vertices;
        int32_t vertexCount = 0;
        int32_t columnCount = 0;
    };

    /** The array last published by the loader (null before the first load). */
    std::shared_ptr<const VertexData> publishedVertices() const;

    bool isUploadPending() const noexcept { return uploadPending.load(); }

    /** The render side of the hand-over: the array to upload when a new one was published
        since the last call, else null. Render thread. */
    std::shared_ptr<const VertexData> takePendingUpload();

    /** How often the timer asks for a frame; without vsync this is also the frame rate. */
    static constexpr int frameIntervalMs = 16;

private:
    void newOpenGLContextCreated() override;
    void openGLContextClosing() override;
    void timerCallback() override;
    void buildShader();
    void drawLine (const float* points, float red, float green, float blue, float alpha, float width);

    CacheFileContents contents;
    std::atomic<bool> loaded { false };
    std::atomic<double> playPosition { 0.0 };
    juce::String loadedName;
    std::unique_ptr<juce::OpenGLShaderProgram> shader;
    GLuint vbo = 0;
    float zoomBase = 50.0f;
    float zoomFactor = 1.0f;

    mutable std::mutex publishLock; // held only to swap or copy the pointer
    std::shared_ptr<const VertexData> vertices;
    std::atomic<bool> uploadPending { false };

    // render thread only: what the vertex buffer holds, and the lines of a dense frame
    std::shared_ptr<const VertexData> uploaded;
    std::vector<float> mergedLines;

    // the view's size for glViewport, written on the message thread
    std::atomic<int> viewWidth { 0 }, viewHeight { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveformComponent)
};
