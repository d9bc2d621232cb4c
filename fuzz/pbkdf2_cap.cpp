// Linked (with -Wl,--wrap=mbedtls_pkcs5_pbkdf2_hmac) into the targets that
// open encrypted containers: PBKDF2 runs as many rounds as a container asks
// for, and every mutated encrypted input fails its tag only after paying
// them. The seeds are encrypted with kSeedRounds; a container asking for
// more gets a key of kSeedRounds rounds, which fails its tag all the same
// (nothing but the true key passes it), at any depth of nesting.
#include <mbedtls/pkcs5.h>

#include "container_layers.h"

extern "C" int __real_mbedtls_pkcs5_pbkdf2_hmac(mbedtls_md_context_t* ctx, const unsigned char* password,
                                                size_t plen, const unsigned char* salt, size_t slen,
                                                unsigned int iteration_count, uint32_t key_length,
                                                unsigned char* output);

extern "C" int __wrap_mbedtls_pkcs5_pbkdf2_hmac(mbedtls_md_context_t* ctx, const unsigned char* password,
                                                size_t plen, const unsigned char* salt, size_t slen,
                                                unsigned int iteration_count, uint32_t key_length,
                                                unsigned char* output) {
  const unsigned int rounds = iteration_count > fuzzutil::kSeedRounds ? fuzzutil::kSeedRounds : iteration_count;
  return __real_mbedtls_pkcs5_pbkdf2_hmac(ctx, password, plen, salt, slen, rounds, key_length, output);
}
