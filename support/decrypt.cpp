// Opener of encrypted containers: AES-256-GCM through mbed TLS, the key from
// PBKDF2-HMAC-SHA-256 of the caller's password with the salt and iteration
// count of each file. The program holds no key material.
#include <mbedtls/cipher.h>
#include <mbedtls/md.h>
#include <mbedtls/pkcs5.h>
#include <mbedtls/platform_util.h>

#include <cstdlib>

#include "support/container_stream.h"
#include "support/generic_file.h"
#include "support/log.h"
#include "support/stream_cursor.h"

namespace {

constexpr size_t IV_SIZE = 12;
constexpr size_t SALT_SIZE = 16;
constexpr size_t TAG_SIZE = 16;
constexpr size_t KEY_SIZE = 32;
constexpr int64_t AAD_SIZE = 52;  // header, vector, iteration count, salt
constexpr int64_t FIXED_SIZE = AAD_SIZE + static_cast<int64_t>(TAG_SIZE);

struct encryption_fields {
  uint8_t iv[IV_SIZE];
  uint32_t iterations;
  uint8_t salt[SALT_SIZE];
};

bool derive_key(const void* password, size_t password_length, const encryption_fields& fields,
                uint8_t key[KEY_SIZE]) {
  static const unsigned char empty = 0;
  const unsigned char* pw = password ? static_cast<const unsigned char*>(password) : &empty;
  mbedtls_md_context_t md;
  mbedtls_md_init(&md);
  int result = mbedtls_md_setup(&md, mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), 1);
  if (result == 0) {
    result = mbedtls_pkcs5_pbkdf2_hmac(&md, pw, password_length, fields.salt, SALT_SIZE,
                                       fields.iterations, KEY_SIZE, key);
  }
  mbedtls_md_free(&md);
  return result == 0;
}

bool start_cipher(mbedtls_cipher_context_t* cipher, const uint8_t key[KEY_SIZE],
                  const encryption_fields& fields) {
  const mbedtls_cipher_info_t* info =
      mbedtls_cipher_info_from_values(MBEDTLS_CIPHER_ID_AES, 256, MBEDTLS_MODE_GCM);
  return info != nullptr && mbedtls_cipher_setup(cipher, info) == 0 &&
         mbedtls_cipher_setkey(cipher, key, 256, MBEDTLS_DECRYPT) == 0 &&
         mbedtls_cipher_set_iv(cipher, fields.iv, IV_SIZE) == 0;
}

// Reads exactly count bytes, in as many reads as the stream answers; false
// when the stream fails or ends first.
bool read_all(byte_stream* input, uint8_t* bytes, int64_t count) {
  for (int64_t done = 0; done < count;) {
    const int64_t got = stream_read(input, bytes + done, count - done);
    if (got <= 0 || got > count - done) return false;
    done += got;
  }
  return true;
}

// Decrypts the ciphertext into the container; true only when the tag
// verifies.
bool decrypt_into(byte_stream* input, mbedtls_cipher_context_t* cipher, container_stream* container) {
  if (stream_seek(input, 0, STREAM_SEEK_END) < 0) return false;
  int64_t size = stream_tell(input);
  // Too short for its fixed fields: no ciphertext length, never a negative one.
  if (size < FIXED_SIZE) return false;
  uint8_t tag[TAG_SIZE];
  if (stream_seek(input, -static_cast<int64_t>(TAG_SIZE), STREAM_SEEK_END) != size - 16 ||
      !read_all(input, tag, TAG_SIZE)) {
    return false;
  }
  uint8_t aad[AAD_SIZE];
  if (stream_seek(input, 0, STREAM_SEEK_SET) != 0 || !read_all(input, aad, AAD_SIZE) ||
      mbedtls_cipher_update_ad(cipher, aad, AAD_SIZE) != 0) {
    return false;
  }
  // GCM produces what it is given; the margin is mbed TLS's block rule.
  constexpr size_t OUT_SIZE = GENERIC_FILE_PIECE + 16;
  uint8_t* in = static_cast<uint8_t*>(malloc(GENERIC_FILE_PIECE + OUT_SIZE));
  if (in == nullptr) return false;
  uint8_t* out = in + GENERIC_FILE_PIECE;
  bool ok = true;
  for (int64_t remaining = size - FIXED_SIZE; ok && remaining > 0;) {
    const int64_t want = remaining < GENERIC_FILE_PIECE ? remaining : GENERIC_FILE_PIECE;
    // mbed TLS takes GCM input in multiples of 16 bytes until the last piece:
    // a stream that answers in shorter pieces still fills the whole piece.
    // A stream that ends before the size it promised fails.
    size_t produced = 0;
    ok = read_all(input, in, want) &&
         mbedtls_cipher_update(cipher, in, static_cast<size_t>(want), out, &produced) == 0 &&
         container_stream_append(container, out, static_cast<int64_t>(produced));
    remaining -= want;
  }
  size_t produced = 0;
  ok = ok && mbedtls_cipher_finish(cipher, out, &produced) == 0 &&
       container_stream_append(container, out, static_cast<int64_t>(produced)) &&
       mbedtls_cipher_check_tag(cipher, tag, TAG_SIZE) == 0;
  free(in);
  return ok;
}

}  // namespace

byte_stream* generic_file_open_encrypted(byte_stream* stream, const generic_file_header* header,
                                         const void* password, size_t password_length, int* store_error) {
  if (store_error != nullptr) *store_error = 0;
  if (stream == nullptr || header == nullptr || header->content_type != GENERIC_FILE_ENCRYPTED ||
      header->version != 1 || header->flag_a > 1 || header->crc_footer != 0) {
    return nullptr;
  }
  encryption_fields fields;
  if (stream_seek(stream, GENERIC_FILE_HEADER_SIZE, STREAM_SEEK_SET) != GENERIC_FILE_HEADER_SIZE) {
    return nullptr;
  }
  stream_cursor cursor = stream_cursor_init(stream);
  if (!stream_cursor_read_bytes(&cursor, fields.iv, IV_SIZE) ||
      !stream_cursor_read_u32_be(&cursor, &fields.iterations) ||
      !stream_cursor_read_bytes(&cursor, fields.salt, SALT_SIZE)) {
    return nullptr;
  }
  // Checked before any round is run: the count is the file's to choose.
  if (fields.iterations > GENERIC_FILE_MAX_ITERATIONS) {
    if (log_enabled(LOG_ERROR)) log_write(LOG_ERROR, nullptr, "Iteration count %u exceeds the limit", fields.iterations);
    return nullptr;
  }
  container_stream* container = container_stream_new(header);
  if (container == nullptr) return nullptr;

  uint8_t key[KEY_SIZE];
  bool ok = derive_key(password, password_length, fields, key);
  mbedtls_cipher_context_t cipher;
  mbedtls_cipher_init(&cipher);
  ok = ok && start_cipher(&cipher, key, fields) && decrypt_into(stream, &cipher, container) &&
       container_stream_seal(container);
  mbedtls_cipher_free(&cipher);
  mbedtls_platform_zeroize(key, sizeof key);
  if (!ok) {
    if (store_error != nullptr) *store_error = container->store_error;
    container_stream_discard(container);
    return nullptr;
  }
  return &container->base;
}
