// Loads cellrack.so into a process that provides the host framework, as the host
// does: by path, through the one unmangled entry point.
#include <dlfcn.h>

#include <memory>

#include <gtest/gtest.h>

#include "host/Provider.h"
#include "host/SPModbus.h"

namespace {

class PluginLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    handle_ = dlopen(CELLRACK_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
  }
  void TearDown() override {
    if (handle_ != nullptr) dlclose(handle_);
  }
  void* handle_ = nullptr;
};

TEST_F(PluginLoadTest, CreatesAndDestroysDevices) {
  auto getProviders = reinterpret_cast<GetProvidersFn>(dlsym(handle_, GET_PROVIDERS_SYMBOL));
  ASSERT_NE(getProviders, nullptr) << dlerror();
  {
    ProviderList providers = getProviders();
    ASSERT_EQ(providers.size(), 1u);
    auto factory = std::dynamic_pointer_cast<KRNSPDeviceProvider>(providers[0]);
    ASSERT_NE(factory, nullptr);
    std::unique_ptr<KRNSPDevice> first(factory->create());
    std::unique_ptr<KRNSPDevice> second(factory->create());
    ASSERT_NE(first.get(), second.get());
    providers.clear();  // the provider goes before its devices
    first->dataId_ = 12;
    EXPECT_EQ(first->DataId(), 12u);
    EXPECT_EQ(second->DeviceType(), "cellrack");
    EXPECT_EQ(second->baudRate_, 9600);
    EXPECT_EQ(dynamic_cast<SPModbus*>(second.get())->on_error(), 0);
  }
}

}  // namespace
