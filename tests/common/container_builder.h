// Container files made byte by byte for tests and benchmarks: the 20-byte
// header, compressed containers through the test encoder, and encrypted ones
// through mbed TLS's GCM and PBKDF2 directly (not through the openers).
#pragma once

#include <mbedtls/gcm.h>
#include <mbedtls/md.h>
#include <mbedtls/pkcs5.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/lzss_encoder.h"
#include "support/crc32.h"
#include "support/generic_file.h"

namespace testutil {

// Most significant byte first: 0x0000F00D becomes 00 00 F0 0D.
inline void PutBe32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// Twelve bytes of magic text, four single flag and type bytes, then the big-endian serial: 20
// bytes in all.
inline std::vector<uint8_t> Header(uint8_t flag_a, uint8_t crc_footer, uint8_t content_type,
                                   uint32_t serial = 0x0000F00D, uint8_t version = 1) {
  std::vector<uint8_t> out = {'G', 'e', 'n', 'e', 'r', 'i', 'c', ' ', 'F', 'i', 'l', 'e'};
  out.insert(out.end(), {flag_a, crc_footer, content_type, version});
  PutBe32(out, serial);
  return out;
}

enum class Footer { none, right, wrong };

inline std::vector<uint8_t> Compressed(const std::vector<uint8_t>& payload, int window_bits,
                                       int lookahead_bits, Footer footer) {
  // Both header flags are set together exactly when a footer follows.
  uint8_t flag = footer == Footer::none ? 0 : 1;
  std::vector<uint8_t> out = Header(flag, flag, GENERIC_FILE_COMPRESSED);
  // The lookahead is stored as a bit count, the window as a byte count: window_bits 10 is written
  // as 1024.
  PutBe32(out, static_cast<uint32_t>(lookahead_bits));
  PutBe32(out, 1u << window_bits);
  std::vector<uint8_t> bits = LzssEncode(payload, window_bits, lookahead_bits);
  out.insert(out.end(), bits.begin(), bits.end());
  // The CRC covers the compressed bits only, not the header, and is written complemented.
  uint32_t crc_register = ~crc32_buffer(bits.data(), bits.size());
  if (footer == Footer::right) PutBe32(out, crc_register);
  // Flips a single bit so the footer never matches.
  if (footer == Footer::wrong) PutBe32(out, crc_register ^ 0x00010000u);
  return out;
}

// A container's key: PBKDF2-HMAC-SHA-256 of the password over the 16-byte
// salt; false when mbed TLS fails.
inline bool DeriveKey(const std::string& password, const uint8_t* salt, uint32_t iterations, uint8_t key[32]) {
  mbedtls_md_context_t md;
  mbedtls_md_init(&md);
  // Because of the &&, PBKDF2 runs only if the HMAC-SHA-256 setup succeeded; the context is freed
  // either way.
  const bool ok = mbedtls_md_setup(&md, mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), 1) == 0 &&
                  mbedtls_pkcs5_pbkdf2_hmac(&md, reinterpret_cast<const unsigned char*>(password.data()),
                                            password.size(), salt, 16, iterations, 32, key) == 0;
  mbedtls_md_free(&md);
  return ok;
}

inline std::vector<uint8_t> Encrypted(const std::vector<uint8_t>& plaintext, const std::string& password,
                                      uint32_t iterations = 3, uint32_t serial = 0x0000F00D) {
  std::vector<uint8_t> out = Header(0, 0, GENERIC_FILE_ENCRYPTED, serial);
  // A fixed IV and salt make the container depend only on the plaintext, password, iterations and
  // serial.
  const uint8_t iv[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const uint8_t salt[16] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                            0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
  // After the header: the 12-byte IV, the big-endian iteration count, the 16-byte salt, then the
  // ciphertext and the 16-byte tag.
  out.insert(out.end(), iv, iv + 12);
  PutBe32(out, iterations);
  out.insert(out.end(), salt, salt + 16);
  uint8_t key[32];
  // Encryption is skipped when key derivation fails, and a failure throws rather than returning a
  // partial container.
  int failed = !DeriveKey(password, salt, iterations, key);
  std::vector<uint8_t> cipher(plaintext.size());
  uint8_t tag[16];
  mbedtls_gcm_context gcm;
  mbedtls_gcm_init(&gcm);
  // The 52 bytes written so far are passed as GCM additional data, so changing the header, IV,
  // count or salt breaks the tag.
  failed = failed || mbedtls_gcm_setkey(&gcm, MBEDTLS_CIPHER_ID_AES, key, 256) ||
           mbedtls_gcm_crypt_and_tag(&gcm, MBEDTLS_GCM_ENCRYPT, plaintext.size(), iv, 12, out.data(),
                                     out.size(), plaintext.data(), cipher.data(), 16, tag);
  mbedtls_gcm_free(&gcm);
  if (failed) throw std::runtime_error("mbed TLS could not encrypt the test container");
  out.insert(out.end(), cipher.begin(), cipher.end());
  out.insert(out.end(), tag, tag + 16);
  return out;
}

}  // namespace testutil
