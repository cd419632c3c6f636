// A Core Audio shared-mode client on the default render device.
#include "wine_gtest.h"

#include <windows.h>
#include <initguid.h>
#include <mmdeviceapi.h>
#include <audioclient.h>

namespace {

// Walks the Core Audio chain from enumerator to default render endpoint to audio client, then
// opens a shared-mode stream in the mix format and checks that its buffer has frames. Each
// interface comes from the one before it, and the stream is initialised but never started.
TEST(SmokeAudio, SharedModeClientInitialisesOnDefaultRenderDevice) {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    IMMDeviceEnumerator* enumerator = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL,
                               IID_IMMDeviceEnumerator, reinterpret_cast<void**>(&enumerator)),
              S_OK);
    IMMDevice* device = nullptr;
    ASSERT_EQ(enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &device), S_OK);
    IAudioClient* client = nullptr;
    ASSERT_EQ(
        device->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&client)),
        S_OK);
    WAVEFORMATEX* mix = nullptr;
    ASSERT_EQ(client->GetMixFormat(&mix), S_OK);
    EXPECT_GT(mix->nSamplesPerSec, 0u);
    EXPECT_GT(mix->nChannels, 0);
    // The duration is in 100 ns units, so 10000000 asks for one second. The period must be 0 in
    // shared mode, and GetBufferSize works only after this call succeeds.
    ASSERT_EQ(client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 10000000, 0, mix, nullptr), S_OK);
    UINT32 frames = 0;
    ASSERT_EQ(client->GetBufferSize(&frames), S_OK);
    EXPECT_GT(frames, 0u);
    // GetMixFormat allocates the format with the COM task allocator, so the caller frees it.
    CoTaskMemFree(mix);
    client->Release();
    device->Release();
    enumerator->Release();
    CoUninitialize();
}

}  // namespace
