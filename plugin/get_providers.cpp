/*
 * Builds a fresh provider list holding one new cellrack factory on each call.
 */
#include "plugin/get_providers.h"

#include <memory>

#include "plugin/cellrackProvider.h"

ProviderList get_providers() {
  ProviderList providers;
  providers.push_back(std::make_shared<cellrackProvider>());
  return providers;
}
