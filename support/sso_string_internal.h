// Growth primitives shared by the sso_string modules.
#pragma once

#include "support/sso_string.h"

// Sets the size and places the NUL after it; size must not exceed the capacity.
void sso_string_set_size(sso_string* s, int64_t size);
// Grows the capacity to exactly `capacity` when it is larger (a short form
// moves to the heap once that exceeds 22); answers the data pointer, or null
// with the string unchanged.
char* sso_string_grow_to(sso_string* s, int64_t capacity);
