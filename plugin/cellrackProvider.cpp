#include "plugin/cellrackProvider.h"

#include "driver/cellrack.h"

cellrackProvider::~cellrackProvider() = default;

// new frees the storage itself when the constructor throws.
KRNSPDevice* cellrackProvider::create() const {
  return new cellrack();
}
