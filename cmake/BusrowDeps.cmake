# System libraries from Debian packages (see scripts/install-deps).
find_library(MBEDCRYPTO_LIBRARY mbedcrypto REQUIRED)
find_path(MBEDTLS_INCLUDE_DIR mbedtls/cipher.h REQUIRED)
find_package(ZLIB REQUIRED)
find_package(EXPAT REQUIRED)
find_library(STB_LIBRARY stb REQUIRED)
find_path(STB_INCLUDE_DIR stb_sprintf.h PATHS /usr/include/stb REQUIRED)
find_package(Threads REQUIRED)
