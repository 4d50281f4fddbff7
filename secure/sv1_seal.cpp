#include "secure/sv1_seal.h"

#include <gcrypt.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "secure/crypto.h"

namespace {

struct Cipher {
  gcry_cipher_hd_t h = nullptr;
  Cipher() = default;
  Cipher(const Cipher&) = delete;
  Cipher& operator=(const Cipher&) = delete;
  ~Cipher() { gcry_cipher_close(h); }  // also wipes the key schedule
};

Error cipherError(gcry_error_t err) {
  return Error(std::string(sv1ErrCipherSetup) + ": " + gcry_strerror(err));
}

// AES-256-GCM under key with this record's nonce, ready for one message.
gcry_error_t openCipher(Cipher& c, ByteView key, const sv1Prefix& prefix, uint64_t counter) {
  cryptoInit();
  gcry_error_t err = gcry_cipher_open(&c.h, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_GCM, 0);
  if (err == 0) err = gcry_cipher_setkey(c.h, key.data(), key.size());
  if (err == 0) {
    auto nonce = sv1Nonce(prefix, counter);
    err = gcry_cipher_setiv(c.h, nonce.data(), nonce.size());
  }
  return err;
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

Result<Bytes> sv1Seal(ByteView message, ByteView key, const sv1Prefix& prefix, uint64_t counter) {
  if (message.size() > sv1MaxMessage) return Error(sv1ErrFrameTooLong);
  if (key.size() != sv1KeySize) return Error(sv1ErrBadKeyLength);
  Cipher c;
  if (gcry_error_t err = openCipher(c, key, prefix, counter)) return cipherError(err);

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

  gcry_error_t err = gcry_cipher_encrypt(c.h, out.data(), padded, nullptr, 0);
  if (err == 0) err = gcry_cipher_gettag(c.h, out.data() + padded, sv1TagSize);
  if (err != 0) return cipherError(err);
  return out;
}

Result<Bytes> sv1Open(ByteView sealed, ByteView key, const sv1Prefix& prefix, uint64_t counter) {
  if (key.size() != sv1KeySize) return Error(sv1ErrBadKeyLength);
  if (sealed.size() < sv1TagSize) return Error(sv1ErrDecryptFailed);
  Cipher c;
  if (gcry_error_t err = openCipher(c, key, prefix, counter)) return cipherError(err);

  // The first block (holding the length field) is decrypted aside and the rest straight
  // into the result, so the message needs no shifting afterwards. GCM takes the pieces as
  // long as every piece but the last is a whole number of 16-byte blocks.
  const size_t total = sealed.size() - sv1TagSize;
  const size_t head = std::min<size_t>(total, 16);
  uint8_t first[16] = {};
  Bytes out(total > sv1LengthFieldSize ? total - sv1LengthFieldSize : 0);
  gcry_error_t err = gcry_cipher_decrypt(c.h, first, head, sealed.data(), head);
  if (err == 0 && head > sv1LengthFieldSize) {
    std::memcpy(out.data(), first + sv1LengthFieldSize, head - sv1LengthFieldSize);
  }
  if (err == 0 && total > head) {
    err = gcry_cipher_decrypt(c.h, out.data() + (head - sv1LengthFieldSize), total - head,
                              sealed.data() + head, total - head);
  }
  if (err != 0) return Error(sv1ErrDecryptFailed);
  // Nothing of the plaintext is looked at before the tag has been verified.
  if (gcry_cipher_checktag(c.h, sealed.data() + total, sv1TagSize) != 0) {
    return Error(sv1ErrDecryptFailed);
  }
  if (total < sv1LengthFieldSize) return Error(sv1ErrDecryptFailed);
  const uint64_t len = uint64_t(first[0]) << 24 | uint64_t(first[1]) << 16 |
                       uint64_t(first[2]) << 8 | first[3];
  if (sv1LengthFieldSize + len > total) return Error(sv1ErrDecryptFailed);
  out.resize(static_cast<size_t>(len));
  return out;
}

Status sv1OpenInPlace(Bytes& record, ByteView key, const sv1Prefix& prefix, uint64_t counter) {
  if (key.size() != sv1KeySize) return Error(sv1ErrBadKeyLength);
  if (record.size() < sv1TagSize) {
    record.clear();
    return Error(sv1ErrDecryptFailed);
  }
  Cipher c;
  if (gcry_error_t err = openCipher(c, key, prefix, counter)) return cipherError(err);
  const size_t total = record.size() - sv1TagSize;
  if (gcry_cipher_decrypt(c.h, record.data(), total, nullptr, 0) != 0 ||
      gcry_cipher_checktag(c.h, record.data() + total, sv1TagSize) != 0 ||
      total < sv1LengthFieldSize) {
    record.clear();  // unauthenticated plaintext must not be mistaken for a message
    return Error(sv1ErrDecryptFailed);
  }
  const uint64_t len = uint64_t(record[0]) << 24 | uint64_t(record[1]) << 16 |
                       uint64_t(record[2]) << 8 | record[3];
  if (sv1LengthFieldSize + len > total) {
    record.clear();
    return Error(sv1ErrDecryptFailed);
  }
  std::memmove(record.data(), record.data() + sv1LengthFieldSize, static_cast<size_t>(len));
  record.resize(static_cast<size_t>(len));
  return Status::ok();
}
