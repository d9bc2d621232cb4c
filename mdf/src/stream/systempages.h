// The MDF library's one place for what depends on the system's pages: the
// page size, and large pages for buffers written once. The library links
// no other code of the project, so this answers the system's own page.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mdf::detail {

// The size of the system's page, in bytes.
uint64_t SystemPageSize();
// Large pages for the interior of [bytes, bytes + size) (from 4 MiB on): a
// buffer written once front to back, where small pages would cost a fault
// each.
void AdviseLargePages(uint8_t* bytes, size_t size);

}  // namespace mdf::detail
