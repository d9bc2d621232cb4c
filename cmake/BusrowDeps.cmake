# System libraries from Debian packages (see scripts/install-deps).
find_library(MBEDCRYPTO_LIBRARY mbedcrypto REQUIRED)
find_path(MBEDTLS_INCLUDE_DIR mbedtls/cipher.h REQUIRED)
find_package(ZLIB REQUIRED)
# Whole DZ blocks inflate with libdeflate, streamed ones with zlib.
find_library(LIBDEFLATE_LIBRARY deflate REQUIRED)
find_path(LIBDEFLATE_INCLUDE_DIR libdeflate.h REQUIRED)
find_package(EXPAT REQUIRED)
find_library(STB_LIBRARY stb REQUIRED)
find_path(STB_INCLUDE_DIR stb_sprintf.h PATHS /usr/include/stb REQUIRED)
find_package(Threads REQUIRED)
