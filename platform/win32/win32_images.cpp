// The logo from the program's resources, decoded with the system's imaging component.
#include <windows.h>
#include <wincodec.h>

#include "platform/win32/win32_windows.h"

namespace {

constexpr int kLogoResource = 101;

// Releases a COM interface on every way out.
template <class T>
struct Com {
  T* p = nullptr;
  ~Com() {
    if (p) p->Release();
  }
  T* operator->() const { return p; }
};

// A COM apartment for the calling thread, if it has none yet.
struct Apartment {
  // True also when the thread already had a multithreaded apartment, since that success must be
  // balanced too. False when it has one of another kind, which is then used as it is and not
  // closed here.
  bool mine;
  Apartment() : mine(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {}
  ~Apartment() {
    if (mine) CoUninitialize();
  }
};

// For example, step "frame" with 0x80004005 gives "png: frame failed (0x80004005)".
Error wicError(const char* step, HRESULT hr) {
  char buf[80];
  wsprintfA(buf, "png: %s failed (0x%08lX)", step, static_cast<unsigned long>(hr));
  return Error(buf);
}

class WicImages final : public Images {
 public:
  std::vector<uint8_t> logoPng() override {
    HRSRC r = FindResourceW(nullptr, MAKEINTRESOURCEW(kLogoResource), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
    if (!r) return {};
    HGLOBAL g = LoadResource(nullptr, r);
    DWORD n = SizeofResource(nullptr, r);
    // Resource memory belongs to the loaded module and needs no freeing; the caller gets a copy.
    const auto* p = g ? static_cast<const uint8_t*>(LockResource(g)) : nullptr;
    if (!p || n == 0) return {};
    return {p, p + n};
  }

  Result<RgbaImage> decodePng(std::span<const uint8_t> png) override {
    // Declared before the interface holders, so it is destroyed after them: each Release still
    // runs inside the apartment.
    Apartment apartment;
    Com<IWICImagingFactory> factory;
    HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                  reinterpret_cast<void**>(&factory.p));
    if (FAILED(hr)) return wicError("imaging factory", hr);
    Com<IWICStream> stream;
    if (FAILED(hr = factory->CreateStream(&stream.p))) return wicError("stream", hr);
    // The stream reads the caller's bytes in place, so png must stay valid until decoding ends.
    // The cast only suits the parameter's type.
    hr = stream->InitializeFromMemory(const_cast<BYTE*>(png.data()), static_cast<DWORD>(png.size()));
    if (FAILED(hr)) return wicError("stream", hr);
    Com<IWICBitmapDecoder> decoder;
    hr = factory->CreateDecoderFromStream(stream.p, nullptr, WICDecodeMetadataCacheOnDemand, &decoder.p);
    if (FAILED(hr)) return wicError("decoder", hr);
    Com<IWICBitmapFrameDecode> frame;
    if (FAILED(hr = decoder->GetFrame(0, &frame.p))) return wicError("frame", hr);
    // Straight alpha, in the order blue, green, red, alpha.
    Com<IWICFormatConverter> converter;
    if (FAILED(hr = factory->CreateFormatConverter(&converter.p))) return wicError("converter", hr);
    hr = converter->Initialize(frame.p, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                               WICBitmapPaletteTypeCustom);
    if (FAILED(hr)) return wicError("conversion", hr);
    UINT w = 0, h = 0;
    if (FAILED(hr = converter->GetSize(&w, &h))) return wicError("size", hr);
    // At the limit the image takes 8192 * 8192 * 4 = 268435456 bytes, so the size still fits the
    // UINT that CopyPixels takes.
    if (w == 0 || h == 0 || w > 8192 || h > 8192) return Error("png: unusable size");
    RgbaImage img;
    img.width = static_cast<int32_t>(w);
    img.height = static_cast<int32_t>(h);
    img.rgba.resize(static_cast<size_t>(w) * h * 4);
    // Rows are packed without padding: the stride is exactly w * 4.
    hr = converter->CopyPixels(nullptr, w * 4, static_cast<UINT>(img.rgba.size()), img.rgba.data());
    if (FAILED(hr)) return wicError("pixels", hr);
    // Blue and red change places while green and alpha stay: 10, 20, 30, 255 becomes 30, 20, 10,
    // 255.
    for (size_t i = 0; i < img.rgba.size(); i += 4) std::swap(img.rgba[i], img.rgba[i + 2]);
    return img;
  }
};

}  // namespace

std::unique_ptr<Images> makeWin32Images() { return std::make_unique<WicImages>(); }
