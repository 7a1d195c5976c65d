/*
 * Runs a real StatusNotifierItem on a private test bus, with FakeWatcher playing the desktop panel
 * on a second connection to that bus. Every exchange is asynchronous, so each step drives the
 * default main context through spin_until until the expected callback has fired. SetUp starts the
 * bus and the app's connection, and TearDown destroys item, panel and bus in reverse order.
 */
#include "shell/framework/gtk/status_notifier_item.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace zelvo::framework::gtk {
namespace {

using namespace std::chrono_literals;

// Iterates the main context until `done` holds or a generous deadline passes.
bool spin_until(const std::function<bool()>& done) {
  // Gives up after ten seconds so a missing callback fails the test instead of hanging it.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Non-blocking iteration of the default main context, where both connections deliver their
    // callbacks; the short sleep keeps the loop from spinning hot.
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

constexpr const char* kWatcherXml = R"xml(<node>
 <interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
 </interface>
</node>)xml";

// What a desktop panel runs: the watcher items register with. It answers on
// its own connection, as a separate process would.
class FakeWatcher {
 public:
  // Opens its own authenticated message-bus connection to `address`, so it gets a unique name of
  // its own and owns the watcher name apart from the item's connection.
  explicit FakeWatcher(const std::string& address) {
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
    registration_ = g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher", node->interfaces[0],
                                                      &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    ownership_ = g_bus_own_name_on_connection(connection_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                                              on_acquired, nullptr, this, nullptr);
    // Waits until the watcher name is actually owned, so an item created afterwards sees the
    // watcher appear.
    spin_until([this] { return owned_; });
  }
  // Giving up the name and closing the connection make the watcher name vanish, which lets a later
  // FakeWatcher count as a reappearance.
  ~FakeWatcher() {
    g_bus_unown_name(ownership_);
    g_dbus_connection_unregister_object(connection_, registration_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }

  GDBusConnection* connection() const { return connection_; }
  // Bus names received through RegisterStatusNotifierItem, in arrival order.
  std::vector<std::string> registered;

  // Calls the item as a panel does and waits for the answer.
  GVariant* call(const std::string& service, const char* path, const char* interface, const char* method,
                 GVariant* parameters) {
    // Lives on this stack frame; the reply callback writes into it and spin_until waits for that
    // before the frame returns.
    struct Pending {
      GVariant* reply = nullptr;
      bool done = false;
    } pending;
    g_dbus_connection_call(
        connection_, service.c_str(), path, interface, method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* waiting = static_cast<Pending*>(data);
          // A failed call leaves reply null, which callers treat as a missing answer.
          waiting->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          waiting->done = true;
        },
        &pending);
    spin_until([&] { return pending.done; });
    return pending.reply;
  }

  // Reads one property through org.freedesktop.DBus.Properties.Get and unwraps the (v) reply, or
  // returns null if the call fails; interface comes before path here, the opposite order from
  // call().
  GVariant* property(const std::string& service, const char* interface, const char* path, const char* name) {
    GVariant* reply = call(service, path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, name));
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }

 private:
  static void on_acquired(GDBusConnection*, const char*, gpointer self) { static_cast<FakeWatcher*>(self)->owned_ = true; }
  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                      GDBusMethodInvocation* invocation, gpointer self) {
    const char* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    static_cast<FakeWatcher*>(self)->registered.emplace_back(service);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  GDBusConnection* connection_ = nullptr;
  unsigned registration_ = 0;
  unsigned ownership_ = 0;
  bool owned_ = false;
};

class StatusNotifierItemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Bringing the private bus up points the session bus address at it, so g_bus_get_sync below
    // connects the app to this bus and not the desktop's.
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
    address_ = g_test_dbus_get_bus_address(bus_);
    app_connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(app_connection_, nullptr);
  }
  void TearDown() override {
    // Item and panel go before the app connection and the bus they depend on.
    item_.reset();
    panel_.reset();
    g_object_unref(app_connection_);
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }

  std::unique_ptr<StatusNotifierItem> make_item() {
    TrayConfig config;
    config.id = "main-tray";
    config.tooltip = "Zelvo Agent";
    // The three entries get menu ids 1, 2 and 3; the separator in the middle has no label.
    config.menu = {{"tray_show", "显示主窗口"}, TrayMenuItem::separator(), {"tray_quit", "退出"}};
    config.on_left_click = [this] { ++left_clicks_; };
    config.on_menu_item = [this](const std::string& id) { chosen_.push_back(id); };
    // One 1x1 pixel, half-transparent red.
    IconPixmap pixel{1, {0x80, 0xff, 0x00, 0x00}};
    return std::make_unique<StatusNotifierItem>(app_connection_, std::move(config), "/icons/zelvo-agent.png",
                                                std::vector<IconPixmap>{pixel});
  }

  // A panel, and the item registered with it.
  void start_with_panel() {
    // The watcher exists before the item, so the item's watch finds it at once; the assertion
    // waits for the resulting registration.
    panel_ = std::make_unique<FakeWatcher>(address_);
    item_ = make_item();
    ASSERT_TRUE(spin_until([&] { return !panel_->registered.empty(); }));
  }
  GVariant* call(const char* path, const char* interface, const char* method, GVariant* parameters) {
    return panel_->call(item_->bus_name(), path, interface, method, parameters);
  }
  GVariant* item_property(const char* name) {
    return panel_->property(item_->bus_name(), kItemInterface, "/StatusNotifierItem", name);
  }
  // Returns "<missing>" when the read fails; g_variant_get_string also reads object paths, which
  // is how Menu is compared as text.
  std::string text_property(const char* name) {
    GVariant* value = item_property(name);
    if (!value) return "<missing>";
    std::string text = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    return text;
  }

  static constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
  std::unique_ptr<FakeWatcher> panel_;
  std::unique_ptr<StatusNotifierItem> item_;
  GTestDBus* bus_ = nullptr;
  std::string address_;
  GDBusConnection* app_connection_ = nullptr;
  int left_clicks_ = 0;
  std::vector<std::string> chosen_;
};

// The item starts with no watcher present; the first watcher gets one registration, and once it is
// destroyed at the end of the block a new watcher gets another.
TEST_F(StatusNotifierItemTest, RegistersWithTheWatcherAndAgainWhenAWatcherReappears) {
  auto item = make_item();
  ASSERT_TRUE(item->exported(nullptr));
  {
    FakeWatcher watcher(address_);
    ASSERT_TRUE(spin_until([&] { return watcher.registered.size() == 1; }));
    EXPECT_EQ(watcher.registered[0], item->bus_name());
  }
  // The panel restarts: the item announces itself to the new watcher.
  FakeWatcher restarted(address_);
  ASSERT_TRUE(spin_until([&] { return restarted.registered.size() == 1; }));
  EXPECT_EQ(restarted.registered[0], item->bus_name());
}

TEST_F(StatusNotifierItemTest, ALeftClickActivatesAndTheMenuIsForTheRightButton) {
  start_with_panel();
  GVariant* is_menu = item_property("ItemIsMenu");
  ASSERT_NE(is_menu, nullptr);
  EXPECT_FALSE(g_variant_get_boolean(is_menu)) << "a left click must not open the menu";
  g_variant_unref(is_menu);

  // Activate's reply is an empty tuple, non-null when the call succeeded.
  GVariant* reply = call("/StatusNotifierItem", kItemInterface, "Activate", g_variant_new("(ii)", 10, 20));
  ASSERT_NE(reply, nullptr);
  g_variant_unref(reply);
  EXPECT_TRUE(spin_until([&] { return left_clicks_ == 1; }));
  EXPECT_TRUE(chosen_.empty());
}

TEST_F(StatusNotifierItemTest, ShowsTheIconTooltipAndMenuAndReportsTheChosenItem) {
  start_with_panel();
  EXPECT_EQ(text_property("IconName"), "/icons/zelvo-agent.png");
  EXPECT_EQ(text_property("Menu"), "/MenuBar");
  EXPECT_EQ(text_property("Id"), "main-tray");

  GVariant* pixmaps = item_property("IconPixmap");
  ASSERT_NE(pixmaps, nullptr);
  ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
  gint32 width = 0, height = 0;
  GVariant* bytes = nullptr;
  g_variant_get_child(pixmaps, 0, "(ii@ay)", &width, &height, &bytes);
  gsize length = 0;
  const auto* argb = static_cast<const guint8*>(g_variant_get_fixed_array(bytes, &length, 1));
  EXPECT_EQ(width, 1);
  EXPECT_EQ(height, 1);
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(std::vector<guint8>(argb, argb + 4), (std::vector<guint8>{0x80, 0xff, 0x00, 0x00}));
  g_variant_unref(bytes);
  g_variant_unref(pixmaps);

  GVariant* tooltip = item_property("ToolTip");
  ASSERT_NE(tooltip, nullptr);
  const char* title = nullptr;
  // The title is the third tooltip field; the others are skipped.
  g_variant_get(tooltip, "(&sa(iiay)&ss)", nullptr, nullptr, &title, nullptr);
  EXPECT_STREQ(title, "Zelvo Agent");
  g_variant_unref(tooltip);

  const char* menu = "com.canonical.dbusmenu";
  GVariant* layout_reply =
      call("/MenuBar", menu, "GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  ASSERT_NE(layout_reply, nullptr);
  // The reply is (revision, layout) and layout is (id, properties, children), so child 1 then
  // child 2 reach the children array.
  GVariant* layout = g_variant_get_child_value(layout_reply, 1);
  GVariant* children = g_variant_get_child_value(layout, 2);
  std::vector<std::string> shown;
  std::optional<gint32> quit_id;
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    // Each child is boxed in a variant because the children array has type av.
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* properties = nullptr;
    g_variant_get(child, "(i@a{sv}av)", &id, &properties, nullptr);
    const char* label = nullptr;
    const char* type = nullptr;
    // Labelled entries are recorded by label and the separator by its type, giving the order
    // expected below.
    if (g_variant_lookup(properties, "label", "&s", &label)) {
      shown.emplace_back(label);
      if (std::string(label) == "退出") quit_id = id;
    } else if (g_variant_lookup(properties, "type", "&s", &type)) {
      shown.emplace_back(std::string("<") + type + ">");
    }
    g_variant_unref(properties);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(layout_reply);
  EXPECT_EQ(shown, (std::vector<std::string>{"显示主窗口", "<separator>", "退出"}));
  ASSERT_TRUE(quit_id);

  GVariant* event =
      call("/MenuBar", menu, "Event", g_variant_new("(isvu)", *quit_id, "clicked", g_variant_new_int32(0), 0u));
  ASSERT_NE(event, nullptr);
  g_variant_unref(event);
  EXPECT_TRUE(spin_until([&] { return chosen_.size() == 1; }));
  // The callback receives the TrayMenuItem's own id, not the menu id.
  EXPECT_EQ(chosen_, (std::vector<std::string>{"tray_quit"}));
  EXPECT_EQ(left_clicks_, 0);
}

}  // namespace
}  // namespace zelvo::framework::gtk
