/*
 * Publishes a tray icon on D-Bus as two exported objects: the item at /StatusNotifierItem and its
 * flat menu at /MenuBar. Both are served by static callbacks that get the owning
 * StatusNotifierItem back as their user data. The constructor registers both objects, then takes a
 * bus name built from the process id and a counter and watches for the watcher, announcing that
 * name each time the watcher appears. Hosts then read properties, call Activate or ContextMenu,
 * and fetch and click the menu through GetLayout and Event, which end in the TrayConfig callbacks.
 */
#include "shell/framework/gtk/status_notifier_item.h"

#include <unistd.h>

#include <atomic>

namespace zelvo::framework::gtk {
namespace {

// Object paths the two objects are exported at; kMenuPath is also the value of the item's Menu
// property, which is how a host finds the menu.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// GDBus answers calls to undeclared methods and properties itself, so only the members declared
// here reach on_item_call and on_item_property.
constexpr const char* kItemInterface = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconThemePath" type="s" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionMovieName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewAttentionIcon"/>
  <signal name="NewOverlayIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
 </interface>
</node>)xml";

// Introspection data for the menu object; each method declared here has its own branch in
// on_menu_call.
constexpr const char* kMenuInterface = R"xml(<node>
 <interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout">
   <arg type="i" name="parentId" direction="in"/>
   <arg type="i" name="recursionDepth" direction="in"/>
   <arg type="as" name="propertyNames" direction="in"/>
   <arg type="u" name="revision" direction="out"/>
   <arg type="(ia{sv}av)" name="layout" direction="out"/>
  </method>
  <method name="GetGroupProperties">
   <arg type="ai" name="ids" direction="in"/>
   <arg type="as" name="propertyNames" direction="in"/>
   <arg type="a(ia{sv})" name="properties" direction="out"/>
  </method>
  <method name="GetProperty">
   <arg type="i" name="id" direction="in"/>
   <arg type="s" name="name" direction="in"/>
   <arg type="v" name="value" direction="out"/>
  </method>
  <method name="Event">
   <arg type="i" name="id" direction="in"/>
   <arg type="s" name="eventId" direction="in"/>
   <arg type="v" name="data" direction="in"/>
   <arg type="u" name="timestamp" direction="in"/>
  </method>
  <method name="EventGroup">
   <arg type="a(isvu)" name="events" direction="in"/>
   <arg type="ai" name="idErrors" direction="out"/>
  </method>
  <method name="AboutToShow">
   <arg type="i" name="id" direction="in"/>
   <arg type="b" name="needUpdate" direction="out"/>
  </method>
  <method name="AboutToShowGroup">
   <arg type="ai" name="ids" direction="in"/>
   <arg type="ai" name="updatesNeeded" direction="out"/>
   <arg type="ai" name="idErrors" direction="out"/>
  </method>
  <signal name="ItemsPropertiesUpdated">
   <arg type="a(ia{sv})" name="updatedProps"/>
   <arg type="a(ias)" name="removedProps"/>
  </signal>
  <signal name="LayoutUpdated"><arg type="u" name="revision"/><arg type="i" name="parent"/></signal>
  <signal name="ItemActivationRequested"><arg type="i" name="id"/><arg type="u" name="timestamp"/></signal>
 </interface>
</node>)xml";

// The menu never changes, so its layout has one revision.
constexpr guint32 kMenuRevision = 1;

// Parses one introspection document and keeps a reference to its first interface, then drops the
// node so only the interface info stays alive.
GDBusInterfaceInfo* interface_info(const char* xml) {
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
  GDBusInterfaceInfo* info = g_dbus_interface_info_ref(node->interfaces[0]);
  g_dbus_node_info_unref(node);
  return info;
}

GDBusInterfaceInfo* item_interface() {
  // Parsed once on first use and kept for the rest of the process.
  static GDBusInterfaceInfo* info = interface_info(kItemInterface);
  return info;
}

GDBusInterfaceInfo* menu_interface() {
  static GDBusInterfaceInfo* info = interface_info(kMenuInterface);
  return info;
}

// Combines the process id with a per-process counter; in process 42 the second item gets
// "org.kde.StatusNotifierItem-42-2", and the pre-increment makes the first item's number 1.
std::string next_bus_name() {
  static std::atomic<int> counter{0};
  return "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

}  // namespace

StatusNotifierItem::StatusNotifierItem(GDBusConnection* connection, TrayConfig tray_config, std::string icon_name,
                                       std::vector<IconPixmap> pixmaps, std::function<void(int x, int y)> show_menu)
    : connection_(G_DBUS_CONNECTION(g_object_ref(connection))),
      tray_config_(std::move(tray_config)),
      icon_name_(std::move(icon_name)),
      pixmaps_(std::move(pixmaps)),
      show_menu_(std::move(show_menu)),
      bus_name_(next_bus_name()) {
  // The vtables are static because GDBus keeps using the vtable pointer while the object stays
  // registered; every call gets `this` back as its user data.
  static const GDBusInterfaceVTable item_vtable{on_item_call, on_item_property, nullptr, {}};
  static const GDBusInterfaceVTable menu_vtable{on_menu_call, on_menu_property, nullptr, {}};
  GError* error = nullptr;
  // A zero id means the path could not be registered and `error` has been set.
  item_registration_ =
      g_dbus_connection_register_object(connection_, kItemPath, item_interface(), &item_vtable, this, nullptr, &error);
  // Registering the menu only after the item succeeded keeps `error` from being set twice, which
  // GError does not allow.
  if (item_registration_ != 0) {
    menu_registration_ =
        g_dbus_connection_register_object(connection_, kMenuPath, menu_interface(), &menu_vtable, this, nullptr, &error);
  }
  // On failure the name is never owned and no watcher is watched; exported() reports the message,
  // and any registration that did succeed is undone by the destructor, which skips zero ids.
  if (error) {
    export_error_ = error->message;
    g_error_free(error);
    return;
  }
  // Requested with no acquired or lost callbacks; hosts reach both objects through this name,
  // which is what register_with_watcher announces.
  name_ownership_ = g_bus_own_name_on_connection(connection_, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                                 nullptr, nullptr, nullptr);
  // Registers now if a watcher runs, and again each time one (re)appears.
  watcher_watch_ = g_bus_watch_name_on_connection(connection_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                  on_watcher_appeared, nullptr, this, nullptr);
}

// Tears down in reverse order of setup: the watch goes first so on_watcher_appeared cannot reach a
// dying object, and the connection reference taken in the constructor is dropped last.
StatusNotifierItem::~StatusNotifierItem() {
  if (watcher_watch_) g_bus_unwatch_name(watcher_watch_);
  if (name_ownership_) g_bus_unown_name(name_ownership_);
  if (menu_registration_) g_dbus_connection_unregister_object(connection_, menu_registration_);
  if (item_registration_) g_dbus_connection_unregister_object(connection_, item_registration_);
  g_object_unref(connection_);
}

// True exactly when the constructor recorded no message; `error` may be null when only the
// yes-or-no answer is wanted.
bool StatusNotifierItem::exported(std::string* error) const {
  if (export_error_.empty()) return true;
  if (error) *error = export_error_;
  return false;
}

// GDBus calls this when the watcher name gets an owner, including right away if it already has
// one, so every watcher start triggers a fresh registration.
void StatusNotifierItem::on_watcher_appeared(GDBusConnection*, const char*, const char*, gpointer self) {
  static_cast<StatusNotifierItem*>(self)->register_with_watcher();
}

// Announces bus_name_, not an object path, to whichever process owns the watcher name; the same
// constant serves as destination and interface name.
void StatusNotifierItem::register_with_watcher() {
  // Fire and forget: a watcher that refuses leaves the item unseen, nothing more.
  g_dbus_connection_call(connection_, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                         nullptr, nullptr);
}

// Builds the a(iiay) list from pixmaps_, one entry per stored square image, with its size given as
// both width and height; no pixmaps give an empty array, and a 1x1 image gives (1, 1, four bytes).
GVariant* StatusNotifierItem::pixmaps() const {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  for (const IconPixmap& pixmap : pixmaps_) {
    // The pixel bytes are copied into the new variant, which the builder then takes over through
    // the @ay format.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixmap.argb.data(), pixmap.argb.size(), 1);
    g_variant_builder_add(&builder, "(ii@ay)", pixmap.size, pixmap.size, bytes);
  }
  return g_variant_builder_end(&builder);
}

// Answers the host's property reads; GDBus takes the returned floating variant. Values come from
// the fields set at construction, or are constants for Category, Status and WindowId.
GVariant* StatusNotifierItem::on_item_property(GDBusConnection*, const char*, const char*, const char*,
                                               const char* property, GError**, gpointer self) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  const std::string name = property;
  const TrayConfig& config = item->tray_config_;
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(config.id.c_str());
  if (name == "Title") return g_variant_new_string(config.tooltip.c_str());
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "IconName") return g_variant_new_string(item->icon_name_.c_str());
  if (name == "IconPixmap") return item->pixmaps();
  if (name == "ToolTip") {
    // The tooltip tuple is icon name, icon pixmaps, title (the tooltip text) and an empty
    // description.
    return g_variant_new("(s@a(iiay)ss)", item->icon_name_.c_str(), item->pixmaps(), config.tooltip.c_str(), "");
  }
  // Clicking opens the window; the menu is for the right button.
  if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (name == "Menu") return g_variant_new_object_path(kMenuPath);
  // Overlay and attention pixmaps are empty arrays of their declared element type.
  if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
  return g_variant_new_string("");  // IconThemePath and the unused icon names
}

// Every call to the item gets an empty reply whatever its name; after that, Activate runs
// on_left_click and ContextMenu runs show_menu_, each only when set.
void StatusNotifierItem::on_item_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  const std::string name = method;
  // Answer first: the handler may show a window and run for a while.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (name == "Activate" && item->tray_config_.on_left_click) {
    item->tray_config_.on_left_click();
  } else if (name == "ContextMenu" && item->show_menu_) {
    // Only hosts that cannot draw the exported menu themselves ask for this.
    gint32 x = 0, y = 0;
    // The host's screen point for the menu, passed unchanged to show_menu_.
    g_variant_get(parameters, "(ii)", &x, &y);
    item->show_menu_(x, y);
  }
  // SecondaryActivate (middle click) and Scroll do nothing.
}

// Builds the property dictionary for menu entry `index`, which must be below the menu size;
// callers check the id range first. A separator carries only type and visible, any other entry
// label, enabled and visible.
GVariant* StatusNotifierItem::menu_item_properties(std::size_t index) const {
  const TrayMenuItem& entry = tray_config_.menu[index];
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  if (entry.is_separator()) {
    g_variant_builder_add(&properties, "{sv}", "type", g_variant_new_string("separator"));
  } else {
    g_variant_builder_add(&properties, "{sv}", "label", g_variant_new_string(entry.label.c_str()));
    g_variant_builder_add(&properties, "{sv}", "enabled", g_variant_new_boolean(TRUE));
  }
  g_variant_builder_add(&properties, "{sv}", "visible", g_variant_new_boolean(TRUE));
  return g_variant_builder_end(&properties);
}

// Item ids are 1 + the index in the menu; 0 is the root.
GVariant* StatusNotifierItem::menu_layout() const {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  for (std::size_t index = 0; index < tray_config_.menu.size(); ++index) {
    // Child id is index + 1, so a three-entry menu gives ids 1, 2 and 3; each child has an empty
    // child list and is boxed in a variant because the children array has type av.
    GVariant* child = g_variant_new("(i@a{sv}@av)", static_cast<gint32>(index + 1), menu_item_properties(index),
                                    g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0));
    g_variant_builder_add(&children, "v", child);
  }
  GVariantBuilder root;
  g_variant_builder_init(&root, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&root, "{sv}", "children-display", g_variant_new_string("submenu"));
  // The root is id 0; the @ formats take over the builders' floating results.
  return g_variant_new("(i@a{sv}@av)", 0, g_variant_builder_end(&root), g_variant_builder_end(&children));
}

// Maps a menu id back to its entry and reports the entry's own id through on_menu_item. With three
// entries, id 3 reaches index 2, while 0 (the root), 4 and separators do nothing.
void StatusNotifierItem::activate_menu_item(int id) {
  if (id < 1 || static_cast<std::size_t>(id) > tray_config_.menu.size()) return;
  const TrayMenuItem& entry = tray_config_.menu[static_cast<std::size_t>(id - 1)];
  if (!entry.is_separator() && tray_config_.on_menu_item) tray_config_.on_menu_item(entry.id);
}

// Serves the menu methods; ids are checked against item_count before any index is taken, and
// clicks are acted on only after the reply is sent.
void StatusNotifierItem::on_menu_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  const std::string name = method;
  const auto item_count = static_cast<gint32>(item->tray_config_.menu.size());
  if (name == "GetLayout") {
    // The menu is flat: whatever part is asked for, the whole menu answers it.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@(ia{sv}av))", kMenuRevision, item->menu_layout()));
  } else if (name == "GetGroupProperties") {
    GVariantIter* ids = nullptr;
    // Requested property names are skipped with a null pointer, so every entry's full dictionary
    // is returned.
    g_variant_get(parameters, "(aias)", &ids, nullptr);
    GVariantBuilder answer;
    g_variant_builder_init(&answer, G_VARIANT_TYPE("a(ia{sv})"));
    gint32 id = 0;
    // Ids outside 1..item_count are left out instead of failing the call: asking for ids 0 and 5
    // with a three-entry menu returns an empty array.
    while (g_variant_iter_next(ids, "i", &id)) {
      if (id >= 1 && id <= item_count) {
        g_variant_builder_add(&answer, "(i@a{sv})", id, item->menu_item_properties(static_cast<std::size_t>(id - 1)));
      }
    }
    g_variant_iter_free(ids);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&answer)));
  } else if (name == "GetProperty") {
    gint32 id = 0;
    const char* property = nullptr;
    g_variant_get(parameters, "(i&s)", &id, &property);
    GVariant* value = nullptr;
    if (id >= 1 && id <= item_count) {
      // The fresh dictionary is floating; sinking it gives this code a reference it can drop after
      // the lookup.
      GVariant* properties = g_variant_ref_sink(item->menu_item_properties(static_cast<std::size_t>(id - 1)));
      // Yields a new reference, or null when the entry lacks the name, e.g. label on a separator;
      // an out-of-range id also leaves it null.
      value = g_variant_lookup_value(properties, property, nullptr);
      g_variant_unref(properties);
    }
    if (!value) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no such property");
      return;
    }
    // The looked-up value is not floating, so the (v) container takes its own reference and this
    // one is released next.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    g_variant_unref(value);
  } else if (name == "Event") {
    gint32 id = 0;
    const char* event = nullptr;
    g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
    // Decided before replying, so nothing `event` points to in the call's parameters is read after
    // the invocation is handed back.
    const bool clicked = std::string(event) == "clicked";
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // Only clicked events act, through activate_menu_item; any other event name is dropped.
    if (clicked) item->activate_menu_item(id);
  } else if (name == "EventGroup") {
    GVariantIter* events = nullptr;
    // Clicked ids are collected first and acted on after the reply, in the order sent; idErrors is
    // always empty, so unknown ids are dropped inside activate_menu_item rather than reported.
    g_variant_get(parameters, "(a(isvu))", &events);
    std::vector<int> clicked;
    gint32 id = 0;
    const char* event = nullptr;
    while (g_variant_iter_next(events, "(i&svu)", &id, &event, nullptr, nullptr)) {
      if (std::string(event) == "clicked") clicked.push_back(id);
    }
    g_variant_iter_free(events);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    for (int clicked_id : clicked) item->activate_menu_item(clicked_id);
  } else if (name == "AboutToShow") {
    // The menu never changes, so no update is needed before it opens.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  } else if (name == "AboutToShowGroup") {
    GVariant* none = g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0);
    GVariant* no_errors = g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai@ai)", none, no_errors));
  } else {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "unknown method");
  }
}

GVariant* StatusNotifierItem::on_menu_property(GDBusConnection*, const char*, const char*, const char*,
                                               const char* property, GError**, gpointer) {
  const std::string name = property;
  if (name == "Version") return g_variant_new_uint32(3);
  if (name == "TextDirection") return g_variant_new_string("ltr");
  if (name == "Status") return g_variant_new_string("normal");
  return g_variant_new_strv(nullptr, 0);  // IconThemePath
}

}  // namespace zelvo::framework::gtk
