/*
 * Keeps live conversions on a doubly linked list, oldest first, and guards the process-wide one
 * with a single shared mutex. Registering and unregistering lock it exclusively, while lookups
 * share it. The primitives take no lock, so code that uses them on the shared list must hold it.
 * Nodes are linked and unlinked here but not freed; UnregisterConversion hands the node back for
 * that.
 */
#include <mutex>
#include <shared_mutex>

#include "color/engine/conversion_handle.h"
#include "platform/platform.h"

namespace ctkit::color {

LiveList& LiveConversions() {
  static LiveList list{nullptr, nullptr};
  return list;
}

void LiveListAppend(LiveList& list, ConversionNode* node) {
  node->next = nullptr;
  node->previous = list.tail;
  if (list.tail != nullptr) {
    list.tail->next = node;
  } else {
    list.head = node;
  }
  list.tail = node;
}

void LiveListUnlink(LiveList& list, ConversionNode* node) {
  if (node->previous != nullptr) {
    node->previous->next = node->next;
  } else {
    // A sole node takes both else branches, which leaves head and tail null.
    list.head = node->next;
  }
  if (node->next != nullptr) {
    node->next->previous = node->previous;
  } else {
    list.tail = node->previous;
  }
  node->next = nullptr;
  node->previous = nullptr;
}

ConversionNode* LiveListFind(const LiveList& list, const ConversionHandle* handle) {
  for (ConversionNode* node = list.head; node != nullptr; node = node->next) {
    if (node->handle == handle) return node;
  }
  return nullptr;
}

bool IsLiveConversion(const LiveList& list, const ConversionHandle* handle) {
  // The probe must come first, as the size field is read straight from the address given.
  if (!platform::ProbeReadable(handle, CT_CONVERSION_HANDLE_SIZE)) return false;
  if (handle->size != CT_CONVERSION_HANDLE_SIZE) return false;
  return LiveListFind(list, handle) != nullptr;
}

namespace {
std::shared_mutex& ListLock() {
  // Built on first use, which the language makes thread-safe.
  static std::shared_mutex lock;
  return lock;
}
}  // namespace

void RegisterConversion(ConversionNode* node) {
  std::unique_lock guard(ListLock());
  LiveListAppend(LiveConversions(), node);
}

ConversionNode* UnregisterConversion(const ConversionHandle* handle) {
  std::unique_lock guard(ListLock());
  ConversionNode* node = LiveListFind(LiveConversions(), handle);
  if (node == nullptr || handle->size != CT_CONVERSION_HANDLE_SIZE) return nullptr;
  LiveListUnlink(LiveConversions(), node);
  return node;
}

bool IsRegisteredConversion(const ConversionHandle* handle) {
  std::shared_lock guard(ListLock());
  return LiveListFind(LiveConversions(), handle) != nullptr;
}

}  // namespace ctkit::color
