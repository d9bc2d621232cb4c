/*
 * Implements the copy and move members of the bus message and the C-style iterator over messages.
 * A message owns its payload through the sso_string calls, while its other fields are copied by
 * value. The iterator reads only its source when one is set, and otherwise walks its vector with a
 * cursor that never moves back. A failure reported by the source, or an exception it throws, sets
 * the iterator's failed flag, so every later call to next returns null and restart returns false.
 */
#include "app/bus_message.h"

#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <utility>

#include "support/log.h"

namespace {

// Copies every member except the payload. The union is copied through can_error, its 8-byte member
// per the static_assert, which is at least as large as the CAN and LIN views, so whichever view
// was filled is carried over.
void copy_fields(cBusMsgHelper_t& to, const cBusMsgHelper_t& from) {
  to.time = from.time;
  to.bus_channel = from.bus_channel;
  to.id = from.id;
  to.kind = from.kind;
  memcpy(&to.can_error, &from.can_error, sizeof to.can_error);
}

// Turns a null result of the assign into std::bad_alloc, so a failed copy throws instead of
// returning.
void copy_payload(sso_string& to, const sso_string& from) {
  if (sso_string_assign_n(&to, sso_string_data(&from), sso_string_size(&from)) == nullptr)
    throw std::bad_alloc();
}

}  // namespace

cBusMsgHelper_t::cBusMsgHelper_t(const cBusMsgHelper_t& other) : can_error{} {
  copy_payload(data, other.data);
  copy_fields(*this, other);
}

// Takes the payload's storage by copying the sso_string struct, then empties the other message so
// its destructor does not drop the same storage.
cBusMsgHelper_t::cBusMsgHelper_t(cBusMsgHelper_t&& other) noexcept : can_error{} {
  data = other.data;
  other.data = sso_string{};
  copy_fields(*this, other);
}

cBusMsgHelper_t& cBusMsgHelper_t::operator=(const cBusMsgHelper_t& other) {
  if (this != &other) {
    copy_payload(data, other.data);
    copy_fields(*this, other);
  }
  return *this;
}

// Drops its own payload before taking the other's. The self check stops a self-move from dropping
// the storage it is about to take.
cBusMsgHelper_t& cBusMsgHelper_t::operator=(cBusMsgHelper_t&& other) noexcept {
  if (this != &other) {
    sso_string_drop(&data);
    data = other.data;
    other.data = sso_string{};
    copy_fields(*this, other);
  }
  return *this;
}

cBusMsgHelper_t::~cBusMsgHelper_t() { sso_string_drop(&data); }

bus_message_iterator* bus_message_iterator_new(std::vector<cBusMsgHelper_t>&& messages) {
  // On null the vector is not moved, so the caller keeps it.
  auto* iterator = new (std::nothrow) bus_message_iterator;
  if (iterator != nullptr) iterator->messages = std::move(messages);
  return iterator;
}

bus_message_iterator* bus_message_iterator_from(std::unique_ptr<bus_message_source> source) {
  auto* iterator = new (std::nothrow) bus_message_iterator;
  if (iterator != nullptr) iterator->source = std::move(source);
  return iterator;
}

const cBusMsgHelper_t* bus_message_iterator_next(bus_message_iterator* iterator) {
  if (iterator == nullptr || iterator->failed) return nullptr;
  if (iterator->source) {
    try {
      const cBusMsgHelper_t* message = iterator->source->next();
      // A null message counts as a failure only when the source says so; otherwise it is the end.
      if (message == nullptr && iterator->source->failed()) iterator->failed = true;
      return message;
    } catch (const std::exception& error) {
      // The one line that says why the file failed.
      if (log_enabled(LOG_ERROR)) log_write(LOG_ERROR, nullptr, "%s", error.what());
      iterator->failed = true;
      return nullptr;
    }
  }
  if (iterator->cursor >= iterator->messages.size()) return nullptr;
  return &iterator->messages[iterator->cursor++];
}

bool bus_message_iterator_failed(const bus_message_iterator* iterator) {
  return iterator == nullptr || iterator->failed;
}

void bus_message_iterator_free(bus_message_iterator* iterator) { delete iterator; }

bool bus_message_iterator_restart(const bus_message_iterator* iterator) {
  // A vector-backed iterator never restarts, and neither does one that failed.
  return iterator != nullptr && !iterator->failed && iterator->source && iterator->source->restart();
}
