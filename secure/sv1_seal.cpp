#include "secure/sv1_seal.h"

#include <gcrypt.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>

#include "secure/crypto.h"

// The header keeps a keying error as unsigned so that it need not include gcrypt.h.
static_assert(std::is_same_v<gcry_error_t, unsigned>);

namespace {

Error cipherError(gcry_error_t err) {
  return Error(std::string(sv1ErrCipherSetup) + ": " + gcry_strerror(err));
}

uint64_t readLength(const uint8_t* p) {
  return uint64_t(p[0]) << 24 | uint64_t(p[1]) << 16 | uint64_t(p[2]) << 8 | p[3];
}

// Starts one record: the nonce alone resets the handle's GCM state (tag, lengths, counter
// block), whatever the previous record left behind, even one that failed half-way.
gcry_error_t startRecord(gcry_cipher_hd_t h, const sv1Prefix& prefix, uint64_t counter) {
  auto nonce = sv1Nonce(prefix, counter);
  return gcry_cipher_setiv(h, nonce.data(), nonce.size());
}

}  // namespace

std::array<uint8_t, sv1NonceSize> sv1Nonce(const sv1Prefix& prefix, uint64_t counter) {
  std::array<uint8_t, sv1NonceSize> n{};
  std::copy(prefix.begin(), prefix.end(), n.begin());
  for (size_t i = 0; i < 8; ++i) n[4 + i] = static_cast<uint8_t>(counter >> (56 - 8 * i));
  return n;
}

uint64_t sv1PaddedSize(uint64_t messageLength) {
  return (sv1LengthFieldSize + messageLength + sv1PadBlock - 1) / sv1PadBlock * sv1PadBlock;
}

// --- sv1Cipher.

sv1Cipher::sv1Cipher(ByteView key) { setKey(key); }

sv1Cipher::sv1Cipher(sv1Cipher&& other) noexcept
    : h_(std::exchange(other.h_, nullptr)), setupError_(std::exchange(other.setupError_, 0)) {}

sv1Cipher& sv1Cipher::operator=(sv1Cipher&& other) noexcept {
  if (this != &other) {
    wipe();
    h_ = std::exchange(other.h_, nullptr);
    setupError_ = std::exchange(other.setupError_, 0);
  }
  return *this;
}

sv1Cipher::~sv1Cipher() { wipe(); }

sv1Cipher& sv1Cipher::operator=(SecretBytes&& key) {
  setKey(key.view());
  key.wipe();
  return *this;
}

void sv1Cipher::wipe() {
  if (h_ != nullptr) gcry_cipher_close(h_);  // which wipes the key schedule
  h_ = nullptr;
  setupError_ = 0;
}

void sv1Cipher::setKey(ByteView key) {
  wipe();
  if (key.size() != sv1KeySize) return;
  cryptoInit();
  gcry_cipher_hd_t h = nullptr;
  gcry_error_t err = gcry_cipher_open(&h, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_GCM, 0);
  if (err == 0) err = gcry_cipher_setkey(h, key.data(), key.size());
  if (err != 0) {
    if (h != nullptr) gcry_cipher_close(h);
    setupError_ = err;
    return;
  }
  h_ = h;
}

Error sv1Cipher::keyError() const {
  return setupError_ != 0 ? cipherError(setupError_) : Error(sv1ErrBadKeyLength);
}

Result<Bytes> sv1Cipher::seal(ByteView message, const sv1Prefix& prefix, uint64_t counter) {
  if (message.size() > sv1MaxMessage) return Error(sv1ErrFrameTooLong);
  if (h_ == nullptr) return keyError();
  if (gcry_error_t err = startRecord(h_, prefix, counter)) return cipherError(err);

  // The plaintext is laid out in the output buffer and encrypted in place, the tag after it:
  // one allocation per record. The buffer starts zeroed, which is the padding.
  const size_t padded = static_cast<size_t>(sv1PaddedSize(message.size()));
  Bytes out(padded + sv1TagSize);
  const auto len = static_cast<uint32_t>(message.size());
  out[0] = static_cast<uint8_t>(len >> 24);
  out[1] = static_cast<uint8_t>(len >> 16);
  out[2] = static_cast<uint8_t>(len >> 8);
  out[3] = static_cast<uint8_t>(len);
  if (!message.empty()) std::memcpy(out.data() + sv1LengthFieldSize, message.data(), message.size());

  gcry_error_t err = gcry_cipher_encrypt(h_, out.data(), padded, nullptr, 0);
  if (err == 0) err = gcry_cipher_gettag(h_, out.data() + padded, sv1TagSize);
  if (err != 0) return cipherError(err);
  return out;
}

Result<Bytes> sv1Cipher::open(ByteView sealed, const sv1Prefix& prefix, uint64_t counter) {
  // A copy opened in place. Decrypting the length field's block aside and the rest straight
  // into the result would spare the shift, but a second decrypt call costs libgcrypt more
  // than the whole shift of a short line.
  Bytes record(sealed.begin(), sealed.end());
  if (Status st = openInPlace(record, prefix, counter); !st) return st.error();
  return record;
}

Status sv1Cipher::openInPlace(Bytes& record, const sv1Prefix& prefix, uint64_t counter) {
  if (h_ == nullptr && setupError_ == 0) return Error(sv1ErrBadKeyLength);
  if (record.size() < sv1TagSize) {
    record.clear();
    return Error(sv1ErrDecryptFailed);
  }
  if (h_ == nullptr) return keyError();
  if (gcry_error_t err = startRecord(h_, prefix, counter)) return cipherError(err);
  const size_t total = record.size() - sv1TagSize;
  if (gcry_cipher_decrypt(h_, record.data(), total, nullptr, 0) != 0 ||
      gcry_cipher_checktag(h_, record.data() + total, sv1TagSize) != 0 ||
      total < sv1LengthFieldSize) {
    record.clear();  // unauthenticated plaintext must not be mistaken for a message
    return Error(sv1ErrDecryptFailed);
  }
  const uint64_t len = readLength(record.data());
  if (sv1LengthFieldSize + len > total) {
    record.clear();
    return Error(sv1ErrDecryptFailed);
  }
  std::memmove(record.data(), record.data() + sv1LengthFieldSize, static_cast<size_t>(len));
  record.resize(static_cast<size_t>(len));
  return Status::ok();
}

// --- One record under a key of its own.

Result<Bytes> sv1Seal(ByteView message, ByteView key, const sv1Prefix& prefix, uint64_t counter) {
  // Refused before a cipher is keyed for nothing.
  if (message.size() > sv1MaxMessage) return Error(sv1ErrFrameTooLong);
  return sv1Cipher(key).seal(message, prefix, counter);
}

Result<Bytes> sv1Open(ByteView sealed, ByteView key, const sv1Prefix& prefix, uint64_t counter) {
  return sv1Cipher(key).open(sealed, prefix, counter);
}

Status sv1OpenInPlace(Bytes& record, ByteView key, const sv1Prefix& prefix, uint64_t counter) {
  return sv1Cipher(key).openInPlace(record, prefix, counter);
}
