#include "app/bus_message.h"

#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

namespace {

void copy_fields(cBusMsgHelper_t& to, const cBusMsgHelper_t& from) {
  to.time = from.time;
  to.bus_channel = from.bus_channel;
  to.id = from.id;
  to.kind = from.kind;
  memcpy(&to.can_error, &from.can_error, sizeof to.can_error);
}

void copy_payload(sso_string& to, const sso_string& from) {
  if (sso_string_assign_n(&to, sso_string_data(&from), sso_string_size(&from)) == nullptr)
    throw std::bad_alloc();
}

}  // namespace

cBusMsgHelper_t::cBusMsgHelper_t(const cBusMsgHelper_t& other) : can_error{} {
  copy_payload(data, other.data);
  copy_fields(*this, other);
}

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
  auto* iterator = new (std::nothrow) bus_message_iterator;
  if (iterator != nullptr) iterator->messages = std::move(messages);
  return iterator;
}

const cBusMsgHelper_t* bus_message_iterator_next(bus_message_iterator* iterator) {
  if (iterator == nullptr || iterator->cursor >= iterator->messages.size()) return nullptr;
  return &iterator->messages[iterator->cursor++];
}

void bus_message_iterator_free(bus_message_iterator* iterator) { delete iterator; }
