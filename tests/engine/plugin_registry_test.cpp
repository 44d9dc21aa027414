#include "engine/plugin_registry.h"

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "engine/platform_services.h"

using engine::BinaryMessenger;
using engine::PluginRegistry;

namespace {

class FakeClipboard : public engine::Clipboard {
 public:
  QString text() const override { return "spreadVid=88"; }
};

}  // namespace

TEST(PluginRegistry, KeepsRegistrationOrderAndOneRegistrarPerKey) {
  BinaryMessenger messenger;
  PluginRegistry registry(&messenger);
  auto* a = registry.registrarForPlugin("ConnectivityPlugin");
  auto* b = registry.registrarForPlugin("DeviceInfoPlugin");
  auto* c = registry.registrarForPlugin("AnotherPlugin");
  EXPECT_EQ(registry.registrarForPlugin("DeviceInfoPlugin"), b);  // asking again changes nothing
  EXPECT_EQ(registry.registrationOrder(),
            (QStringList{"ConnectivityPlugin", "DeviceInfoPlugin", "AnotherPlugin"}));
  EXPECT_EQ(a->key(), "ConnectivityPlugin");
  EXPECT_EQ(c->messenger(), &messenger);
  EXPECT_TRUE(registry.hasPlugin("AnotherPlugin"));
  EXPECT_FALSE(registry.hasPlugin("Missing"));
}

TEST(PluginRegistry, PublishedObjectsAreFoundByKeyAndType) {
  BinaryMessenger messenger;
  PluginRegistry registry(&messenger);
  auto* clipboard = new FakeClipboard;
  registry.publishService(engine::plugin_keys::kClipboard, clipboard);
  EXPECT_TRUE(registry.registrationOrder().isEmpty());  // a service is not a plug-in

  auto* found = registry.published<engine::Clipboard>(engine::plugin_keys::kClipboard);
  ASSERT_EQ(found, clipboard);
  EXPECT_EQ(found->text(), "spreadVid=88");
  EXPECT_EQ(registry.published<engine::UrlLauncher>(engine::plugin_keys::kClipboard), nullptr);
  EXPECT_EQ(registry.publishedObject("never registered"), nullptr);

  delete clipboard;  // a destroyed object is not handed out
  EXPECT_EQ(registry.publishedObject(engine::plugin_keys::kClipboard), nullptr);
}

TEST(Engine, InstanceIsOneObjectWithMessengerAndRegistry) {
  auto& e = engine::Engine::instance();
  EXPECT_EQ(&e, &engine::Engine::instance());
  EXPECT_EQ(e.registry()->messenger(), e.messenger());
  EXPECT_EQ(e.view(), nullptr);
}
