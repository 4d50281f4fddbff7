// JPEG through the system's imaging component: one factory and one memory stream per
// encoder, both kept, so a frame costs the encoding and one copy out of the stream.
#include <windows.h>
#include <wincodec.h>

#include <vector>

#include "platform/win32/win32_screen.h"

namespace {

template <class T>
struct Com {
  T* p = nullptr;
  Com() = default;
  // A copy would hold the same pointer without a reference of its own and release it twice.
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() {
    if (p) p->Release();
  }
  T* operator->() const { return p; }
};

// The span encode returns points into out_, so it holds until the next encode or the encoder's
// end; a caller that needs the bytes longer must copy them.
class WicJpegEncoder final : public JpegEncoder {
 public:
  // A failure here is not reported: the pointer stays null and each encode returns nullopt.
  WicJpegEncoder() : comOwned_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                reinterpret_cast<void**>(&factory_.p))))
      factory_.p = nullptr;
    // TRUE ties the memory block to the stream, which frees it on its last release.
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream_.p))) stream_.p = nullptr;
  }
  // Made, used and destroyed on one thread, whose apartment it may have opened.
  ~WicJpegEncoder() override {
    // The members' own destructors run after this body, which would be after CoUninitialize.
    // Releasing here keeps the order right, and the nulls stop a second release.
    if (stream_.p) stream_.p->Release(), stream_.p = nullptr;
    if (factory_.p) factory_.p->Release(), factory_.p = nullptr;
    if (comOwned_) CoUninitialize();
  }
  WicJpegEncoder(const WicJpegEncoder&) = delete;
  WicJpegEncoder& operator=(const WicJpegEncoder&) = delete;

  std::optional<std::span<const uint8_t>> encode(std::span<const uint8_t> rgba, int32_t width, int32_t height,
                                                 int quality) override {
    if (!factory_.p || !stream_.p || width <= 0 || height <= 0 ||
        rgba.size() < static_cast<size_t>(width) * height * 4)
      return std::nullopt;
    // The encoder takes blue-green-red rows.
    const UINT stride = static_cast<UINT>(width) * 3;
    // Rows are packed: a width of 5 gives a stride of 15 bytes, with no rounding up to 16.
    bgr_.resize(static_cast<size_t>(stride) * height);
    const uint8_t* s = rgba.data();
    uint8_t* d = bgr_.data();
    for (size_t i = 0, n = static_cast<size_t>(width) * height; i < n; i++, s += 4, d += 3) {
      d[0] = s[2];
      d[1] = s[1];
      d[2] = s[0];
    }
    LARGE_INTEGER zero{};
    ULARGE_INTEGER empty{};
    // The stream is reused, so each frame starts at position zero with nothing left from the last
    // one.
    if (FAILED(stream_->Seek(zero, STREAM_SEEK_SET, nullptr)) || FAILED(stream_->SetSize(empty))) return std::nullopt;

    Com<IWICBitmapEncoder> enc;
    if (FAILED(factory_->CreateEncoder(GUID_ContainerFormatJpeg, nullptr, &enc.p))) return std::nullopt;
    if (FAILED(enc->Initialize(stream_.p, WICBitmapEncoderNoCache))) return std::nullopt;
    Com<IWICBitmapFrameEncode> frame;
    Com<IPropertyBag2> props;
    if (FAILED(enc->CreateNewFrame(&frame.p, &props.p))) return std::nullopt;
    if (props.p) {
      PROPBAG2 opt{};
      wchar_t name[] = L"ImageQuality";
      opt.pstrName = name;
      VARIANT v;
      VariantInit(&v);
      v.vt = VT_R4;
      // The option is a fraction, so a quality of 80 becomes 0.8. It must be written before
      // frame->Initialize, which takes the options in.
      v.fltVal = static_cast<float>(quality) / 100.0f;
      (void)props->Write(1, &opt, &v);  // an encoder without the option keeps its default
    }
    if (FAILED(frame->Initialize(props.p))) return std::nullopt;
    if (FAILED(frame->SetSize(static_cast<UINT>(width), static_cast<UINT>(height)))) return std::nullopt;
    WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
    // SetPixelFormat may put the nearest format it supports into format; anything but 24-bit BGR
    // would misread bgr_, so it ends the encode.
    if (FAILED(frame->SetPixelFormat(&format)) || !IsEqualGUID(format, GUID_WICPixelFormat24bppBGR))
      return std::nullopt;
    if (FAILED(frame->WritePixels(static_cast<UINT>(height), stride, static_cast<UINT>(bgr_.size()), bgr_.data())))
      return std::nullopt;
    // The frame is committed before the encoder that contains it.
    if (FAILED(frame->Commit()) || FAILED(enc->Commit())) return std::nullopt;

    ULARGE_INTEGER end{};
    // Moving by zero from the current place just reports the position, which serves as the JPEG's
    // length.
    if (FAILED(stream_->Seek(zero, STREAM_SEEK_CUR, &end))) return std::nullopt;
    HGLOBAL g = nullptr;
    if (FAILED(GetHGlobalFromStream(stream_.p, &g)) || !g) return std::nullopt;
    const auto* p = static_cast<const uint8_t*>(GlobalLock(g));
    if (!p) return std::nullopt;
    // The memory block can be larger than what was written, so the length comes from end and not
    // from the block.
    out_.assign(p, p + end.QuadPart);
    GlobalUnlock(g);
    return std::span<const uint8_t>(out_);
  }

 private:
  bool comOwned_;
  Com<IWICImagingFactory> factory_;
  Com<IStream> stream_;
  std::vector<uint8_t> bgr_, out_;
};

}  // namespace

std::unique_ptr<JpegEncoder> makeWin32JpegEncoder() { return std::make_unique<WicJpegEncoder>(); }
