// The host's view of the plug-in: providers, devices and their lifetimes.
#include <memory>

#include <gtest/gtest.h>

#include "driver/cellrack.h"
#include "plugin/cellrackProvider.h"
#include "plugin/get_providers.h"
#include "tests/support/HostLog.h"

namespace {

// Checks the plug-in as the host sees it. get_providers yields one provider, a new
// cellrackProvider held only by the returned list on each call. create() returns distinct cellrack
// objects that the caller owns and deletes, and they stay usable after their provider is released.
// Creating and destroying devices, initialised or not, makes no host call.
class ProviderTest : public HostLogTest {};

std::shared_ptr<KRNSPDeviceProvider> OnlyProvider() {
  ProviderList providers = get_providers();
  EXPECT_EQ(providers.size(), 1u);
  return std::dynamic_pointer_cast<KRNSPDeviceProvider>(providers.at(0));
}

TEST_F(ProviderTest, EveryCallHandsOutANewProvider) {
  ProviderList first = get_providers();
  ProviderList second = get_providers();
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(first[0].get(), second[0].get());
  EXPECT_EQ(first[0].use_count(), 1);
  EXPECT_NE(dynamic_cast<cellrackProvider*>(first[0].get()), nullptr);
}

TEST_F(ProviderTest, DevicesAreSeparateAndOutliveTheirProvider) {
  auto provider = OnlyProvider();
  ASSERT_NE(provider, nullptr);
  KRNSPDevice* a = provider->create();
  KRNSPDevice* b = provider->create();
  ASSERT_NE(a, b);
  ASSERT_NE(dynamic_cast<cellrack*>(a), nullptr);

  provider.reset();  // the host lets go of the provider first
  // dataId_ is set on a alone, which shows that b's DataId does not depend on it.
  a->dataId_ = 7;
  delete a;
  EXPECT_EQ(b->DeviceType(), "cellrack");
  EXPECT_EQ(b->DataId(), 0u);
  delete b;
  EXPECT_TRUE(log().calls().empty()) << "creation and destruction call no host service";
}

TEST_F(ProviderTest, DestroyingAnUninitialisedDeviceIsClean) {
  auto provider = OnlyProvider();
  for (int i = 0; i < 3; ++i) delete provider->create();
  EXPECT_TRUE(log().calls().empty());
}

}  // namespace
