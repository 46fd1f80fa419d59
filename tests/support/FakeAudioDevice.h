/*
 * Lets a juce::AudioDeviceManager open, start and close a device with no sound card behind it. The
 * type creates devices and gives each one the gate it was built with, so a test that keeps a
 * pointer to the same gate can hold a close in progress and count those that finish. Opening only
 * stores the settings, and start and stop notify the callback without asking it for audio.
 */
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <memory>
#include <thread>

/** Holds a fake device's close() until released, as JUCE 7's ALSA device waits for its
    thread; `closes` counts the closes that got through. */
struct CloseGate
{
    std::atomic<bool> held { false };
    std::atomic<int> closes { 0 };
};

/** An audio device type with one output device that opens without any hardware, so a
    juce::AudioDeviceManager can hold an open device in a test. It runs no callback. */
class FakeAudioDevice final : public juce::AudioIODevice
{
public:
    explicit FakeAudioDevice (std::shared_ptr<CloseGate> g = nullptr) : juce::AudioIODevice ("Fake Output", "Fake"), gate (std::move (g)) {}

    // as JUCE's own devices do: the device manager closes a device by destroying it
    ~FakeAudioDevice() override { close(); }

    juce::StringArray getOutputChannelNames() override { return { "Left", "Right" }; }
    juce::StringArray getInputChannelNames() override { return {}; }
    juce::Array<double> getAvailableSampleRates() override { return { 44100.0, 48000.0 }; }
    juce::Array<int> getAvailableBufferSizes() override { return { 256, 512 }; }
    int getDefaultBufferSize() override { return 512; }

    juce::String open (const juce::BigInteger&, const juce::BigInteger& outputs, double rate, int size) override
    {
        outputChannels = outputs;
        // A rate or size of zero or less takes the default, so 0 and 0 give 48000 Hz and 512
        // samples. Other values are stored unchecked: 96000 is accepted though it is not among the
        // listed rates.
        sampleRate = rate > 0 ? rate : 48000.0;
        bufferSize = size > 0 ? size : 512;
        isOpenNow = true;
        return {};
    }

    void close() override
    {
        // Only an open device waits and counts. The destructor calls close() again after an
        // explicit one, and isOpenNow is false by then, so one opening gives one count, not two.
        if (gate != nullptr && isOpenNow)
        {
            while (gate->held.load())
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            ++gate->closes;
        }

        isOpenNow = false;
    }
    bool isOpen() override { return isOpenNow; }

    void start (juce::AudioIODeviceCallback* cb) override
    {
        // Stored before the notification, so isPlaying() already returns true inside
        // audioDeviceAboutToStart.
        callback = cb;
        if (callback != nullptr)
            callback->audioDeviceAboutToStart (this);
    }

    void stop() override
    {
        // The pointer is cleared after the notification, so a second stop() notifies nobody.
        if (callback != nullptr)
            callback->audioDeviceStopped();
        callback = nullptr;
    }

    bool isPlaying() override { return callback != nullptr; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return bufferSize; }
    double getCurrentSampleRate() override { return sampleRate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return outputChannels; }
    juce::BigInteger getActiveInputChannels() const override { return {}; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

private:
    juce::AudioIODeviceCallback* callback = nullptr;
    juce::BigInteger outputChannels;
    double sampleRate = 48000.0;
    int bufferSize = 512;
    bool isOpenNow = false;
    std::shared_ptr<CloseGate> gate;
};

class FakeAudioDeviceType final : public juce::AudioIODeviceType
{
public:
    explicit FakeAudioDeviceType (std::shared_ptr<CloseGate> g = nullptr) : juce::AudioIODeviceType ("Fake"), gate (std::move (g)) {}

    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool wantInputNames) const override
    {
        return wantInputNames ? juce::StringArray() : juce::StringArray ("Fake Output");
    }
    int getDefaultDeviceIndex (bool) const override { return 0; }
    int getIndexOfDevice (juce::AudioIODevice* d, bool asInput) const override
    {
        return (d != nullptr && ! asInput) ? 0 : -1;
    }
    bool hasSeparateInputsAndOutputs() const override { return true; }

    juce::AudioIODevice* createDevice (const juce::String& outputName, const juce::String&) override
    {
        // An empty name gets the one device there is; an unknown name gives a null pointer. The
        // caller owns the new device, which shares the gate with this type.
        return outputName.isEmpty() || outputName == "Fake Output" ? new FakeAudioDevice (gate) : nullptr;
    }

private:
    std::shared_ptr<CloseGate> gate;
};
