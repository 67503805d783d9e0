// Integer fields that host threads share without a lock: the host's requestState_ and
// the plug-in's writeResult_, writeExpect_ and b_mode_. They are declared as plain
// integers (requestState_'s type and place are the host's), so each access is made
// atomic where it is made, with the compiler's atomic built-ins: a control request on one
// host thread and the answers on another then see whole values in one order, and neither
// overwrites the other's state unseen.
#pragma once

#include <type_traits>

template <typename T>
T SharedLoad(const T& field) {
  static_assert(std::is_integral_v<T> && __atomic_always_lock_free(sizeof(T), 0));
  return __atomic_load_n(&field, __ATOMIC_SEQ_CST);
}

template <typename T>
void SharedStore(T& field, T value) {
  static_assert(std::is_integral_v<T> && __atomic_always_lock_free(sizeof(T), 0));
  __atomic_store_n(&field, value, __ATOMIC_SEQ_CST);
}

// Sets `field` to `desired` only if it still holds `expected`; false when another
// thread changed it first.
template <typename T>
bool SharedCompareExchange(T& field, T expected, T desired) {
  static_assert(std::is_integral_v<T> && __atomic_always_lock_free(sizeof(T), 0));
  return __atomic_compare_exchange_n(&field, &expected, desired, false, __ATOMIC_SEQ_CST,
                                     __ATOMIC_SEQ_CST);
}
