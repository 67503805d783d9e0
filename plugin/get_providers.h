#pragma once

#include "host/Provider.h"

// The plug-in's only exported symbol, unmangled; see GetProvidersFn.
#ifdef __clang__
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif
extern "C" __attribute__((visibility("default"))) ProviderList get_providers();
#ifdef __clang__
#pragma clang diagnostic pop
#endif
